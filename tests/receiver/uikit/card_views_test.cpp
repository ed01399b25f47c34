/*
 * Checks the set-up card's building blocks: the floating panel and its layout, the shadowed
 * backdrop, the tick badge, the texts, the buttons, the pill and the row. Layout and text tests
 * call the kit's functions and compare numbers, most of them design sizes multiplied by a scale k.
 * Drawing tests put a view in a Stage window, read pixels back and compare them with named colours
 * resolved for the same appearance. The resources folder is shared by the whole process, so a test
 * that needs a known set of colours keeps a Resources object alive while it looks them up and
 * draws.
 */
#include "receiver/uikit/card_views.h"

#include "platform/ui/resources.h"
#include "receiver/base/lang.h"
#include "receiver/uikit/palette.h"
#include "tests/receiver/uikit/stage.h"
#include "tests/support/ui_fonts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using mw::ui::Appearance;
using mw::ui::Colour;
using mw::ui::Rect;
using uikittest::near;
using uikittest::px;
using uikittest::Stage;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The bundle's colours, or a folder without them, for the life of the object.
struct Resources {
    // A folder that does not exist makes the colour lookups come up empty, which is how the
    // fallback colours are reached. The destructor clears the setting again, so the choice does
    // not leak into later tests.
    explicit Resources(bool bundled) {
        mw::ui::setAppResourcesFolder(bundled ? MW_SOURCE_DIR "/resources/receiver/Resources"
                                              : "/nonexistent-card-resources");
        mwtest::useAppFonts();
    }
    ~Resources() { mw::ui::setAppResourcesFolder(std::nullopt); }
};

// The lookup's result is dereferenced, so the name must be one the kit knows.
Colour card(const char *name, Appearance a) {
    return mw_card_named_colour(name)->resolve(a);
}

void expectRect(const Rect &got, const Rect &want) {
    EXPECT_DOUBLE_EQ(got.minX(), want.minX());
    EXPECT_DOUBLE_EQ(got.minY(), want.minY());
    EXPECT_DOUBLE_EQ(got.width(), want.width());
    EXPECT_DOUBLE_EQ(got.height(), want.height());
}

TEST(CardPanel, SetUpFloatsOverEverythingWithoutAShadowOfItsOwn) {
    mw::ui::Window panel(Rect::make(0, 0, 400, 300), mw::ui::StyleMask::borderless, nullptr);
    mw_card_panel_setup(panel);
    EXPECT_EQ(panel.level(), 101);
    EXPECT_FALSE(panel.isOpaque());
    // The window itself paints nothing: the backdrop view draws both the card and its shadow, and
    // a background here would fill the clear margin around them.
    EXPECT_EQ(panel.backgroundColour().a, 0);
    EXPECT_FALSE(panel.hasShadow());
    EXPECT_FALSE(panel.hidesOnDeactivate());
    EXPECT_FALSE(panel.isReleasedWhenClosed());
    EXPECT_EQ(panel.animationBehavior(), 2);
    EXPECT_EQ(panel.collectionBehavior(), mw::ui::CollectionBehavior::canJoinAllSpaces |
                                              mw::ui::CollectionBehavior::fullScreenAuxiliary);
}

// The panel is the card plus 64 on each side, centred in the area: 400 + 128 = 528 wide, at (1920
// - 528) / 2 = 696. In the second case x is 1920 + (1280 - 529) / 2 = 2295.5, rounded down to
// 2295, and y is -5 + 185.5 = 180.5, giving 180. That case has k 1.5 and still adds 128, so the
// margin does not scale.
TEST(CardPanel, LayoutCentresPanelWithItsMarginAndRoundsDown) {
    const struct {
        double w, h, k;
        Rect area;
        Rect panel;
    } cases[] = {
        {400, 300, 1, Rect::make(0, 0, 1920, 1080), Rect::make(696, 326, 528, 428)},
        // Origin rounded down, on a screen that does not start at 0.
        {401, 301, 1.5, Rect::make(1920, -5, 1280, 800), Rect::make(2295, 180, 529, 429)},
        // A size that is not finite counts as 0.
        {kNaN, 300, 1, Rect::make(0, 0, 1920, 1080), Rect::make(896, 326, 128, 428)},
    };
    for (const auto &c : cases) {
        mw::ui::Window panel(Rect::make(0, 0, 10, 10), mw::ui::StyleMask::borderless, nullptr);
        SetupCardBackdrop backdrop;
        SetupCardFlipped content;
        mw_card_layout(panel, backdrop, content, c.w, c.h, c.k, c.area);
        expectRect(panel.frame(), c.panel);
        expectRect(backdrop.frame(), Rect::make(0, 0, c.panel.width(), c.panel.height()));
        // Backdrop and content share this rectangle; if they drifted apart, the controls would no
        // longer sit on the painted paper.
        Rect cardRect = Rect::make(64, 64, c.panel.width() - 128, c.panel.height() - 128);
        expectRect(backdrop.cardRect(), cardRect);
        expectRect(content.frame(), cardRect);
        EXPECT_EQ(backdrop.k(), c.k);
        EXPECT_TRUE(backdrop.needsDisplay());
    }
}

