/*
 * Checks the layout and look of settings-style rows, the groups that stack them and the sections
 * that put a header above a group. Layout runs in a fixed order: ask for the fitting height at a
 * width, set the frame, lay out the subtree, then read the frames of the parts. The expected
 * numbers follow from a few distances: 14 at the sides, 12 between pieces, at least 8 above and
 * below. The last test draws a group straight onto a surface and reads its pixels.
 */
#include "main/foundation/grouped_rows.h"

#include "main/foundation/theme.h"
#include "platform/ui/canvas.h"
#include "platform/ui/stack.h"
#include "platform/ui/surface.h"
#include "tests/support/ui_fonts.h"

#include <gtest/gtest.h>

namespace corvex {
namespace {

using mw::ui::Rect;
using mw::ui::ViewRef;

// Its frame gives its size, so a tile or control of known measurements can be put in a row.
ViewRef box(double w, double h) {
    return mw::ui::View::make(Rect::make(0, 0, w, h));
}

std::shared_ptr<GroupedRow> row(GroupedRow::Parts p) {
    return std::make_shared<GroupedRow>(std::move(p));
}

// A row laid out at a width; its frame and its pieces' frames.
struct Placed {
    double height;
    Rect text, trailing, tile;
};
// The height has to be asked for first, as a subtitle wraps according to the width. The stacks
// have valid frames just after the layout call.
Placed lay(const std::shared_ptr<GroupedRow> &r, double width) {
    double h = r->fittingSizeForWidth(width).height;
    r->setFrame(Rect::make(0, 0, width, h));
    r->layoutSubtreeIfNeeded();
    return {h, r->textStack()->frame(), r->trailingStack()->frame(),
            r->leadingTile() ? r->leadingTile()->frame() : Rect{}};
}

TEST(GroupedRows, RowFramesFollowTheirRules) {
    mwtest::useAppFonts();
    const std::string longText =
        "A subtitle long enough to wrap over several lines once the row is narrow enough.";
    struct Case {
        const char *what;
        GroupedRow::Parts parts;
        double width;
        // A row is 40 high or its tallest piece plus 8 above and below, whichever is more: 30 + 16
        // = 46, 36 + 16 = 52, while 22 + 16 = 38 stays at 40.
        double height; // 0: only checked as more than 40
        // Text starts at 14, or after a tile and a gap of 12: 14 + 30 + 12 = 56 for the tall tile.
        // Controls end 14 before the right edge; with none, the empty stack sits at 400 - 14 =
        // 386.
        double textX, trailingX;
    } cases[] = {
        {"title only", {.titleText = "Title"}, 400, 40, 14, 386},
        {"tile", {.leadingTile = box(24, 24), .titleText = "Title"}, 400, 40, 14 + 24 + 12, 386},
        {"switch", {.titleText = "T", .trailing = {box(32, 19)}}, 400, 40, 14, 400 - 14 - 32},
        {"two controls",
         {.titleText = "T", .trailing = {box(32, 19), box(60, 22)}},
         400,
         40,
         14,
         400 - 14 - 60 - 12 - 32},
        {"tall control", {.titleText = "T", .trailing = {box(80, 30)}}, 400, 46, 14, 306},
        {"tall tile", {.leadingTile = box(30, 36), .titleText = "T"}, 400, 52, 56, 386},
        {"wrapping subtitle",
         {.titleText = "T", .subtitleText = longText, .trailing = {box(32, 19)}},
         200,
         0,
         14,
         154},
    };
    for (auto &c : cases) {
        auto r = row(c.parts);
        Placed p = lay(r, c.width);
        // How many lines the subtitle takes depends on the font, so the wrapped row just has to
        // exceed the 40 minimum by more than one 14 pt line.
        if (c.height > 0)
            EXPECT_EQ(p.height, c.height) << c.what;
        else
            EXPECT_GT(p.height, 40 + 14) << c.what;
        EXPECT_EQ(p.text.minX(), c.textX) << c.what;
        EXPECT_EQ(p.trailing.minX(), c.trailingX) << c.what;
        // Everything centred, at least 8 from the top and bottom, 12 between text and controls.
        EXPECT_DOUBLE_EQ(p.text.midY(), p.height / 2) << c.what;
        EXPECT_DOUBLE_EQ(p.trailing.midY(), p.height / 2) << c.what;
        EXPECT_GE(p.text.minY(), 8) << c.what;
        EXPECT_LE(p.text.maxY(), p.height - 8) << c.what;
        EXPECT_GE(p.trailing.minY(), 8) << c.what;
        // Where the subtitle wraps, the text may reach 154 - 12 = 142; the tiny allowance covers
        // floating-point error.
        EXPECT_LE(p.text.maxX() + 12, p.trailing.minX() + 1e-9) << c.what;
    }
}

TEST(GroupedRows, LabelsTakeThePalettesLookAndReadyLabelsKeepTheirColour) {
    mwtest::useAppFonts();
    // An empty subtitle makes no label at all, so the stack holds the title alone and no spacing
    // is added for a second line.
    auto r = row({.titleText = "T", .subtitleText = "", .palette = RowGroupPalette::setup});
    EXPECT_EQ(r->subtitleLabel(), nullptr);
    EXPECT_EQ(r->textStack()->arrangedSubviews().size(), 1u);
    EXPECT_EQ(r->titleLabel()->textColour(), Theme::setupText());
    EXPECT_EQ(r->trailingStack()->arrangedSubviews().size(), 0u);

    auto ready = std::make_shared<mw::ui::TextField>("Mine", Fonts::system(20, 700), Theme::bad());
    auto sub = std::make_shared<mw::ui::TextField>("Own words", Fonts::system(20), Theme::bad());
    auto r2 = row({.titleLabel = ready, .subtitleLabel = sub});
    // The row uses the given label itself, not a copy, so a caller can keep changing it through
    // its own pointer.
    EXPECT_EQ(r2->titleLabel(), ready);
    EXPECT_EQ(ready->textColour(), Theme::bad());
    // Just the colour of a ready title is kept; its size 20 and weight 700 give way to the row's
    // 13 and 400.
    EXPECT_EQ(ready->font().size, 13);
    EXPECT_EQ(ready->font().weight, 400);
    EXPECT_EQ(sub->textColour(), Theme::text2()); // restyled in the palette's colour
    EXPECT_EQ(sub->text(), "Own words");
    EXPECT_EQ(sub->font().size, 11);
    EXPECT_EQ(sub->lineHeight(), 14);
    EXPECT_TRUE(sub->wraps());
    // The low resistance lets the subtitle be squeezed, and so wrap, when the row gets narrow.
    EXPECT_EQ(sub->horizontalCompressionResistance(), 250);
    EXPECT_EQ(r2->textStack()->spacing(), 2);
    EXPECT_EQ(r2->trailingStack()->spacing(), 12);
}

TEST(GroupedRows, GroupsStackRowsWithSeparatorsBetween) {
    mwtest::useAppFonts();
    // A group without rows is valid: it has no subviews and takes no height.
    RowGroup empty({}, RowGroupPalette::standard);
    EXPECT_TRUE(empty.subviews().empty());
    EXPECT_EQ(empty.fittingSizeForWidth(300).height, 0);

    RowGroup one({row({.titleText = "A"})}, RowGroupPalette::standard);
    // Separators go between rows, one fewer than the rows, so a single row has none.
    EXPECT_TRUE(one.separators().empty());
    EXPECT_EQ(one.fittingSizeForWidth(300).height, 40);

    auto group = std::make_shared<RowGroup>(
        std::vector{row({.titleText = "A"}), row({.titleText = "B", .trailing = {box(80, 30)}}),
                    row({.titleText = "C"})},
        RowGroupPalette::setup);
    ASSERT_EQ(group->separators().size(), 2u);
    EXPECT_EQ(group->separators()[0]->colour(), Theme::setupSeparator());
    double h = group->fittingSizeForWidth(300).height;
    // The middle row is 30 + 16 = 46 high, which makes 127 in total. Halves are exact in binary,
    // so the sums can be compared for equality.
    EXPECT_EQ(h, 40 + 0.5 + 46 + 0.5 + 40);
    group->setFrame(Rect::make(0, 0, 300, h));
    group->layoutSubtreeIfNeeded();
    // Each piece starts where the one before it ends: 40, 40.5, 86.5, 87. Separators are inset 14
    // on both sides, which leaves 300 - 28 = 272.
    struct Frame {
        const mw::ui::View *view;
        Rect frame;
    } frames[] = {
        {group->rows()[0].get(), Rect::make(0, 0, 300, 40)},
        {group->separators()[0].get(), Rect::make(14, 40, 272, 0.5)},
        {group->rows()[1].get(), Rect::make(0, 40.5, 300, 46)},
        {group->separators()[1].get(), Rect::make(14, 86.5, 272, 0.5)},
        {group->rows()[2].get(), Rect::make(0, 87, 300, 40)},
    };
    for (const Frame &f : frames)
        EXPECT_EQ(f.view->frame(), f.frame) << f.view->name();
}

TEST(GroupedRows, SectionsPlaceTheirHeaderAndGroup) {
    mwtest::useAppFonts();
    auto g =
        std::make_shared<RowGroup>(std::vector{row({.titleText = "A"})}, RowGroupPalette::standard);
    RowSection bare(std::string(""), g);
    // An empty header makes no label and leaves no gap, so the group starts at 0.
    EXPECT_EQ(bare.headerLabel(), nullptr);
    bare.setFrame(Rect::make(0, 0, 300, bare.fittingSizeForWidth(300).height));
    bare.layoutSubtreeIfNeeded();
    EXPECT_EQ(g->frame(), Rect::make(0, 0, 300, 40));

    auto g2 =
        std::make_shared<RowGroup>(std::vector{row({.titleText = "A"})}, RowGroupPalette::setup);
    RowSection headed(std::string("Display"), g2);
    ASSERT_NE(headed.headerLabel(), nullptr);
    EXPECT_EQ(headed.headerLabel()->textColour(), Theme::text1());
    EXPECT_EQ(headed.headerLabel()->font().weight, 600);
    // Measured, not written as a number, because the header's height depends on the font.
    double hh = headed.headerLabel()->fittingSize().height;
    headed.setFrame(Rect::make(0, 0, 300, headed.fittingSizeForWidth(300).height));
    headed.layoutSubtreeIfNeeded();
    // The header is set in by 2 while the group below takes the full width.
    EXPECT_EQ(headed.headerLabel()->frame().origin, (mw::ui::Point{2, 0}));
    // The gap of 6 is there just when there is a header.
    EXPECT_EQ(g2->frame(), Rect::make(0, hh + 6, 300, 40));
    EXPECT_EQ(headed.frame().height(), hh + 6 + 40);
}

TEST(GroupedRows, GroupDrawsItsRoundedFillAndOutline) {
    mwtest::useAppFonts();
    // Empty titles keep text out of the sampled pixels; the rows still have their minimum height
    // of 40.
    auto g = std::make_shared<RowGroup>(std::vector{row({.titleText = ""}), row({.titleText = ""})},
                                        RowGroupPalette::standard);
    g->setFrame(Rect::make(0, 0, 100, g->fittingSizeForWidth(100).height));
    g->setAppearance(mw::ui::Appearance::dark);
    g->layoutSubtreeIfNeeded();
    // Two rows and a separator need 80.5, rounded up to 81 pixel rows at scale 1.
    mw::ui::Surface s(100, 81, 1);
    mw::ui::Canvas c(s);
    // Draws the group and its subviews without a window, which is why the appearance was set on
    // the group and the layout run by hand.
    g->display(c);
    mw::ui::Colour group = Theme::group()->resolve(mw::ui::Appearance::dark);
    mw::ui::Pixel mid = s.pixel(50, 20);
    EXPECT_NEAR(mid.r, group.r * 255, 1);
    EXPECT_EQ(s.pixel(0, 0).a, 0);       // the rounded corner
    // The separator covers 40 … 40.5, half of this pixel row, so the test asks for lighter than
    // the fill and not for an exact colour.
    EXPECT_GT(s.pixel(50, 40).r, mid.r); // the separator's light hairline in dark
    EXPECT_EQ(s.pixel(5, 40), mid);      // which stops 14 in
}

} // namespace
} // namespace corvex
