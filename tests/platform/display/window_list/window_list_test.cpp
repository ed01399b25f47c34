// The X window list under a private X server: a real top-level window with its class, process
// and bounds, one that asks to stay above, and one that is not mapped.
// gtest comes before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include "platform/display/window_list.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

Window make_window(Display *dpy, const char *cls, int x, int y, int w, int h, long pid, bool above,
                   bool map) {
    Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), x, y, w, h, 0, 0, 0);
    XClassHint hint;
    hint.res_name = const_cast<char *>("prompt");
    hint.res_class = const_cast<char *>(cls);
    XSetClassHint(dpy, win, &hint);
    Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", False);
    XChangeProperty(dpy, win, pid_atom, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(&pid), 1);
    if (above) {
        Atom state = XInternAtom(dpy, "_NET_WM_STATE", False);
        Atom above_atom = XInternAtom(dpy, "_NET_WM_STATE_ABOVE", False);
        XChangeProperty(dpy, win, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(&above_atom), 1);
    }
    if (map) XMapWindow(dpy, win);
    return win;
}

TEST(WindowList, RealWindowsUnderXvfb) {
    mwtest::XvfbServer x{1280, 800};
    if (!x.started()) GTEST_SKIP() << x.error();
    Display *dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    make_window(dpy, "Gcr-prompter", 100, 120, 300, 200, 4321, false, true);
    make_window(dpy, "Pinentry", 10, 10, 200, 100, 99, true, true);
    make_window(dpy, "Hidden", 0, 0, 50, 50, 1, false, false);
    XSync(dpy, False);
    // Without a window manager nobody hides a client: the unmapped window stays out.
    mw_window_info list[16];
    int sw = 0, sh = 0, n = -1;
    for (int tries = 0; tries < 100; tries++) {
        n = mw_window_list_with(list, 16, &sw, &sh, MW_WINDOW_LIST_HIDDEN_CLIENTS);
        if (n >= 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(n, 2);
    EXPECT_EQ(sw, 1280);
    EXPECT_EQ(sh, 800);
    EXPECT_STREQ(list[0].owner, "Gcr-prompter");
    EXPECT_EQ(list[0].pid, 4321);
    EXPECT_EQ(list[0].x, 100);
    EXPECT_EQ(list[0].y, 120);
    EXPECT_EQ(list[0].width, 300);
    EXPECT_EQ(list[0].height, 200);
    EXPECT_NE(list[0].window, 0u);
    EXPECT_EQ(list[0].viewable, 1);
    EXPECT_EQ(list[0].override_redirect, 0);
    EXPECT_STREQ(list[1].owner, "Pinentry");
    EXPECT_GE(list[1].layer, MW_WINDOW_LAYER_ABOVE);
    EXPECT_LT(list[0].layer, list[1].layer - MW_WINDOW_LAYER_ABOVE + 1);
    XCloseDisplay(dpy);
}

TEST(WindowList, NoDisplayNoList) {
    const char *old = getenv("DISPLAY");
    std::string saved = old ? old : "";
    unsetenv("DISPLAY");
    mw_window_info list[4];
    EXPECT_EQ(mw_window_list(list, 4, nullptr, nullptr), -1);
    if (old) setenv("DISPLAY", saved.c_str(), 1);
}

} // namespace
