#include "main/foundation/floating_card.h"
#include "main/foundation/graphite_controls.h"
#include "platform/process/process.h"
#include "platform/ui/sdl_server.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

namespace corvex {
namespace {

using mw::ui::Rect;

std::string xprop(unsigned long window) {
    const char *tool = "/usr/bin/xprop";
    std::string id = std::to_string(window);
    const char *argv[] = {tool, "-id", id.c_str(), "_NET_WM_STATE", "_NET_WM_DESKTOP", nullptr};
    mw_process_options o;
    o.path = tool;
    o.argv = argv;
    mw_process_result r;
    if (mw_process_run(&o, 10 * MW_NS_PER_SEC, &r) != 0 || r.exit_code != 0)
        return "xprop failed: " + r.err;
    return r.out;
}

// SDL's video stays up for the process once started, so the suite shares one X server.
class LiveCard : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { x_ = std::make_unique<mwtest::XvfbServer>(800, 600); }
    static void TearDownTestSuite() { x_.reset(); }
    void SetUp() override {
        if (access("/usr/bin/xprop", X_OK) != 0) GTEST_SKIP() << "xprop is not installed";
        ASSERT_TRUE(x_->started()) << x_->error();
    }
    static inline std::unique_ptr<mwtest::XvfbServer> x_;
};

TEST_F(LiveCard, ACardIsAnXWindowWithTheHintsForItsLevelAndDesktops) {
    mw::ui::SdlWindowServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    auto screens = server.screens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].frame, Rect::make(0, 0, 800, 600));

    auto sw = std::make_shared<GraphiteSwitch>();
    auto card = FloatingCard::make(sw, &server, 200);
    card->setFrame(Rect::make(100, 100, 200, 60));
    card->orderFront();
    mw::ui::Window plain(Rect::make(0, 0, 100, 100), mw::ui::StyleMask::titled, &server);
    plain.orderFront();
    server.pump();

    unsigned long xw = server.xWindow(*card);
    ASSERT_NE(xw, 0u);
    std::string props = xprop(xw);
    EXPECT_NE(props.find("_NET_WM_STATE_ABOVE"), std::string::npos) << props;
    EXPECT_NE(props.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << props;
    EXPECT_NE(props.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295"), std::string::npos) << props;
    std::string plainProps = xprop(server.xWindow(plain));
    EXPECT_EQ(plainProps.find("_NET_WM_STATE_ABOVE"), std::string::npos) << plainProps;
    EXPECT_EQ(plainProps.find("4294967295"), std::string::npos) << plainProps;

    // The card's record keeps what X11 cannot show.
    EXPECT_EQ(card->collectionBehavior(), 321u);
    EXPECT_EQ(card->level(), 101);

    card->orderOut();
    EXPECT_EQ(server.xWindow(*card), 0u);
}

TEST_F(LiveCard, PixelsGoUpOnlyWhenSomethingChanged) {
    mw::ui::SdlWindowServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    auto sw = std::make_shared<GraphiteSwitch>();
    auto card = FloatingCard::make(sw, &server, 200);
    card->orderFront();
    EXPECT_EQ(server.pump(), 1);
    int after = server.uploads();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(server.pump(), 0);
    EXPECT_EQ(server.uploads(), after);
    sw->performClick();
    EXPECT_EQ(server.pump(), 1);
    EXPECT_EQ(card->lastRedrawn(), sw->frame()); // only the switch, the card's content
}

} // namespace
} // namespace corvex
