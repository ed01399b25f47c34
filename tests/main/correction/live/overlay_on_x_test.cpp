#include "main/correction/overlay.h"
#include "main/correction/screen_helpers.h"
#include "platform/ui/sdl_server.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>

namespace corvex {
namespace {

// Xvfb runs no compositing manager: a clear window over the whole screen would black it out and
// take its clicks, so the overlay never shows its window there, even with a tint to show.
TEST(OverlayOnX, StaysUnmappedWithoutACompositingManager) {
    mwtest::XvfbServer x(320, 240);
    if (!x.started()) GTEST_SKIP() << x.error();
    mw::ui::SdlWindowServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    EXPECT_FALSE(server.canSeeThroughClearWindows());
    std::vector<mw::ui::Screen> screens = server.screens();
    auto screen = builtInScreen(screens);
    ASSERT_TRUE(screen);
    std::vector<std::string> lines;
    OverlayEnvironment env;
    env.log = [&](const std::string &l) { lines.push_back(l); };
    Overlay o(server, *screen, std::nullopt, env);
    o.tintAllowed = [] { return true; };
    Settings s;
    s.enabled = true;
    o.update(s, std::nullopt);
    server.pump();
    EXPECT_FALSE(o.holdsBlack());
    EXPECT_FALSE(o.window().isVisible());
    EXPECT_EQ(server.xWindow(o.window()), 0u);
    EXPECT_EQ(lines.size(), 1u);
}

} // namespace
} // namespace corvex
