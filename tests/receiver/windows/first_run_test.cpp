// The first-run walk-through on the offscreen window layer and the virtual media clock, in a
// fresh home, with the helper, open at login and the settings panes faked.
#include "platform/clock/clock.h"
#include "platform/ui/offscreen_server.h"
#include "platform/ui/resources.h"
#include "platform/workspace/workspace.h"
#include "receiver/base/bundle_paths.h"
#include "receiver/base/lang.h"
#include "receiver/uikit/host/window_layer.h"
#include "receiver/uikit/motion/motion_policy.h"
#include "receiver/windows/first_run.h"
#include "receiver/windows/terms_record.h"
#include "receiver/windows/window_bridge.h"
#include "tests/support/bridge_home.h"
#include "tests/support/ui_fonts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The state behind the faked operations. Those are plain function pointers and cannot capture the
// fixture, so what they answer and record lives in one static object.
struct Fakes {
    // 0 makes page 4 offer an install, 1 an update, and 2 means the helper is current, so page 4
    // is skipped.
    int helper = 0;
    bool installing = false;
    // Kept from the install's start until finishInstall calls it, which lets a test look at the
    // page while the install is still running.
    void (*install_done)(int) = nullptr;
    int install_starts = 0;
    bool can_register = true, login_active = false;
    // Every value passed to login_agent_set and every pane opened, in call order; the bools are
    // stored as 0 or 1.
    std::vector<int> login_sets, panes;
};

Fakes &fakes() {
    static Fakes f;
    return f;
}

class FirstRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The static object outlives each test, so it is put back to its defaults before anything
        // reads it.
        fakes() = Fakes{};
        mw::ui::setAppResourcesFolder(MW_SOURCE_DIR "/resources/receiver/Resources");
        mw_bundle_set_resources_dir(MW_SOURCE_DIR "/resources/receiver/Resources");
        mw_lang_set("en");
        mw_lang_unload();
        mwtest::useAppFonts();
        // Reduced motion is forced so that the page changes do not depend on the machine's own
        // setting; the dot test below asserts the policy this gives.
        mw_imac_motion_set_reduce(1);
        clock_ = mw_vclock_create(1'000'000'000);
        media_ = mw_vclock_source(clock_);
        host_ = mw_uikit_host_create_offscreen(&media_);
        auto *s = static_cast<mw::ui::OffscreenWindowServer *>(mw_uikit_host_server(host_));
        s->setScreens(
            {{mw::ui::Rect::make(0, 0, 1440, 900), mw::ui::Rect::make(0, 0, 1440, 900), 1, "s"}});
        ops_.helper_state = [] { return fakes().helper; };
        ops_.helper_installing = [] { return fakes().installing; };
        // Starting an install finishes nothing: it only counts the start and keeps the callback.
        ops_.helper_install_start = [](void (*done)(int)) {
            fakes().install_starts++;
            fakes().installing = true;
            fakes().install_done = done;
        };
        ops_.login_can_register = [] { return fakes().can_register; };
        ops_.login_agent_active = [] { return fakes().login_active; };
        // Echoes the request as the outcome but leaves login_active alone, so a test sets that
        // itself when it needs the agent's state.
        ops_.login_agent_set = [](bool on) {
            fakes().login_sets.push_back(on);
            return on;
        };
        ops_.open_pane = [](int pane) { fakes().panes.push_back(pane); };
        ops_.now = [] { return time_t(1764581400); }; // 2025-12-01T09:30:00Z
        mw_first_run_use_ops(&ops_);
        mw_first_run_use_app(mw_uikit_host_app(host_));
        // Neither Accessibility (first) nor Input Monitoring (second) is granted; tests that need
        // a grant set it before shown().
        mw_ui_set_permission_state(0, 0);
    }
    void TearDown() override {
        // The walk-through is reset while its app and operations are still in place. The host goes
        // before the clock, because its media clock reads from that clock.
        mw_first_run_reset();
        mw_first_run_use_app(nullptr);
        mw_first_run_use_ops(nullptr);
        mw_uikit_host_destroy(host_);
        mw_vclock_destroy(clock_);
        mw_imac_motion_set_reduce(-1);
        mw_lang_unload();
        mw_bundle_set_resources_dir(nullptr);
        mw::ui::setAppResourcesFolder(std::nullopt);
    }
    void advance(double seconds) {
        // The clock moves the whole way first and is pumped once, so work that falls due in
        // between runs at the end time.
        mw_vclock_advance(clock_, static_cast<int64_t>(seconds * 1e9));
        mw_uikit_host_pump(host_);
    }
    std::shared_ptr<ImacFirstRun> shown() {
        // Reports that no Mac is connected, which is what brings the window up, unless
        // firstRunDone is already stored.
        mw_first_run_session_state(true, false);
        return ImacFirstRun::shared();
    }
    // The helper's installation ends with this outcome, the helper then in `state`.
    void finishInstall(int outcome, int state) {
        // The helper's state must be set before the callback runs, since outcome 0 alone does not
        // mean installed: with state 0 the page offers the install again, with state 2 it shows
        // "Installed".
        fakes().installing = false;
        fakes().helper = state;
        // Stops a null callback from being called, but a failure here leaves only this function
        // and the test goes on.
        ASSERT_NE(fakes().install_done, nullptr);
        fakes().install_done(outcome);
    }
    std::optional<bool> stored(const char *key) {
        // A missing key gives nullopt, so a stored false can be told from nothing stored.
        auto v = bridge_.get(key);
        return v ? v->asBool() : std::nullopt;
    }

    mwtest::BridgeHome bridge_;
    mw_vclock *clock_ = nullptr;
    mw_clock media_{};
    mw_uikit_host *host_ = nullptr;
    mw_first_run_ops ops_{};
};

