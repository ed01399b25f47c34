// The preferences over the real full-screen picture window, under a private Xvfb without a
// window manager: the window shows above the picture and takes the focus; a person's click on
// the keep-ready switch stores it, and a person's clicks on the language pop-up and on a
// language in its list write the setting and rebuild the window in that language.

#include "receiver/windows/prefs_window.h"

#include "platform/input/poster.h"
#include "platform/screen/screen.h"
#include "platform/smb/smb_shares.h"
#include "platform/ui/resources.h"
#include "receiver/base/bundle_paths.h"
#include "receiver/base/cfg_language.h"
#include "receiver/base/lang.h"
#include "receiver/display/picture_window.h"
#include "receiver/display/window_events.h"
#include "receiver/uikit/host/window_layer.h"
#include "receiver/uikit/motion/motion_policy.h"
#include "receiver/windows/window_bridge.h"
#include "tests/support/bridge_home.h"
#include "tests/support/leaks/known_leaks.h"
#include "tests/support/scenes/recording_disp_scenes.h"
#include "tests/support/ui_fonts.h"
#include "tests/support/xcapture/x_capture.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace mwtest {
namespace {

// Besides sizing the Xvfb screen, kH turns the window layer's upward y into X's downward y in
// click and screenAt, so it must match the server's real height.
constexpr int kW = 1280, kH = 800;

// The server starts at the first call and is then shared by later tests of the process. A failed
// start is reported through started(), which SetUp checks before it touches a window.
XvfbServer &xserver() {
    static XvfbServer s(kW, kH);
    keep_gl_driver_loaded();
    return s;
}

// The language hook in SetUp captures nothing, so the codes it receives go to a global. SetUp
// clears it so that a test sees its own codes.
std::vector<std::string> g_languages;

class PrefsOverPicture : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, yet googletest still runs TearDown, so the pointers there
        // may still be null.
        if (!xserver().started()) GTEST_SKIP() << xserver().error();
        useAppFonts();
        mw::ui::setAppResourcesFolder(MW_SOURCE_DIR "/resources/receiver/Resources");
        mw_bundle_set_resources_dir(MW_SOURCE_DIR "/resources/receiver/Resources");
        // Starting from English makes the later label "Generale" proof of a change.
        mw_lang_set("en");
        mw_lang_unload();
        mw_imac_motion_set_reduce(1);
        mw_screen_use(nullptr);
        mw_smb_set_root(home_.home().path().c_str()); // no Samba files: no folders
        mw_smb_use_unit_state([] { return 0; });
        reader_ = std::make_unique<XScreenReader>();
        scene_ops_ = scenes_.ops();
        mw_disp_hooks hooks{};
        // The hooks carry the address of scene_ops_, a member, so it stays valid after SetUp
        // returns.
        hooks.scenes = &scene_ops_;
        StderrCapture quiet;
        d_ = mw_disp_create_with(1, &hooks);
        ASSERT_NE(d_, nullptr);
        mw_disp_show(d_, 1);
        char err[128] = "";
        host_ = mw_uikit_host_create(mw_disp_window(d_), nullptr, err, sizeof err);
        ASSERT_NE(host_, nullptr) << err;
        // The tap hands the display's window events to the UI host, which is how the clicks sent
        // to the X server reach the preferences.
        mw_disp_set_event_tap(d_, mw_uikit_host_take_event, host_);
        g_languages.clear();
        // The hook records the code first and then loads the language, so a test can check both
        // the choice and the rebuilt text.
        mw_ui_set_language_hook([](const char *code) {
            g_languages.push_back(code);
            mw_lang_set(code);
            mw_lang_load();
        });
        mw_prefs_use_app(mw_uikit_host_app(host_));
        char perr[128] = "";
        person_ = mw_x_poster_open(nullptr, nullptr, perr, sizeof perr);
        ASSERT_NE(person_, nullptr) << perr;
    }
    // The order matters: the preferences let go of the app and the tap drops its host_ context
    // before the host is destroyed, and the host goes before the display whose window it was made
    // on.
    void TearDown() override {
        mw_prefs_use_app(nullptr);
        if (d_) mw_disp_set_event_tap(d_, nullptr, nullptr);
        mw_uikit_host_destroy(host_);
        if (d_) mw_disp_destroy(d_);
        if (person_) mw_x_poster_close(person_);
        if (reader_) reader_->close();
        mw_smb_set_root(nullptr);
        mw_smb_use_unit_state(nullptr);
        mw_imac_motion_set_reduce(-1);
        mw_lang_set("en");
        mw_lang_unload();
        mw_bundle_set_resources_dir(nullptr);
        mw::ui::setAppResourcesFolder(std::nullopt);
    }

    // Nothing runs in the background here, so events, picture and UI move on only while this loop
    // turns. The condition is checked before the deadline in each pass, so one that comes true in
    // the last pass still counts, and at least one pass is made even with 0 seconds.
    bool loopUntil(const std::function<bool()> &done, int seconds = 5) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            mw_disp_poll_events(d_);
            mw_disp_fill(d_, 0, 0, 1); // the picture: blue
            mw_uikit_host_pump(host_);
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // A person's click at the middle of a view of a window, on the X screen (y down).
    void click(mw::ui::Window &w, mw::ui::View &v) {
        // The view's rectangle is taken in window coordinates and added to the window's place on
        // the screen. With a content bottom at 200 and a view middle at 50, the click lands at X
        // row 800 - 250 = 550.
        mw::ui::Rect r = *v.convertRectTo(v.bounds(), nullptr);
        mw::ui::Rect c = w.contentRect();
        int x = static_cast<int>(c.minX() + r.midX());
        int y = kH - static_cast<int>(c.minY() + r.midY());
        mw_poster p = mw_x_poster_as_poster(person_);
        // The pointer must be in place before the press. A failed ASSERT leaves just this helper,
        // and the calling test goes on.
        ASSERT_EQ(p.ops->place(p.ctx, x, y), 0);
        ASSERT_EQ(p.ops->button(p.ctx, 1, true), 0);
        ASSERT_EQ(p.ops->button(p.ctx, 1, false), 0);
    }
    // Here x and y count from the content's bottom left corner. A failed capture gives 0, the same
    // as black, so callers treat 0 as nothing drawn yet; the mask drops the byte above red, green
    // and blue.
    uint32_t screenAt(mw::ui::Window &w, double x, double y) {
        mw::ui::Rect c = w.contentRect();
        auto cap = reader_->capture(static_cast<int>(c.minX() + x),
                                    kH - static_cast<int>(c.minY() + y), 1, 1);
        return cap ? cap->at(0, 0) & 0xFFFFFFu : 0;
    }

    BridgeHome home_;
    RecordingDispScenes scenes_;
    mw_disp_scene_ops scene_ops_{};
    mw_disp *d_ = nullptr;
    mw_uikit_host *host_ = nullptr;
    std::unique_ptr<XScreenReader> reader_;
    mw_x_poster *person_ = nullptr;
};

