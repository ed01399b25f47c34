/*
 * Checks a floating card against an offscreen window server, so no real display is involved. Most
 * cards come from FloatingCard::make, which wraps a content view in padding. A test then changes
 * the content's height, calls fitToContent and compares the frames. Escape handling is driven by
 * injected key events, and colours are read from the picture the server composes. Frames are y-up:
 * a card's top edge is its origin plus its height.
 */
#include "main/foundation/floating_card.h"

#include "platform/ui/layer.h"

#include "main/foundation/grouped_rows.h"
#include "main/foundation/theme.h"
#include "platform/ui/offscreen_server.h"
#include "platform/ui/stack.h"
#include "tests/support/ui_fonts.h"

#include <gtest/gtest.h>

namespace corvex {
namespace {

using mw::ui::Rect;

// Content whose height a test sets, as a card's content changes.
class Sized : public mw::ui::View {
  public:
    Sized() : View(Rect{}, "content") {}
    double height = 50;
    // The height does not depend on the width, so a fitted card is this value plus the vertical
    // padding and no text measuring enters the sums.
    mw::ui::Size fittingSizeForWidth(double w) override { return {w, height}; }
};

TEST(FloatingCard, MadeReadyAndRecorded) {
    mw::ui::OffscreenWindowServer server;
    auto content = std::make_shared<Sized>();
    auto card = FloatingCard::make(content, &server);
    // The card starts 100 high although the content asks for 50 + 32 = 82; the height follows the
    // content once fitToContent is called.
    EXPECT_EQ(card->frame(), Rect::make(0, 0, 304, 100));
    EXPECT_EQ(card->styleMask(), 128u);
    EXPECT_FALSE(card->isOpaque());
    EXPECT_EQ(card->backgroundColour().a, 0);
    EXPECT_TRUE(card->hasShadow());
    EXPECT_EQ(card->level(), 101);
    EXPECT_EQ(card->collectionBehavior(), 321u);
    EXPECT_EQ(card->animationBehavior(), 2);
    EXPECT_FALSE(card->isReleasedWhenClosed());
    EXPECT_FALSE(card->hidesOnDeactivate());
    EXPECT_TRUE(card->canBecomeKeyWindow());
    EXPECT_FALSE(card->canBecomeMainWindow());
    EXPECT_FALSE(card->isVisible()); // not shown
    // 16 is taken from each side: 304 - 32 = 272 and 100 - 32 = 68. The content is stretched to
    // fill the inside, not left at its own 50.
    EXPECT_EQ(content->frame(), Rect::make(16, 16, 272, 68));
    ASSERT_NE(dynamic_cast<CardSurface *>(card->contentView().get()), nullptr);
    EXPECT_TRUE(card->contentView()->wantsLayer());
}

TEST(FloatingCard, FitsItsContentKeepingTheChosenEdge) {
    mw::ui::OffscreenWindowServer server;
    auto content = std::make_shared<Sized>();
    // One inset differs from the other three, so mixed-up sides show: the width loses 18 + 18 =
    // 36, the height 18 + 14 = 32.
    auto card = FloatingCard::make(content, &server, 360, {18, 18, 14, 18});
    card->setFrame(Rect::make(200, 300, 360, 100));
    int shadow = card->shadowVersion();

    content->height = 120;
    FloatingCard::fitToContent(*card, false); // the bottom edge stays
    // 120 + 32 = 152. The origin stays at 300, so the top edge moves from 400 to 452.
    EXPECT_EQ(card->frame(), Rect::make(200, 300, 360, 152));
    EXPECT_EQ(content->frame(), Rect::make(18, 18, 324, 120));
    // The shadow has to be renewed after a resize. The test asks for a higher version, not for an
    // exact number of renewals.
    EXPECT_GT(card->shadowVersion(), shadow);

    content->height = 40;
    FloatingCard::fitToContent(*card, true); // the top edge (452) stays
    // 40 + 32 = 72, so the origin rises to 380 while the top edge stays at 452.
    EXPECT_EQ(card->frame(), Rect::make(200, 452 - 72, 360, 72));

    // Built by the constructor, without the content that make puts in; fitting must then leave the
    // frame untouched.
    FloatingCard bare(Rect::make(1, 2, 30, 40), 0, &server);
    Rect before = bare.frame();
    FloatingCard::fitToContent(bare, true);
    EXPECT_EQ(bare.frame(), before);
}

TEST(FloatingCard, EscapeRunsItsActionOncePerPress) {
    mw::ui::OffscreenWindowServer server;
    auto card = FloatingCard::make(std::make_shared<Sized>(), &server);
    // The card must be the key window before keys are injected, or the presses below would not
    // reach it.
    card->makeKeyAndOrderFront();
    ASSERT_TRUE(card->isKeyWindow());
    using T = mw::ui::Event::Type;
    namespace K = mw::ui::KeyCode;

    // Without onEscape the panel's own handling: nothing runs, nothing breaks.
    server.injectKey(mw::ui::Event::key(T::keyDown, K::escape));

    int runs = 0;
    card->onEscape = [&] { ++runs; };
    server.injectKey(mw::ui::Event::key(T::keyDown, K::escape));
    server.injectKey(mw::ui::Event::key(T::keyDown, K::escape, "", 0, true)); // held: repeats
    card->cancelOperation();                                                  // and a cancel
    server.injectKey(mw::ui::Event::key(T::keyUp, K::escape));
    // The first key down, its repeat and the cancel all come before the key up, so they count as
    // one press.
    EXPECT_EQ(runs, 1);
    server.injectKey(mw::ui::Event::key(T::keyDown, K::escape)); // the next press
    server.injectKey(mw::ui::Event::key(T::keyUp, K::escape));
    EXPECT_EQ(runs, 2);
    card->cancelOperation(); // the cancel command alone
    card->cancelOperation();
    // With the key released, each cancel counts by itself: 2 + 2 = 4.
    EXPECT_EQ(runs, 4);
    server.injectKey(mw::ui::Event::key(T::keyDown, K::returnKey, "\r"));
    EXPECT_EQ(runs, 4);
}

TEST(FloatingCard, SurfacesFollowLightAndDark) {
    mw::ui::OffscreenWindowServer server;
    // At scale 1 a pixel is one point, and the card's centre lies at (200, 150).
    server.setScreens({{Rect::make(0, 0, 400, 300), Rect::make(0, 0, 400, 300), 1, "s"}});
    auto card = FloatingCard::make(std::make_shared<Sized>(), &server, 200);
    card->setFrame(Rect::make(100, 100, 200, 100));
    card->setHasShadow(false);
    card->setAppearance(mw::ui::Appearance::light);
    card->orderFront();
    auto colourAt = [&](double x, double y) {
        return server.compose({0, 0, 0, 1}).pixelAt({x, y});
    };
    // Mat #F6F4F0 at 0.97 over black.
    EXPECT_NEAR(colourAt(200, 150).r, 0xF6 * 0.97, 1.5);
    EXPECT_EQ(colourAt(100.5, 100.5).r, 0); // the rounded corner is clear
    card->setAppearance(mw::ui::Appearance::dark);
    // The card is already on screen, so the new appearance must reach the next composed picture:
    // 40 × 0.97 = 38.8.
    EXPECT_NEAR(colourAt(200, 150).r, 0x28 * 0.97, 1.5);
    auto panel = std::make_shared<PanelSurface>(Rect::make(0, 0, 10, 10));
    // Called by hand, because this view is in no window that would update its layer.
    panel->updateLayer();
    EXPECT_EQ(panel->layer()->cornerRadius(), 12);
    EXPECT_EQ(panel->layer()->borderWidth(), 0.5);
    EXPECT_TRUE(panel->layer()->masksToBounds());
}

TEST(FloatingCard, HoldsARowSectionAndGrowsWithIt) {
    mwtest::useAppFonts();
    mw::ui::OffscreenWindowServer server;
    std::vector<std::shared_ptr<GroupedRow>> rows;
    for (int i = 0; i < 3; ++i)
        rows.push_back(std::make_shared<GroupedRow>(GroupedRow::Parts{.titleText = "Row"}));
    auto section = std::make_shared<RowSection>(
        std::string("Header"), std::make_shared<RowGroup>(rows, RowGroupPalette::standard));
    auto card = FloatingCard::make(section, &server);
    FloatingCard::fitToContent(*card, true);
    // 272 is the card's 304 less the side padding; the added 32 is the padding above and below.
    double expected = section->fittingSizeForWidth(272).height + 32;
    EXPECT_EQ(card->frame().height(), expected);
    // Three rows of 40 and two separators of 0.5 end at 121.
    EXPECT_EQ(rows[2]->frame().maxY(), 40 * 3 + 1);
}

} // namespace
} // namespace corvex