// The card spans 64 to 264 each way, and Stage points count from the top. The samples at 274 and
// 54 are both 10 away from an edge, so a difference between them comes from the shadow's downward
// shift and not from distance.
TEST(CardBackdrop, DrawsPaperEdgeAndAShadowMostlyBelowWithOrWithoutColours) {
    for (bool bundled : {true, false}) {
        Resources res(bundled);
        auto backdrop = std::make_shared<SetupCardBackdrop>();
        backdrop->setFrame(Rect::make(0, 0, 328, 328));
        backdrop->setCardRect(Rect::make(64, 64, 200, 200));
        Stage stage(backdrop, Appearance::light, {328, 328});
        // Without colours the paper is the translucent label colour over its own shadow.
        if (bundled)
            EXPECT_TRUE(near(stage.at(164, 164), px(card("mvPaperCard", Appearance::light))));
        else
            EXPECT_GT(stage.at(164, 164).a, std::lround(0.85 * 255));
        // Below the card the shadow shows, above it hardly.
        int below = stage.at(164, 274).a, above = stage.at(164, 54).a;
        EXPECT_GT(below, 20) << bundled;
        EXPECT_GT(below, 2 * above) << bundled;
        // Far out, the margin stays clear.
        EXPECT_EQ(stage.at(2, 2).a, 0) << bundled;
    }
}

TEST(CardBadge, TickUsesTheDesignUnitWhenKIsNotAbove0) {
    Resources res(true);
    // A k of 0, below 0 or NaN must give the same tick as 1. NaN fails every comparison, so a test
    // for k <= 0 would let it through.
    for (double k : {1.0, 0.0, -2.0, kNaN}) {
        auto badge = std::make_shared<SetupCardBadge>();
        badge->setFrame(Rect::make(0, 0, 24, 24));
        badge->setK(k);
        auto p = badge->tickPoints();
        EXPECT_DOUBLE_EQ(p[0].x, 12 - 6.0) << k;
        EXPECT_DOUBLE_EQ(p[0].y, 12 - 0.4) << k;
        EXPECT_DOUBLE_EQ(p[1].x, 12 - 2.0) << k;
        EXPECT_DOUBLE_EQ(p[1].y, 12 - 4.4) << k;
        EXPECT_DOUBLE_EQ(p[2].x, 12 + 6.0) << k;
        EXPECT_DOUBLE_EQ(p[2].y, 12 + 4.4) << k;
        Stage stage(badge, Appearance::light, {24, 24});
        Colour ok = card("mvOK", Appearance::light);
        // The tick's corner (y up in the badge, so 24 − 7.6 from the top) in full colour; the
        // circle elsewhere tinted.
        EXPECT_TRUE(near(stage.at(10, 24 - 7.6), px(ok), 3)) << k;
        // Nine units above the centre, clear of the tick, so only the tint shows: 0.12 of 255 is
        // 31 after rounding.
        mw::ui::Pixel tint = stage.at(12, 3);
        EXPECT_NEAR(tint.a, std::lround(0.12 * 255), 3) << k;
    }
}

TEST(CardText, MissingKeyGivesTheFallbackNeverTheTablesMark) {
    const char *key = "receiver.card.no_such_text";
    // Makes sure that the table has no such key and answers with its "[[" mark; otherwise the
    // fallback below would prove nothing.
    ASSERT_EQ(std::string(mw_lang_tr(key)).rfind("[[", 0), 0u);
    EXPECT_EQ(mw_card_text(key, "Fallback"), "Fallback");
    EXPECT_EQ(mw_card_text(nullptr, "Fallback"), "Fallback");
}

TEST(CardText, TitleAndBodyLooksAndLabelHeight) {
    Resources res(true);
    MwCardText title = mw_card_title_text("Pair", 1.5);
    EXPECT_EQ(title.font.size, 24);
    EXPECT_EQ(title.font.weight, mw::ui::FontWeight::bold);
    EXPECT_EQ(title.colour->name(), "mvText1");
    EXPECT_EQ(title.lineHeight, 30);
    EXPECT_FALSE(title.kern.has_value());
    MwCardText body = mw_card_body_text("Code", 2);
    EXPECT_EQ(body.font.size, 25);
    EXPECT_EQ(body.colour->name(), "mvText2");
    EXPECT_EQ(body.lineHeight, 34);
    ASSERT_TRUE(body.kern.has_value());
    EXPECT_EQ(*body.kern, 0);
    EXPECT_EQ(body.alignment, mw::ui::TextAlignment::centre);

    auto label = mw_card_label(mw_card_title_text("One\nTwo", 1));
    // Two lines of 20 make 40. An empty text takes no height at all, not one line of 17.
    EXPECT_EQ(mw_card_label_height(*label, 300), 40);
    auto empty = mw_card_label(mw_card_body_text("", 1));
    EXPECT_EQ(mw_card_label_height(*empty, 300), 0);
}

