// A kept connection whose server is killed: its calls come back (failing) instead of Xlib ending
// the process, and the program is told once, with the display's name, whichever connection
// noticed first. The loss is process-wide, so this program holds this one test.
#include "platform/xconn/x_connection.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex g_mu;
std::vector<std::string> g_told;

void told(const char *name, void *ctx) {
    std::lock_guard<std::mutex> hold(g_mu);
    g_told.push_back(name);
    static_cast<std::atomic<int> *>(ctx)->fetch_add(1);
}

TEST(XConnection, AKilledServerFailsTheCallsAndIsToldOnce) {
    mwtest::XvfbServer xvfb(320, 240);
    if (!xvfb.started()) GTEST_SKIP() << xvfb.error();
    const std::string name = xvfb.display();
    std::atomic<int> count{0};
    mw_x_loss_watch(told, &count);
    Display *first = mw_x_open(name.c_str());
    Display *second = mw_x_open(name.c_str());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(mw_x_lost());
    XSync(first, False);

    ASSERT_EQ(kill(xvfb.pid(), SIGKILL), 0);
    xvfb.stop();
    // Both connections notice, on two threads at once; each call returns.
    std::thread other([&] {
        XSync(second, False);
        XSync(second, False);
    });
    XSync(first, False);
    XNoOp(first);
    XFlush(first);
    other.join();
    EXPECT_TRUE(mw_x_lost());
    EXPECT_EQ(count.load(), 1);
    {
        std::lock_guard<std::mutex> hold(g_mu);
        ASSERT_EQ(g_told.size(), 1u);
        EXPECT_EQ(g_told[0], name);
    }
    // Closing a dead connection comes back too (Xlib's own close would wait for ever).
    mw_x_close(first);
    mw_x_close(second);
    EXPECT_EQ(count.load(), 1);
}

} // namespace
