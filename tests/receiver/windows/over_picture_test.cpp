// The permission alert over the picture on the offscreen window layer: its texts and place, no
// second lay-out or log line for the same texts, a longer body growing the card under the same
// top, margins that take no clicks, its buttons, and its light and dark card.

#include "receiver/windows/over_picture.h"

#include "platform/clock/clock.h"
#include "platform/ui/offscreen_server.h"
#include "platform/ui/resources.h"
#include "receiver/uikit/host/window_layer.h"
#include "tests/support/ui_fonts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using mw::ui::Rect;

// The counters sit at namespace scope so that the button actions can be lambdas without captures;
// SetUp zeroes them before each test.
int g_primary = 0, g_secondary = 0;

class OverPicture : public ::testing::Test {
  protected:
    void SetUp() override {
        mw::ui::setAppResourcesFolder(MW_SOURCE_DIR "/resources/receiver/Resources");
        mwtest::useAppFonts();
        host_ = mw_uikit_host_create_offscreen(nullptr);
        // One screen, 1440 by 900, whose usable part ends at 875. The test without a frame takes
        // its numbers from here.
        server().setScreens({{Rect::make(0, 0, 1440, 900), Rect::make(0, 0, 1440, 875), 1, "s"}});
        mw_over_picture_use_app(mw_uikit_host_app(host_));
        // The actions live outside the fixture and TearDown leaves them set, so those of an
        // earlier test are cleared here.
        mw_over_picture_set_primary_action(nullptr);
        mw_over_picture_set_secondary_action(nullptr);
        g_primary = g_secondary = 0;
    }
    void TearDown() override {
        // The alert gives up its application while the host that supplied it still exists, so this
        // has to come before the destroy.
        mw_over_picture_use_app(nullptr);
        mw_uikit_host_destroy(host_);
        mw::ui::setAppResourcesFolder(std::nullopt);
    }
    mw::ui::OffscreenWindowServer &server() {
        return *static_cast<mw::ui::OffscreenWindowServer *>(mw_uikit_host_server(host_));
    }
    // The card's top edge on the screen (y up).
    double cardTop() {
        mw::ui::Window *p = mw_over_picture_panel();
        // The panel's frame is y up, but the card's frame counts down from the panel's top. The
        // card's minY is therefore the margin above it and comes off the panel's maxY.
        return p->frame().maxY() - mw_over_picture_card_frame().minY();
    }
    mw_uikit_host *host_ = nullptr;
};

TEST_F(OverPicture, ShowsOnceHangingBelowTheWindowsTopAndFollowsIt) {
    testing::internal::CaptureStderr();
    mw_over_picture_show_alert(100, 50, 1200, 800, 1);
    // Read after the first show, so the later checks ask only whether the count moved, not what it
    // was.
    int layouts = mw_over_picture_layouts();
    Rect first = mw_over_picture_panel()->frame();
    mw_over_picture_show_alert(100, 50, 1200, 800, 1);
    EXPECT_EQ(mw_over_picture_layouts(), layouts);
    EXPECT_EQ(mw_over_picture_panel()->frame(), first);
    // Only x changes, by 40, and the texts stay the same: the panel must move without another
    // lay-out, and the single captured line has to cover all three shows.
    mw_over_picture_show_alert(140, 50, 1200, 800, 1); // the window moved
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[ui] the permission alert: this iMac's keyboard and mouse need the user's OK "
                   "is up\n");
    EXPECT_EQ(mw_over_picture_layouts(), layouts);
    EXPECT_TRUE(mw_over_picture_panel()->isVisible());
    EXPECT_EQ(mw_over_picture_panel()->level(), 101);
    // The given frame tops out at 50 + 800 = 850, and the card hangs 56 below that, at 794.
    EXPECT_DOUBLE_EQ(cardTop(), 50 + 800 - 56);
    EXPECT_NEAR(mw_over_picture_panel()->frame().midX(), 140 + 600, 0.5);
    EXPECT_DOUBLE_EQ(mw_over_picture_card_frame().width(), 260);
    EXPECT_EQ(mw_over_picture_title(), "This iMac’s keyboard and mouse need your OK");
    EXPECT_EQ(mw_over_picture_body(),
              "Accessibility is off again. Turn it back on so keys reach your Mac.");
    // The last argument picks the body: 1 names Accessibility, 2 names Input Monitoring.
    mw_over_picture_show_alert(140, 50, 1200, 800, 2);
    EXPECT_EQ(mw_over_picture_body(),
              "Input Monitoring is off again. Turn it back on so keys reach your Mac.");
}

TEST_F(OverPicture, WithoutAFrameItHangsFromTheScreensTop) {
    // A frame of no size falls back to the screen: the card's top is 24 below the usable top, 875
    // - 24 = 851, and its middle is 1440 / 2 = 720.
    mw_over_picture_show_alert(0, 0, 0, 0, 1);
    EXPECT_DOUBLE_EQ(cardTop(), 875 - 24);
    EXPECT_NEAR(mw_over_picture_panel()->frame().midX(), 720, 0.5);
}