// Each step is an action and the page it leads to, from a given grant and helper state.
struct Step {
    char action; // p primary, l later, b back, e escape, g grant Accessibility then poll
    int page;
};
struct Walk {
    const char *name;
    // The Accessibility and Input Monitoring grants and the helper's state, all in place before
    // the window is shown.
    int ax, im, helper;
    std::vector<Step> steps;
};

TEST_F(FirstRunTest, EveryMoveOfThePageTable) {
    // Page 1 asks for Accessibility, 2 for Input Monitoring, 3 holds the two switches and 4 the
    // helper. In the first walk the primary button on page 1 only opens the settings, so the page
    // stays. Later jumps from 1 to 3, yet Back from 3 stops at 2, which was passed over.
    const Walk walks[] = {
        {"nothing granted",
         0,
         0,
         0,
         {{'p', 1}, {'p', 1}, {'l', 3}, {'b', 2}, {'b', 1}, {'b', 0}, {'b', 0}, {'p', 1}}},
        {"grant seen by the poll", 0, 0, 0, {{'p', 1}, {'g', 2}, {'l', 3}, {'p', 4}, {'l', 5}}},
        {"both granted skips page 1", 1, 1, 0, {{'p', 2}, {'p', 3}, {'p', 4}, {'p', 4}}},
        {"back from 2 with Accessibility", 1, 0, 0, {{'p', 2}, {'b', 0}}},
        {"helper current skips page 4",
         1,
         1,
         2,
         {{'p', 2}, {'p', 3}, {'p', 5}, {'b', 3}, {'p', 5}}},
        {"back from 5 after the helper page",
         1,
         1,
         0,
         {{'p', 2}, {'p', 3}, {'p', 4}, {'l', 5}, {'b', 4}, {'b', 3}}},
        {"escape presses Later", 0, 0, 0, {{'e', 0}, {'p', 1}, {'e', 3}, {'e', 3}}},
        {"escape on the helper page", 1, 1, 1, {{'p', 2}, {'p', 3}, {'p', 4}, {'e', 5}}},
    };
    for (const Walk &w : walks) {
        SCOPED_TRACE(w.name);
        // All walks share one fixture. A stored firstRunDone would keep the window from showing,
        // and an install begun by an earlier walk's last press on page 4 would block the moves.
        mw_first_run_reset();
        bridge_.remove("firstRunDone");
        fakes() = Fakes{};
        fakes().helper = w.helper;
        mw_ui_set_permission_state(w.ax, w.im);
        auto fr = shown();
        ASSERT_TRUE(fr->isVisible());
        ASSERT_EQ(fr->currentPage(), 0);
        for (const Step &s : w.steps) {
            switch (s.action) {
            case 'p':
                fr->primaryPressed();
                break;
            case 'l':
                fr->laterPressed();
                break;
            case 'b':
                fr->backPressed();
                break;
            case 'e':
                fr->contentRoot()->cancelOperation(nullptr);
                break;
            case 'g':
                // Only Accessibility changes. No button is pressed, so the page can turn only
                // through the poll, and 2.1 s is long enough for it to run.
                mw_ui_set_permission_state(1, w.im);
                advance(2.1);
                break;
            }
            EXPECT_EQ(fr->currentPage(), s.page) << "after " << s.action;
        }
    }
}