TEST(CardButton, KeyboardActivationOnlyWhenEnabledAndWithoutThePressedLook) {
    Resources res(true);
    for (bool enabled : {true, false}) {
        auto button = std::make_shared<SetupCardButton>();
        button->setFrame(Rect::make(0, 0, 80, 28));
        button->setTitle("OK");
        int sent = 0;
        bool highlightedWhenSent = false;
        button->setAction([&](mw::ui::Control &c) {
            ++sent;
            // Read inside the action, the moment at which a pressed look would show.
            highlightedWhenSent = c.isHighlighted();
        });
        button->setEnabled(enabled);
        button->performClick();
        EXPECT_EQ(sent, enabled ? 1 : 0);
        EXPECT_FALSE(highlightedWhenSent);
        EXPECT_TRUE(button->acceptsFirstMouse());
        // Disabled or not, it draws in its normal colours.
        Stage stage(button, Appearance::light, {80, 28});
        EXPECT_TRUE(near(stage.at(6, 14), px(card("mvAccent", Appearance::light)))) << enabled;
    }
}

TEST(CardButton, SecondaryAndFittingWidths) {
    Resources res(true);
    SetupCardButton b;
    b.setK(2);
    // Without a title only the side padding is left, 28 per unit of k. With a title the width is
    // rounded up to a whole number, so the text is not cut.
    EXPECT_EQ(b.fittingWidth(), 56);
    b.setTitle("Cancel");
    EXPECT_GT(b.fittingWidth(), 56);
    EXPECT_EQ(b.fittingWidth(), std::ceil(b.fittingWidth()));
    EXPECT_EQ(b.textColour()->name(), "mvOnAccent");
    b.setSecondary(true);
    EXPECT_EQ(b.textColour()->name(), "mvText1");
    EXPECT_EQ(b.font().size, 26);
    SetupCardPill pill;
    EXPECT_EQ(pill.fittingWidth(), 16);
    pill.setK(kNaN);
    // Unlike the badge's tick, which falls back to a unit of 1, the pill's width becomes 0 when k
    // is NaN.
    EXPECT_EQ(pill.fittingWidth(), 0);
    pill.setK(1);
    pill.setTitle("Allowed");
    EXPECT_EQ(pill.accessibilityLabel(), "Allowed");
    EXPECT_EQ(pill.accessibilityRole(), "AXStaticText");
    EXPECT_EQ(pill.textColour()->name(), "mvText2");
    pill.setAllowed(true);
    EXPECT_EQ(pill.textColour()->name(), "mvOK");
}

TEST(CardViews, AnAppearanceChangeRedrawsTheSameViewsInTheNewColours) {
    Resources res(true);
    auto row = std::make_shared<SetupCardRow>();
    row->setFrame(Rect::make(0, 0, 120, 40));
    auto pill = std::make_shared<SetupCardPill>();
    pill->setFrame(Rect::make(60, 10, 50, 20));
    row->addSubview(pill);
    Stage stage(row, Appearance::light, {120, 40});
    // Going back to light at the end shows that no colour stays behind from an earlier appearance.
    // The point (62, 20) is just inside the pill's left end, at half its height.
    for (Appearance a : {Appearance::light, Appearance::dark, Appearance::light}) {
        stage.window.setAppearance(a);
        EXPECT_TRUE(near(stage.at(20, 20), px(card("mvPaper", a))));
        EXPECT_NE(stage.at(62, 20), stage.at(20, 20));
    }
    EXPECT_EQ(stage.view.get(), row.get());
    EXPECT_EQ(row->subviews().front().get(), pill.get());
}

TEST(CardViews, ALabelResolvesItsColourWhenItDraws) {
    Resources res(true);
    // Full blocks have ink all over their advance.
    auto label = mw_card_label(mw_card_title_text("\u2588\u2588\u2588", 1));
    label->setFrame(Rect::make(0, 0, 100, 20));
    Stage stage(label, Appearance::light, {100, 20});
    for (Appearance a : {Appearance::light, Appearance::dark}) {
        stage.window.setAppearance(a);
        EXPECT_TRUE(near(stage.at(50, 10), px(card("mvText1", a)), 3));
    }
}

} // namespace
