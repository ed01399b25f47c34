// The live window server's screens and clear windows under a private X server. SDL's video
// stays up for the process once started and keeps its display, so the one server is shared.
#include "platform/ui/sdl_server.h"
#include "tests/platform/ui_live/cm_owner.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>
#include <memory>

namespace mw::ui {
namespace {

mwtest::XvfbServer &sharedX() {
    static mwtest::XvfbServer x(640, 480);
    return x;
}

TEST(LiveScreens, XvfbHasOneScreenThatIsNotBuiltIn) {
    ASSERT_TRUE(sharedX().started()) << sharedX().error();
    SdlWindowServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    auto screens = server.screens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].frame, Rect::make(0, 0, 640, 480));
    EXPECT_NE(screens[0].displayID, 0u);
    EXPECT_FALSE(screens[0].builtIn);
    EXPECT_EQ(screens[0].bitsPerSample, 8);
    EXPECT_EQ(screens[0].colourSpace, "sRGB");
    EXPECT_TRUE(server.compositor().filters.empty());
    EXPECT_FALSE(server.compositor().backdropLayers);
}

// Clear windows show what is under them only while a compositing manager holds its selection.
TEST(LiveScreens, ClearWindowsAreSeenThroughOnlyUnderACompositingManager) {
    ASSERT_TRUE(sharedX().started()) << sharedX().error();
    SdlWindowServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    EXPECT_FALSE(server.canSeeThroughClearWindows());

    auto manager = std::make_unique<mwtest::CompositingManagerStandIn>(sharedX().display());
    ASSERT_TRUE(manager->holds());
    EXPECT_TRUE(server.canSeeThroughClearWindows());

    manager.reset();
    EXPECT_FALSE(server.canSeeThroughClearWindows());
}

} // namespace
} // namespace mw::ui