TEST_F(FirstRunTest, InputMonitoringGrantTurnsThePageInPlace) {
    // The system version picks the button's wording: System Preferences became System Settings in
    // macOS 13.
    mw_sysinfo_override_text("kern.osproductversion", "14.1");
    mw_ui_set_permission_state(1, 0);
    auto fr = shown();
    fr->primaryPressed();
    ASSERT_EQ(fr->currentPage(), 2);
    EXPECT_TRUE(fr->allowedCapsule()->isHidden());
    EXPECT_FALSE(fr->laterButton()->isHidden());
    EXPECT_EQ(fr->primaryButton()->title(), "Open System Settings");
    fr->primaryPressed();
    EXPECT_EQ(fakes().panes, std::vector<int>{MW_PANE_INPUT_MONITORING});
    mw_ui_set_permission_state(1, 1);
    // The clock does not move here: the grant has to show as soon as the app is activated, without
    // waiting for a poll.
    mw_first_run_activated();
    EXPECT_FALSE(fr->allowedCapsule()->isHidden());
    EXPECT_TRUE(fr->laterButton()->isHidden());
    EXPECT_EQ(fr->primaryButton()->title(), "Continue");
    EXPECT_TRUE(fr->art()->inputMonitoringAllowed());
}

TEST_F(FirstRunTest, ThePermissionButtonFollowsTheSystemVersion) {
    mw_sysinfo_override_text("kern.osproductversion", "12.7");
    auto fr = shown();
    fr->primaryPressed();
    EXPECT_EQ(fr->primaryButton()->title(), "Open System Preferences");
    fr->primaryPressed();
    EXPECT_EQ(fakes().panes, std::vector<int>{MW_PANE_ACCESSIBILITY});
    EXPECT_EQ(fr->currentPage(), 1); // the poll moves on, not the button
}

TEST_F(FirstRunTest, NothingMovesWhileBusyOrInstalling) {
    mw_ui_set_permission_state(1, 1);
    auto fr = shown();
    // With both grants in place pages 1 and 2 ask for nothing more: the presses go 0 to 2, 2 to 3
    // and 3 to 4.
    fr->primaryPressed();
    fr->primaryPressed();
    fr->primaryPressed();
    ASSERT_EQ(fr->currentPage(), 4);
    fr->primaryPressed(); // starts the install
    EXPECT_EQ(fakes().install_starts, 1);
    // The helper page's states: 0 offers an install, 1 an update, 2 is installing, 3 installed and
    // 4 failed.
    EXPECT_EQ(fr->helperPageState(), 2);
    EXPECT_TRUE(fr->primaryButton()->isHidden());
    EXPECT_TRUE(fr->laterButton()->isHidden());
    // The handlers are called directly although their buttons are hidden, so it is the handlers
    // themselves that must refuse.
    fr->backPressed();
    fr->laterPressed();
    fr->primaryPressed();
    EXPECT_EQ(fr->currentPage(), 4);
    EXPECT_EQ(fakes().install_starts, 1);
    finishInstall(2, 0); // failed
    EXPECT_EQ(fr->helperPageState(), 4);
    EXPECT_EQ(fr->primaryButton()->title(), "Try Again");
    EXPECT_EQ(fr->helperStatus()->style(), ImacStatusCapsule::failed);

    // Two notices go out. The first alone is enough to stop a timed page change, as the
    // cancelled-install test shows; the second is the one shown() uses to bring the window up.
    mw_ui_session_state(false, true); // a Mac connects: hidden, buttons inert
    mw_first_run_session_state(false, true);
    EXPECT_FALSE(fr->isVisible());
    fr->backPressed();
    fr->laterPressed();
    fr->primaryPressed();
    EXPECT_EQ(fr->currentPage(), 4);
    EXPECT_EQ(fakes().install_starts, 1);
    mw_ui_session_state(true, false);
    mw_first_run_session_state(true, false);
    EXPECT_TRUE(fr->isVisible());
    EXPECT_EQ(fr->currentPage(), 0); // shown again from the start
}

