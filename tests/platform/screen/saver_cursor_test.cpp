// On a private Xvfb: suspending the screen saver, the display's sleep timeout from the screen
// saver and power-saving settings, and the cursor hidden until the pointer moves.
#include <gtest/gtest.h>

#include "platform/screen/cursor_hider_x.h"
#include "platform/screen/screen.h"
#include "platform/xconn/x_connection.h"
#include "tests/support/eventually.h"
#include "tests/support/scoped_env.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>

#include <chrono>
#include <thread>

namespace {

using mwtest::eventually;

// Each test gets a small X server of its own and dpy_, a connection through which the test changes
// the server's state and looks at it. Where no server can be started the tests are skipped.
class ScreenOnXvfb : public testing::Test {
  protected:
    void SetUp() override {
        if (!xvfb_.start(320, 240)) GTEST_SKIP() << xvfb_.error();
        mw_screen_use(nullptr);
        dpy_ = mw_x_open(xvfb_.display().c_str());
        ASSERT_NE(dpy_, nullptr);
    }
    void TearDown() override {
        // Null when SetUp skipped the test, since TearDown runs even then. The connection is
        // closed before its server stops, because Xlib by default exits the program when it loses
        // a server.
        if (dpy_) mw_x_close(dpy_);
        xvfb_.stop();
    }
    // The screen saver's state as another client sees it.
    int saverState() {
        XScreenSaverInfo *info = XScreenSaverAllocInfo();
        // Stays -1 if the server cannot answer, which is none of the saver's states.
        int state = -1;
        if (XScreenSaverQueryInfo(dpy_, DefaultRootWindow(dpy_), info)) state = info->state;
        XFree(info);
        return state;
    }
    mwtest::XvfbServer xvfb_;
    Display *dpy_ = nullptr;
};

TEST_F(ScreenOnXvfb, ASuspendedScreenSaverNeverStarts) {
    XSetScreenSaver(dpy_, 1, 0, DefaultBlanking, DefaultExposures);
    // Xlib buffers requests. The sync makes sure the server has the new timeout before the calls
    // below, which may use another connection.
    XSync(dpy_, False);
    ASSERT_EQ(mw_screen_saver_suspend(1), 0);
    ASSERT_EQ(mw_screen_saver_suspend(1), 0) << "asked twice, held once";
    // Long past its one second of idleness, it still has not started.
    for (int i = 0; i < 30; ++i) {
        // 30 rounds of 100 ms watch for three seconds, three times the timeout.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_NE(saverState(), ScreenSaverOn) << "after " << i * 100 << " ms";
    }
    // One release is enough after two requests: suspending is a switch, not a count.
    ASSERT_EQ(mw_screen_saver_suspend(0), 0);
    EXPECT_TRUE(eventually([&] { return saverState() == ScreenSaverOn; }));
}

TEST_F(ScreenOnXvfb, TheDisplaySleepsAfterTheScreenSaversTimeout) {
    // 61 shows that seconds are not rounded to minutes. 0 means the saver never starts and is
    // passed on as 0, unlike the -1 given without a display.
    for (int timeout : {300, 61, 0}) {
        XSetScreenSaver(dpy_, timeout, 0, DefaultBlanking, DefaultExposures);
        XSync(dpy_, False);
        EXPECT_EQ(mw_screen_display_sleep_seconds(), timeout);
    }
}

TEST_F(ScreenOnXvfb, TheShortestEnabledPowerSavingTimeoutCounts) {
    int opcode = 0, event = 0, error = 0;
    // DPMSCapable is asked only once the extension is known to be there.
    if (!XQueryExtension(dpy_, "DPMS", &opcode, &event, &error) || !DPMSCapable(dpy_))
        GTEST_SKIP() << "this X server has no display power management (DPMS)";
    XSetScreenSaver(dpy_, 900, 0, DefaultBlanking, DefaultExposures);
    // Standby, suspend and off. Zero switches a stage off, so 420 is the shortest that counts,
    // ahead of 600 and the saver's 900; a plain minimum would give 0.
    DPMSSetTimeouts(dpy_, 0, 420, 600);
    DPMSEnable(dpy_);
    XSync(dpy_, False);
    EXPECT_EQ(mw_screen_display_sleep_seconds(), 420);
    // This switches power saving off as a whole, so its timeouts no longer count and the saver's
    // 900 is left.
    DPMSDisable(dpy_);
    XSync(dpy_, False);
    EXPECT_EQ(mw_screen_display_sleep_seconds(), 900) << "power saving switched off";
}

TEST_F(ScreenOnXvfb, TheCursorStaysHiddenUntilThePointerMoves) {
    // Puts the pointer at a known place, so that the later warp to 50, 60 is a real move.
    XWarpPointer(dpy_, None, DefaultRootWindow(dpy_), 0, 0, 0, 0, 10, 10);
    XSync(dpy_, False);
    ASSERT_EQ(mw_screen_hide_cursor_until_mouse_moves(), 0);
    EXPECT_TRUE(mw_screen_x_hidden_until_moves());
    ASSERT_EQ(mw_screen_hide_cursor_until_mouse_moves(), 0) << "hiding again starts over";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(mw_screen_x_hidden_until_moves()) << "nothing moved";
    XWarpPointer(dpy_, None, DefaultRootWindow(dpy_), 0, 0, 0, 0, 50, 60);
    XSync(dpy_, False);
    // The move is noticed some time after the server handled it, so the state is polled.
    EXPECT_TRUE(eventually([] { return !mw_screen_x_hidden_until_moves(); }));
}

// The hider keeps its connection across hides; once its server is gone, the next hide is on the
// next server (which may take the same display name).
TEST_F(ScreenOnXvfb, AHiddenCursorOutlivesItsServerQuietly) {
    ASSERT_EQ(mw_screen_hide_cursor_until_mouse_moves(), 0);
    mw_x_close(dpy_);
    // Cleared so that TearDown does not close it a second time if the restart below fails.
    dpy_ = nullptr;
    xvfb_.stop();
    // Losing the server must end the hidden state without ending the test program.
    EXPECT_TRUE(eventually([] { return !mw_screen_x_hidden_until_moves(); }));

    ASSERT_TRUE(xvfb_.start(320, 240)) << xvfb_.error();
    dpy_ = mw_x_open(xvfb_.display().c_str());
    ASSERT_NE(dpy_, nullptr);
    ASSERT_EQ(mw_screen_hide_cursor_until_mouse_moves(), 0);
    EXPECT_TRUE(mw_screen_x_hidden_until_moves());
    XWarpPointer(dpy_, None, DefaultRootWindow(dpy_), 0, 0, 0, 0, 70, 80);
    XSync(dpy_, False);
    EXPECT_TRUE(eventually([] { return !mw_screen_x_hidden_until_moves(); }));
}

TEST(ScreenWithoutADisplay, NothingToHideOrSuspend) {
    // Removes DISPLAY for the length of this test, so there is no server to connect to.
    mwtest::ScopedEnv none("DISPLAY", std::nullopt);
    mw_screen_use(nullptr);
    EXPECT_EQ(mw_screen_hide_cursor_until_mouse_moves(), -1);
    EXPECT_EQ(mw_screen_saver_suspend(1), -1);
    EXPECT_EQ(mw_screen_display_sleep_seconds(), -1);
}

} // namespace
