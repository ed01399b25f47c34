// Trapped X errors on a private Xvfb: threads trapping at once on their own connections each
// see their own errors, and the one handler stays in place.
#include "platform/xconn/x_connection.h"
#include "platform/xconn/x_error_trap.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// A window id no client owns: every request on it is refused with BadWindow.
constexpr Window kNoWindow = 0x3FFFFFF;

XErrorHandler current_handler() {
    const XErrorHandler h = XSetErrorHandler(nullptr);
    XSetErrorHandler(h);
    return h;
}

} // namespace

TEST(XErrorTrap, ThreadsTrappingAtOnceSeeOnlyTheirOwnErrors) {
    mwtest::XvfbServer xvfb(320, 240);
    if (!xvfb.started()) GTEST_SKIP() << xvfb.error();
    const std::string name = xvfb.display();
    Display *warm = mw_x_open(name.c_str());
    ASSERT_NE(warm, nullptr);
    mw_x_error_trap first;
    mw_x_error_trap_begin(&first, warm);
    XMapWindow(warm, kNoWindow);
    EXPECT_EQ(mw_x_error_trap_end(&first), 1);
    EXPECT_EQ(first.last_code, BadWindow);
    const XErrorHandler installed = current_handler();

    // Each thread makes its own number of bad requests, many times over, while the other does.
    constexpr int kThreads = 4, kRounds = 200;
    std::atomic<int> wrong{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k)
        threads.emplace_back([&, k] {
            Display *dpy = mw_x_open(name.c_str());
            if (!dpy) {
                wrong++;
                return;
            }
            while (!go.load())
                std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                mw_x_error_scope trap(dpy);
                for (int i = 0; i <= k; ++i)
                    XMapWindow(dpy, kNoWindow);
                if (trap.errors() != k + 1) wrong++;
                // A nested trap on the same connection takes the errors while it stands.
                mw_x_error_trap inner;
                mw_x_error_trap_begin(&inner, dpy);
                XUnmapWindow(dpy, kNoWindow);
                if (mw_x_error_trap_end(&inner) != 1) wrong++;
                if (trap.errors() != k + 1) wrong++;
            }
            mw_x_close(dpy);
        });
    go = true;
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(current_handler(), installed) << "the handler is installed once and left alone";
    mw_x_close(warm);
}