TEST_F(FirstRunTest, AnInstallThatSucceedsMovesOnAfterOneAndAHalfSeconds) {
    mw_ui_set_permission_state(1, 1);
    fakes().helper = 1;
    auto fr = shown();
    for (int i = 0; i < 3; ++i)
        fr->primaryPressed();
    ASSERT_EQ(fr->currentPage(), 4);
    EXPECT_EQ(fr->helperPageState(), 1);
    EXPECT_EQ(fr->primaryButton()->title(), "Update Helper\u2026");
    fr->primaryPressed();
    finishInstall(0, 2);
    EXPECT_EQ(fr->helperPageState(), 3);
    EXPECT_EQ(fr->helperStatus()->title(), "Installed");
    EXPECT_TRUE(fr->bodyLabel()->isHidden()); // no body text: no label, no gap
    // 1.4 s and then 1.6 s after the success, one on each side of the 1.5 s wait.
    advance(1.4);
    EXPECT_EQ(fr->currentPage(), 4);
    advance(0.2);
    EXPECT_EQ(fr->currentPage(), 5);
    // The primary button on the last page ends the walk: it closes the window and stores
    // firstRunDone with the grants as they stand.
    fr->primaryPressed();
    EXPECT_FALSE(fr->isVisible());
    EXPECT_EQ(stored("firstRunDone"), std::optional<bool>(true));
    EXPECT_EQ(stored("setupAccessibilityGranted"), std::optional<bool>(true));
}

TEST_F(FirstRunTest, ACancelledInstallOffersAgainAndABusySessionStopsTheAdvance) {
    mw_ui_set_permission_state(1, 1);
    auto fr = shown();
    // Three presses reach page 4, and the fourth starts the install.
    for (int i = 0; i < 4; ++i)
        fr->primaryPressed();
    finishInstall(0, 0); // the password prompt dismissed
    EXPECT_EQ(fr->helperPageState(), 0);
    EXPECT_EQ(fr->primaryButton()->title(), "Install Helper\u2026");
    fr->primaryPressed();
    finishInstall(0, 2);
    // The session turns busy after the success but before the 1.5 s are over. Two seconds later
    // the page must still be 4.
    mw_ui_session_state(false, true);
    advance(2);
    EXPECT_EQ(fr->currentPage(), 4);
}

TEST_F(FirstRunTest, ClosingOnPageOneEndsTheWalkWithoutTheChoices) {
    // The two grants differ, so storing one under the other's key would show below.
    mw_ui_set_permission_state(0, 1);
    auto fr = shown();
    fr->primaryPressed();
    ASSERT_EQ(fr->currentPage(), 1);
    fr->window()->performClose();
    EXPECT_FALSE(fr->isVisible());
    EXPECT_TRUE(fr->window() != nullptr); // ordered out, kept
    EXPECT_EQ(stored("firstRunDone"), std::optional<bool>(true));
    EXPECT_EQ(stored("setupAccessibilityGranted"), std::optional<bool>(false));
    EXPECT_EQ(stored("setupInputMonitoringGranted"), std::optional<bool>(true));
    // Page 3, where the switches are, was never reached, so open at login is left as it was.
    EXPECT_TRUE(fakes().login_sets.empty());
    mw_first_run_session_state(true, false);
    EXPECT_FALSE(fr->isVisible()); // done: not shown again
    EXPECT_FALSE(mw_first_run_pending());
    // Asking for the walk again overrides the stored firstRunDone, and it counts as pending once
    // more.
    mw_first_run_again();
    EXPECT_TRUE(fr->isVisible());
    EXPECT_TRUE(mw_first_run_pending());
}