TEST_F(PrefsOverPicture, APersonsClicksSetKeepReadyAndTheLanguage) {
    mw_prefs_show();
    auto p = ImacPrefs::shared();
    mw::ui::Window &w = *p->window();
    // On screen above the picture: the window's own background, not the picture's blue.
    ASSERT_TRUE(loopUntil([&] {
        mw::ui::Rect c = w.contentRect();
        // The probe sits in the middle of the width, 30 above the bottom edge.
        uint32_t px = screenAt(w, c.width() / 2, 30);
        return w.isVisible() && px != 0 && px != 0x0000FF;
    }));

    click(w, *p->keepSwitch());
    // The switch starts on, so one click must turn it off. The two checks after it read the value
    // through the getter and from the stored settings.
    EXPECT_TRUE(loopUntil([&] { return !p->keepSwitch()->isOn(); }));
    EXPECT_FALSE(mw_keep_ready_enabled());
    EXPECT_EQ(home_.get("keepReady")->asBool(), std::optional<bool>(false));

    click(w, *p->languagePopUp());
    // The list's window is dereferenced next, so the test must stop here if the menu did not open.
    ASSERT_TRUE(loopUntil([&] { return p->languagePopUp()->isMenuOpen(); }));
    mw::ui::Window &menu = *p->languagePopUp()->menuWindow();
    // The list's rows: the system's item, a separator, then the five languages; Italiano is the
    // second language.
    int it = p->languagePopUp()->indexOfItemWithRepresented("it");
    // Three rows lie above Italiano at index 3: two full items and the separator, which counts 9
    // instead of a full height. That gives 4 + 2 * itemHeight + 9, measured down from the top of
    // the list.
    double rowTop = 4 + mw::ui::PopUpButton::itemHeight * (it - 1) + 9;
    mw::ui::Rect c = menu.contentRect();
    mw_poster person = mw_x_poster_as_poster(person_);
    int x = static_cast<int>(c.minX() + c.width() / 2);
    // rowTop counts downwards while maxY counts upwards, so it is subtracted, with half a row more
    // to hit the middle.
    int y = kH - static_cast<int>(c.maxY() - rowTop - mw::ui::PopUpButton::itemHeight / 2);
    ASSERT_EQ(person.ops->place(person.ctx, x, y), 0);
    ASSERT_EQ(person.ops->button(person.ctx, 1, true), 0);
    ASSERT_EQ(person.ops->button(person.ctx, 1, false), 0);
    ASSERT_TRUE(loopUntil([&] { return !g_languages.empty(); }));
    EXPECT_EQ(g_languages, std::vector<std::string>{"it"});
    // The buffer starts as another value, so one left untouched would fail the check.
    char setting[16] = "auto";
    mw_cfg_read_language(setting, sizeof setting);
    EXPECT_STREQ(setting, "it");
    // The rebuild may need further passes, so the label is waited for, and the tabs are asked for
    // anew each time instead of being kept across the rebuild.
    EXPECT_TRUE(loopUntil([&] { return p->tabs()->items()[0].label == "Generale"; }));
    EXPECT_TRUE(w.isVisible());
}

} // namespace
} // namespace mwtest
