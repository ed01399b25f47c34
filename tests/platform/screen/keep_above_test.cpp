// Keeping a window above on a private Xvfb with no window manager: the state is written into
// the window's own list, the other states kept, and a window that is gone answers -1.
#include <gtest/gtest.h>

#include "platform/screen/screen.h"
#include "platform/screen/x_window_state.h"
#include "platform/xconn/x_connection.h"
#include "tests/support/xvfb/xvfb_server.h"

TEST(ScreenKeepAbove, WithoutAWindowManagerTheWindowsOwnListCarriesTheState) {
    mwtest::XvfbServer xvfb(320, 240);
    if (!xvfb.started()) GTEST_SKIP() << xvfb.error();
    mw_screen_use(nullptr);
    Display *dpy = mw_x_open(xvfb.display().c_str());
    ASSERT_NE(dpy, nullptr);
    const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 40, 30, 0, 0, 0);
    mw_x_window_set_state(dpy, w, "_NET_WM_STATE_STICKY", true);
    XSync(dpy, False);

    struct Step {
        int on;
        int answer; // 1 changed, 0 already so
        bool above;
    } steps[] = {{1, 1, true}, {1, 0, true}, {0, 1, false}, {0, 0, false}, {1, 1, true}};
    for (const Step &s : steps) {
        EXPECT_EQ(mw_screen_keep_above(w, s.on), s.answer) << s.on;
        EXPECT_EQ(mw_x_window_has_state(dpy, w, "_NET_WM_STATE_ABOVE"), s.above) << s.on;
        EXPECT_TRUE(mw_x_window_has_state(dpy, w, "_NET_WM_STATE_STICKY")) << s.on;
    }
    XDestroyWindow(dpy, w);
    XSync(dpy, False);
    EXPECT_EQ(mw_screen_keep_above(w, 1), -1) << "a window that is gone";
    mw_x_close(dpy);
}