TEST_F(FirstRunTest, ChoicesStartOnFreshAndFollowTheStateAfterSetUpAgain) {
    auto fr = shown();
    EXPECT_TRUE(fr->keepSwitch()->isOn());
    EXPECT_TRUE(fr->loginSwitch()->isOn());
    // Set while page 0 is showing; the value has to last until page 3 is continued.
    fr->keepSwitch()->setOn(false);
    // The first press leads to page 1. The second only opens the settings there, so Later is
    // needed to reach page 3.
    for (int i = 0; i < 2; ++i)
        fr->primaryPressed();
    fr->laterPressed();
    ASSERT_EQ(fr->currentPage(), 3);
    fr->primaryPressed();
    EXPECT_EQ(fakes().login_sets, std::vector<int>{1});
    EXPECT_FALSE(mw_keep_ready_enabled());
    EXPECT_EQ(stored("keepReady"), std::optional<bool>(false));
    fr->window()->performClose(); // page 3 was reached: the choices apply once more
    // One entry from Continue on page 3 and one from the close.
    EXPECT_EQ(fakes().login_sets.size(), 2u);

    // On the second walk the switches no longer start on: the keep switch follows the stored
    // keepReady and the login switch this answer.
    fakes().login_active = false;
    mw_first_run_again();
    EXPECT_FALSE(fr->keepSwitch()->isOn());
    EXPECT_FALSE(fr->loginSwitch()->isOn());
}

TEST_F(FirstRunTest, TheTermsRecordIsWrittenOnContinue) {
    auto fr = shown();
    fr->primaryPressed();
    // The file must already be there after Continue on page 0, with its date taken from the faked
    // clock in UTC. A missing file would read as empty text and fail the comparison.
    std::ifstream in(bridge_.home().support() / "terms-accepted");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "version=2026-11-18\ndate=2025-12-01T09:30:00Z\n");
}

TEST_F(FirstRunTest, ATermsLinkOpensItsPage) {
    // Static because open_url is a plain function pointer and cannot capture a local; cleared
    // because it keeps its contents if the test is repeated in one process.
    static std::vector<std::string> opened;
    opened.clear();
    mw_workspace_ops w{};
    w.open_url = [](void *, const char *url) {
        opened.push_back(url);
        return true;
    };
    mw_workspace_use(&w);
    auto fr = shown();
    auto &line = *fr->termsLine();
    // A click on the first point of each link, found across the line's bounds.
    std::set<std::string> seen;
    for (double y = 1; y < line.bounds().height(); y += 4)
        for (double x = 1; x < line.bounds().width(); x += 2) {
            const mw::ui::AttributedRun *run = line.linkAt({x, y});
            // insert() reports false for a link already seen, so each link is clicked once however
            // many sample points fall on it.
            if (!run || !seen.insert(*run->attributes.link).second) continue;
            // A null target converts to the window's coordinates, which is what locationInWindow
            // holds.
            std::optional<mw::ui::Point> at = line.convertPointTo({x, y}, nullptr);
            ASSERT_TRUE(at);
            mw::ui::Event e;
            e.locationInWindow = *at;
            line.mouseDown(e);
            line.mouseUp(e);
        }
    mw_workspace_use(nullptr);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_TRUE(opened[0].ends_with("/terms")) << opened[0];
    EXPECT_TRUE(opened[1].ends_with("/privacy")) << opened[1];
}

// --- layout ---