TEST_F(OverPicture, ALongerBodyGrowsTheCardUnderTheSameTop) {
    mw_over_picture_set_texts("Title", "Short.", "Open", "Not Now");
    // The second number is the card's top, y up, not the panel's: cardTop() gives 600 back
    // whatever the card's height.
    mw_over_picture_place(700, 600);
    double h1 = mw_over_picture_card_frame().height();
    double p1 = mw_over_picture_panel()->frame().height();
    EXPECT_DOUBLE_EQ(cardTop(), 600);
    std::string longer;
    // Twelve copies of a 50-character sentence make 600 characters, enough to wrap far past the
    // one short word.
    for (int i = 0; i < 12; i++)
        longer += "A much longer body that wraps over several lines. ";
    mw_over_picture_set_texts("Title", longer, "Open", "Not Now");
    mw_over_picture_place(700, 600);
    EXPECT_GT(mw_over_picture_card_frame().height(), h1 + 40);
    // Panel and card grow by the same amount, so the margins round the card keep their size. With
    // the top fixed at 600, all the growth goes downwards.
    EXPECT_DOUBLE_EQ(mw_over_picture_panel()->frame().height() - p1,
                     mw_over_picture_card_frame().height() - h1);
    EXPECT_DOUBLE_EQ(cardTop(), 600);
}

TEST_F(OverPicture, MarginClicksFindNoView) {
    mw_over_picture_show_alert(100, 50, 1200, 800, 1);
    mw::ui::Window *p = mw_over_picture_panel();
    mw::ui::View *shell = p->contentView().get();
    Rect card = mw_over_picture_card_frame();
    // hitTest takes y up from the bottom, while the card's frame is y down. On the card, h - minY
    // - 10 is thus a point 10 below its top edge.
    double h = shell->frame().height();
    EXPECT_EQ(shell->hitTest({10, 10}), nullptr);                            // the bottom margin
    EXPECT_EQ(shell->hitTest({card.minX() - 5, h / 2}), nullptr);            // beside the card
    EXPECT_NE(shell->hitTest({card.midX(), h - card.minY() - 10}), nullptr); // on it
}

TEST_F(OverPicture, ButtonsRunTheirActionsAndNotNowHidesWithoutOne) {
    mw_over_picture_show_alert(100, 50, 1200, 800, 1);
    mw_over_picture_press(1); // no action: nothing
    EXPECT_TRUE(mw_over_picture_panel()->isVisible());
    // Capturing starts after the show, so its "is up" line stays out. The one line expected comes
    // from the second button hiding the alert; the dismissal after it adds nothing.
    testing::internal::CaptureStderr();
    mw_over_picture_press(2); // no action: hides
    EXPECT_FALSE(mw_over_picture_panel()->isVisible());
    mw_over_picture_dismiss_alert(); // not up: no line
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ui] the permission alert is away\n");
    mw_over_picture_set_primary_action([] { g_primary++; });
    mw_over_picture_set_secondary_action([] { g_secondary++; });
    // The alert was hidden above, so this also checks that the same texts can come up again.
    mw_over_picture_show_alert(100, 50, 1200, 800, 1);
    mw_over_picture_press(1);
    mw_over_picture_press(2);
    EXPECT_EQ(g_primary, 1);
    EXPECT_EQ(g_secondary, 1);
}

TEST_F(OverPicture, LightAndDarkCards) {
    struct Case {
        mw::ui::Appearance appearance;
        int r, g, b;
    } cases[] = {{mw::ui::Appearance::light, 246, 244, 240},
                 {mw::ui::Appearance::dark, 40, 38, 36}};
    for (const Case &c : cases) {
        mw_uikit_host_app(host_)->setAppearance(c.appearance);
        mw_over_picture_show_alert(100, 50, 1200, 800, 1);
        mw::ui::Window *p = mw_over_picture_panel();
        // The second pass shows the same texts in another appearance, so the panel is marked dirty
        // and painted here rather than relying on the show to redraw it.
        p->setNeedsDisplay();
        p->updateBacking();
        Rect card = mw_over_picture_card_frame();
        // Just inside the card's left edge, half way down: the fill over nothing.
        mw::ui::Pixel px =
            p->backing()->pixelAt({card.minX() + 4, p->frame().height() - card.midY()});
        EXPECT_NEAR(px.r, c.r, 3); // unpremultiplied
        EXPECT_NEAR(px.g, c.g, 3);
        EXPECT_NEAR(px.b, c.b, 3);
        // The card's fill is slightly see-through: 0.97 * 255 is 247.35, so alpha values from 245
        // to 250 pass.
        EXPECT_NEAR(px.a, 0.97 * 255, 3);
    }
    mw_uikit_host_app(host_)->setAppearance(std::nullopt);
}

} // namespace
