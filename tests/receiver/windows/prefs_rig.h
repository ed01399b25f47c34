// The preferences on the offscreen window layer in a fresh home, with every service they ask
// faked: the cable, the helper and its installer, open at login, the camera, the settings panes,
// and Samba's files under a fixture root with the server's unit state set by the test.
#pragma once

#include "platform/clock/clock.h"
#include "platform/smb/smb_shares.h"
#include "platform/ui/offscreen_server.h"
#include "platform/ui/resources.h"
#include "platform/workspace/workspace.h"
#include "receiver/base/bundle_paths.h"
#include "receiver/base/lang.h"
#include "receiver/uikit/host/window_layer.h"
#include "receiver/uikit/motion/motion_policy.h"
#include "receiver/windows/prefs_window.h"
#include "receiver/windows/window_bridge.h"
#include "tests/support/bridge_home.h"
#include "tests/support/ui_fonts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace mwtest {

struct PrefsFakes {
    bool cable = false;
    int helper = 0;
    bool installing = false;
    void (*install_done)(int) = nullptr;
    int install_starts = 0;
    bool can_register = true, login_active = false, login_answer = true;
    std::vector<int> login_sets;
    int camera = 1; // MW_CAMERA_ACCESS_ALLOWED
    bool fake_camera = true;
    int unit = 0;
    std::vector<int> panes;
    std::vector<std::string> languages;
    std::vector<int> share_hook;
};

inline PrefsFakes &prefs_fakes() {
    static PrefsFakes f;
    return f;
}

class PrefsRig : public ::testing::Test {
  protected:
    void SetUp() override {
        prefs_fakes() = PrefsFakes{};
        mw::ui::setAppResourcesFolder(MW_SOURCE_DIR "/resources/receiver/Resources");
        mw_bundle_set_resources_dir(MW_SOURCE_DIR "/resources/receiver/Resources");
        mw_lang_set("en");
        mw_lang_unload();
        mwtest::useAppFonts();
        mw_imac_motion_set_reduce(1); // window fits land at once
        clock_ = mw_vclock_create(1'000'000'000);
        media_ = mw_vclock_source(clock_);
        host_ = mw_uikit_host_create_offscreen(&media_);
        auto *s = static_cast<mw::ui::OffscreenWindowServer *>(mw_uikit_host_server(host_));
        s->setScreens(
            {{mw::ui::Rect::make(0, 0, 1440, 900), mw::ui::Rect::make(0, 0, 1440, 900), 1, "s"}});
        root_ = bridge_.home().path() / "root";
        std::filesystem::create_directories(root_ / "etc/samba");
        std::filesystem::create_directories(root_ / "var/lib/samba/usershares");
        std::filesystem::create_directories(root_ / "dev");
        mw_smb_set_root(root_.c_str());
        mw_smb_use_unit_state([] { return prefs_fakes().unit; });
        mw_prefs_set_camera_root((root_ / "dev").c_str());
        ops_.cable_present = [] { return prefs_fakes().cable; };
        ops_.helper_state = [] { return prefs_fakes().helper; };
        ops_.helper_installing = [] { return prefs_fakes().installing; };
        ops_.helper_install_start = [](void (*done)(int)) {
            prefs_fakes().install_starts++;
            prefs_fakes().installing = true;
            prefs_fakes().install_done = done;
        };
        ops_.login_can_register = [] { return prefs_fakes().can_register; };
        ops_.login_agent_active = [] { return prefs_fakes().login_active; };
        ops_.login_agent_set = [](bool on) {
            prefs_fakes().login_sets.push_back(on);
            return on && prefs_fakes().login_answer;
        };
        ops_.camera_access = [] { return prefs_fakes().camera; };
        ops_.computer_name = [](char *buf, size_t size) { snprintf(buf, size, "Studio"); };
        mw_prefs_use_ops(&ops_);
        workspace_.open_pane = [](void *, int pane) {
            prefs_fakes().panes.push_back(pane);
            return pane == MW_PANE_FILE_SHARING || pane == MW_PANE_CAMERA;
        };
        mw_workspace_use(&workspace_);
        mw_ui_set_language_hook([](const char *code) {
            prefs_fakes().languages.push_back(code);
            mw_lang_set(code);
            mw_lang_load();
        });
        mw_ui_set_share_input_hook([](bool on) { prefs_fakes().share_hook.push_back(on); });
        mw_prefs_use_app(mw_uikit_host_app(host_));
    }
    void TearDown() override {
        mw_prefs_reset();
        mw_prefs_use_app(nullptr);
        mw_prefs_use_ops(nullptr);
        mw_prefs_set_camera_root(nullptr);
        mw_workspace_use(nullptr);
        mw_smb_set_root(nullptr);
        mw_smb_use_unit_state(nullptr);
        mw_uikit_host_destroy(host_);
        mw_vclock_destroy(clock_);
        mw_imac_motion_set_reduce(-1);
        mw_lang_set("en");
        mw_lang_unload();
        mw_bundle_set_resources_dir(nullptr);
        mw::ui::setAppResourcesFolder(std::nullopt);
    }

    void put(const std::filesystem::path &rel, const std::string &text) {
        std::filesystem::create_directories((root_ / rel).parent_path());
        std::ofstream(root_ / rel, std::ios::binary) << text;
    }
    std::shared_ptr<ImacPrefs> shown() {
        mw_prefs_show();
        return ImacPrefs::shared();
    }
    // The texts of a row's trailing pills and buttons, in order.
    static std::vector<std::string> trailing_texts(const MVRowView &row) {
        std::vector<std::string> out;
        for (const mw::ui::ViewRef &v : row.trailingViews()) {
            if (auto *p = dynamic_cast<MVPill *>(v.get())) out.push_back(p->text());
            if (auto *b = dynamic_cast<mw::ui::Button *>(v.get()))
                out.push_back("[" + b->title() + (b->isEnabled() ? "]" : " disabled]"));
        }
        return out;
    }

    mwtest::BridgeHome bridge_;
    std::filesystem::path root_;
    // Seconds on the layer's media clock, then one pass of the loop.
    void advance(double seconds) {
        mw_vclock_advance(clock_, static_cast<int64_t>(seconds * 1e9));
        mw_uikit_host_pump(host_);
    }

    mw_vclock *clock_ = nullptr;
    mw_clock media_{};
    mw_uikit_host *host_ = nullptr;
    mw_prefs_ops ops_{};
    mw_workspace_ops workspace_{};
};

} // namespace mwtest