TEST_F(FirstRunTest, LayoutFrames) {
    mw_ui_set_permission_state(0, 0);
    auto fr = shown();
    // Page 0: the footer holds the terms; the art keeps its height at 420.
    double th = fr->termsLine()->wordsSize().height;
    EXPECT_FALSE(fr->termsLine()->isHidden());
    // The fixed parts add up to 74.36 pt and the measured height of the terms is added to them, so
    // the footer follows the text.
    EXPECT_NEAR(fr->footer()->frame().height(), 15.56 + th + 9.88 + 30.2 + 18.72, 1e-9);
    EXPECT_NEAR(fr->footer()->frame().maxY(), 420, 1e-9);
    EXPECT_NEAR(fr->titleLabel()->frame().height(), 29.1, 1e-9); // one line
    EXPECT_NEAR(fr->primaryButton()->frame().maxX(), 494, 1e-9);
    EXPECT_NEAR(fr->termsLine()->frame().maxX(), 494, 1e-9);
    // A short window: the art shrinks, never below 120.
    fr->layoutPageViews(300);
    // 156 is the art's full height, so the two bounds together show that it did shrink but stopped
    // at its floor.
    EXPECT_GE(fr->art()->frame().height(), 120);
    EXPECT_LT(fr->art()->frame().height(), 156);
    EXPECT_GE(fr->art()->frame().minY(), 0);
    // Back to the page's own height, so that the checks below do not start from the short layout.
    fr->layoutPageViews(420);

    fr->primaryPressed(); // page 1: no terms, footer 78, the art at full height
    EXPECT_TRUE(fr->termsLine()->isHidden());
    EXPECT_NEAR(fr->footer()->frame().height(), 78, 1e-9);
    EXPECT_NEAR(fr->art()->frame().height(), 156, 1e-9);
    EXPECT_NEAR(fr->laterButton()->frame().maxX(), fr->primaryButton()->frame().minX() - 10.4,
                1e-9);

    fr->laterPressed(); // page 3: 60 pt taller than page 2, the top edge kept
    fr->backPressed();
    // Later went from page 1 to 3 and Back to 2, so this is page 2's frame. The clock is not
    // moved, so each frame must have its final size at once.
    mw::ui::Rect at420 = fr->window()->frame();
    fr->laterPressed();
    mw::ui::Rect at480 = fr->window()->frame();
    EXPECT_NEAR(at480.height() - at420.height(), 60, 1e-9);
    EXPECT_NEAR(at480.maxY(), at420.maxY(), 1e-9);
    EXPECT_NEAR(fr->art()->frame().height(), 88.4, 1e-9);
    EXPECT_FALSE(fr->group()->isHidden());
    EXPECT_NEAR(fr->group()->frame().minX(), 76.65, 1e-9);
}

TEST_F(FirstRunTest, AQuickSecondPageChangeLeavesTheDotOnTheLastPage) {
    auto fr = shown();
    // The dot's timing below holds for this motion policy, so the test stops here under another.
    ASSERT_EQ(mw_imac_motion_policy(), 1);
    fr->primaryPressed();                      // 0 → 1
    EXPECT_EQ(fr->footer()->currentPage(), 0); // the old dot until the leave is over
    fr->laterPressed();                        // 1 → 3 at once
    // The second change completes the first at once: the dot shows page 1, not 0, while the leave
    // towards page 3 runs.
    EXPECT_EQ(fr->footer()->currentPage(), 1);
    advance(1);
    EXPECT_EQ(fr->currentPage(), 3);
    EXPECT_EQ(fr->footer()->currentPage(), 3);
    // A further second would bring out anything left over from the first change that moved the dot
    // back.
    advance(1);
    EXPECT_EQ(fr->footer()->currentPage(), 3);
}

TEST_F(FirstRunTest, APageShownWhileHiddenLandsAtOnce) {
    auto fr = shown();
    fr->hide();
    // With the window hidden nothing is animated: page, dot and the 480 pt height are all checked
    // without moving the clock.
    fr->showPage(3);
    EXPECT_EQ(fr->currentPage(), 3);
    EXPECT_EQ(fr->footer()->currentPage(), 3); // no dot in flight
    EXPECT_NEAR(fr->window()->contentRect().height(), 480, 1e-9);
    EXPECT_FALSE(fr->group()->isHidden());
}

} // namespace
