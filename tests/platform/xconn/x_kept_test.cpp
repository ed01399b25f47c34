// A kept connection is opened once per display name, opened again for a new name, and dropped
// without a call on it once its server hung up, so the process never sees a loss.
#include "platform/xconn/x_kept.h"

#include "platform/xconn/x_connection.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

TEST(XKept, OneConnectionPerNameAndANewOneAfterItsServerHungUp) {
    mwtest::XvfbServer first(320, 240);
    if (!first.started()) GTEST_SKIP() << first.error();
    mwtest::XvfbServer other(320, 240);
    ASSERT_TRUE(other.started()) << other.error();
    const std::string name = first.display();
    mw_x_kept kept;
    bool fresh = false;
    Display *a = mw_x_kept_get(&kept, name.c_str(), &fresh);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(fresh);
    EXPECT_EQ(mw_x_kept_get(&kept, name.c_str(), &fresh), a);
    EXPECT_FALSE(fresh);

    Display *b = mw_x_kept_get(&kept, other.display().c_str(), &fresh);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(fresh);
    EXPECT_EQ(DisplayWidth(b, DefaultScreen(b)), 320);

    // Its server goes away: the kept connection is dropped with no call on it (a call would be
    // a loss). The name then opens nothing, or whatever server took it meanwhile.
    const std::string gone = other.display();
    other.stop();
    Display *after = b;
    for (int i = 0; i < 300 && (after = mw_x_kept_get(&kept, gone.c_str())) == b; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(after, b);
    EXPECT_FALSE(mw_x_lost());

    Display *c = mw_x_kept_get(&kept, name.c_str(), &fresh);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(fresh);
    XSync(c, False);
    mw_x_kept_close(&kept);
    EXPECT_EQ(kept.dpy, nullptr);
    EXPECT_FALSE(mw_x_lost());
}

TEST(XKept, NoDisplayNoConnection) {
    mw_x_kept kept;
    const char *was = getenv("DISPLAY");
    const std::string saved = was ? was : "";
    unsetenv("DISPLAY");
    EXPECT_EQ(mw_x_kept_get(&kept, nullptr), nullptr);
    EXPECT_EQ(mw_x_kept_get(&kept, ""), nullptr);
    if (was) setenv("DISPLAY", saved.c_str(), 1);
}

} // namespace
