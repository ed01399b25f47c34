/*
 * Checks how the preference rows, hint rows, groups, section headers and footnotes measure and
 * place themselves, and how some of them look once drawn. Measuring needs a width first, so the
 * tests give a view a frame with a throwaway height, read its intrinsic height, frame it again
 * with that height and then lay it out. The fixedLines measure replaces real text measuring in the
 * layout cases, which lets them state exact rectangles. Cases that judge colours or corners put
 * the view on a Stage and read pixels back in points. The last tests feed in sizes that are not
 * finite and keep a text view beyond the life of its row.
 */
#include "receiver/uikit/rows.h"

#include "receiver/uikit/controls.h"
#include "receiver/uikit/palette.h"
#include "receiver/uikit/prefs_views.h"
#include "tests/receiver/uikit/stage.h"
#include "tests/support/ui_fonts.h"

#include <gtest/gtest.h>

namespace {

using mw::ui::Appearance;
using mw::ui::Colour;
using mw::ui::Rect;
using mw::ui::Size;
using mw::ui::ViewRef;
using uikittest::fixedLines;
using uikittest::near;
using uikittest::px;
using uikittest::Stage;

// A plain view of a stated size (its intrinsic size, or only a frame).
struct Box : mw::ui::View {
    // Handed back unaltered as the intrinsic size, so a test can state -1, NaN or infinity and see
    // how the container copes.
    Size stated;
    // The frame size is separate from the stated size. That lets a box state no usable width and
    // still have bounds for a row to fall back on.
    Box(Size s, Size frame = {}) : View(Rect{{0, 0}, frame}, "box"), stated(s) {}
    Size intrinsicContentSize() const override { return stated; }
};

// Builds a row that is already laid out at its natural height, so the caller can compare frames
// straight away.
std::shared_ptr<MVRowView> row(std::string title, std::string subtitle, ViewRef leading,
                               std::vector<ViewRef> trailing, double width) {
    auto r = std::make_shared<MVRowView>(std::move(title), std::move(subtitle), std::move(leading),
                                         std::move(trailing));
    // Must come before the first intrinsicContentSize, or the height would be worked out with a
    // different measure from the one the expected numbers assume.
    r->setMeasure(fixedLines);
    // Only the width matters here. The height of 10 is a placeholder that the next line replaces
    // with the height measured at this width.
    r->setFrame(Rect::make(0, 0, width, 10));
    r->setFrame(Rect::make(0, 0, width, r->intrinsicContentSize().height));
    r->layout();
    return r;
}

// Each row is built and laid out while the table is being filled, so the loop below only compares.
// The side insets are 14, the gap between neighbours is 12, and 8 is kept above and below the
// tallest part, with 40 as the least height. In the two trailing case the switch starts at 300 −
// 14 − 32 = 254, the box at 254 − 12 − 60 = 182, and the title is left with 182 − 12 − 14 = 156.
TEST(MVRowView, LayoutTable) {
    // Makes a new switch on each call, because a view can sit in only one row at a time.
    auto sw = [] { return std::make_shared<MVSwitch>(); };
    const struct {
        const char *what;
        std::shared_ptr<MVRowView> row;
        double height;
        Rect title;
        std::optional<Rect> subtitle;
        std::optional<Rect> firstTrailing;
    } cases[] = {
        // One switch, one line of title: the switch at 300 − 14 − 32, the text 228 wide.
        {"switch", row("Keep awake", "", nullptr, {sw()}, 300), 40, Rect::make(14, 12, 228, 16),
         std::nullopt, Rect::make(254, 11, 32, 19)},
        // Three lines of title: 3 × 16 + 16, centred.
        {"three lines", row("a\nb\nc", "", nullptr, {sw()}, 300), 64, Rect::make(14, 8, 228, 48),
         std::nullopt, Rect::make(254, 23, 32, 19)},
        // Title and subtitle: the title at 8, the subtitle 2 below it.
        {"subtitle", row("Title", "one\ntwo", nullptr, {}, 300), 16 + 2 + 28 + 16,
         Rect::make(14, 8, 272, 16), Rect::make(14, 26, 272, 28), std::nullopt},
        // A leading view: 28 × 28 when it states no width; the text after it and 12 more.
        {"leading", row("T", "", std::make_shared<Box>(Size{-1, -1}), {}, 300), 44,
         Rect::make(54, 14, 232, 16), std::nullopt, std::nullopt},
        // A trailing view stating no width is laid out at its bounds size.
        {"bounds-sized trailing",
         row("T", "", nullptr, {std::make_shared<Box>(Size{0, 0}, Size{50, 30})}, 300), 46,
         Rect::make(14, 15, 210, 16), std::nullopt, Rect::make(236, 8, 50, 30)},
        // Two trailing views, 12 apart, the last at the right inset.
        {"two trailing", row("T", "", nullptr, {std::make_shared<Box>(Size{60, 22}), sw()}, 300),
         40, Rect::make(14, 12, 156, 16), std::nullopt, Rect::make(182, 9, 60, 22)},
    };
    // Vertical centring rounds halves up: a 19 high switch in a 40 high row has 10.5 above it and
    // is expected at 11, and in the 64 high row 22.5 becomes 23.
    for (const auto &c : cases) {
        EXPECT_EQ(c.row->frame().height(), c.height) << c.what;
        EXPECT_EQ(c.row->titleField()->frame(), c.title) << c.what;
        if (c.subtitle) {
            ASSERT_TRUE(c.row->subtitleField()) << c.what;
            EXPECT_EQ(c.row->subtitleField()->frame(), *c.subtitle) << c.what;
        } else {
            // An empty subtitle must leave no field at all, not an empty or hidden one.
            EXPECT_EQ(c.row->subtitleField(), nullptr) << c.what;
        }
        // Checked only where the case states a rectangle, since front() on a row without trailing
        // views would be undefined.
        if (c.firstTrailing) {
            EXPECT_EQ(c.row->trailingViews().front()->frame(), *c.firstTrailing) << c.what;
        }
    }
}

// No layout call follows setTagView, so the title and tag frames must be up to date as soon as it
// returns. The row is 200 wide, which leaves 200 − 14 − 14 = 172 for the title column before the
// tag takes its share.
TEST(MVRowView, TagFollowsAShortTitleAndStopsAtTheColumn) {
    mwtest::useAppFonts();
    const struct {
        const char *title;
        double oneLine; // the measure's one-line width, 7 a character
    } cases[] = {
        {"Short", 5 * 7},                                     // the tag follows the title
        {"A title far too long for its column of text", 301}, // it stops at the title column
    };
    for (const auto &c : cases) {
        auto tag = std::make_shared<MVTag>();
        auto r = std::make_shared<MVRowView>(c.title, "", nullptr, std::vector<ViewRef>{});
        r->setMeasure(fixedLines);
        r->setFrame(Rect::make(0, 0, 200, 40));
        r->setTagView(tag);
        Size t = tag->intrinsicContentSize();
        // The title column gives up the tag's width and 6.
        EXPECT_EQ(r->titleField()->frame().width(), 172 - t.width - 6) << c.title;
        // The tag starts 6 after the shorter of the text and its column. For "Short" that is 14 +
        // 35 + 6 = 55, as long as the column is at least 35 wide. For the long title the column
        // wins, and the tag's right edge comes to 14 + 172 = 186, exactly the right inset.
        double x = 14 + std::min(172 - t.width - 6, c.oneLine) + 6;
        Rect title = r->titleField()->frame();
        // The tag is centred on the 16 high title line and then raised by 1. The rounding is done
        // on the offset within the line, before the title's own top is added.
        EXPECT_EQ(tag->frame(), Rect::make(x, std::round((16 - t.height) / 2) + title.minY() - 1,
                                           t.width, t.height))
            << c.title;
        EXPECT_EQ(tag->superview(), r.get());
        auto other = std::make_shared<MVTag>("x");
        // Setting a second tag must take the first one out of the row, otherwise both would stay
        // on screen.
        r->setTagView(other);
        EXPECT_EQ(tag->superview(), nullptr);
    }
}

// The row hands its title to a switch as its accessibility label when it is constructed. A label
// set beforehand must survive, which is why "Own" is given before the row exists.
TEST(MVRowView, SwitchTakesTheRowsTitleUnlessLabelled) {
    auto plain = std::make_shared<MVSwitch>();
    auto labelled = std::make_shared<MVSwitch>();
    labelled->setAccessibilityLabelString("Own");
    MVRowView r("Wake the Mac", "", nullptr, {plain, labelled});
    EXPECT_EQ(plain->accessibilityLabel(), "Wake the Mac");
    EXPECT_EQ(labelled->accessibilityLabel(), "Own");
}

// The result is the line count times the line height passed last: two lines of 16 give 32 and
// three of 14 give 42. Empty text still takes one line, and a negative or NaN width must not upset
// the result.
TEST(MVRowView, HeightForTextIsWholeLines) {
    MVRowView r("", "", nullptr, {});
    r.setMeasure(fixedLines);
    EXPECT_EQ(r.heightForText("", MVRowView::titleFont(), 100, 16), 16);
    EXPECT_EQ(r.heightForText("a\nb", MVRowView::titleFont(), -5, 16), 32);
    EXPECT_EQ(r.heightForText("a\nb\nc", MVRowView::subtitleFont(), NAN, 14), 42);
}

// Unlike the row helper, this one sets no frame, so a test that needs a height has to give the
// hint a width first.
std::shared_ptr<MVHintRow> hint(std::string lead, std::string body, ViewRef button = nullptr) {
    auto h = std::make_shared<MVHintRow>(std::move(lead), std::move(body), std::move(button));
    h->setMeasure(fixedLines);
    return h;
}

// The join adds a space only when neither side brings one, and none when either part is empty. The
// plain message and the attributed text must agree, because the first is what the cases spell out
// and the second carries the styling.
TEST(MVHintRow, OneSpaceBetweenSentenceAndBody) {
    const struct {
        const char *lead, *body, *message;
    } cases[] = {
        {"Not paired.", "Pair the Mac first.", "Not paired. Pair the Mac first."},
        {"Not paired. ", "Pair it.", "Not paired. Pair it."},
        {"Not paired.", " Pair it.", "Not paired. Pair it."},
        {"", "Pair it.", "Pair it."},
        {"Not paired.", "", "Not paired."},
        {"", "", ""},
    };
    for (const auto &c : cases) {
        auto h = hint(c.lead, c.body);
        EXPECT_EQ(h->message(), c.message) << c.lead << "|" << c.body;
        EXPECT_EQ(h->attributedMessage().text, c.message);
    }
    // The lead sentence is semibold in the first text colour, the rest in the second.
    mw::ui::ScopedDrawingAppearance dark(Appearance::dark);
    // The first letter takes two bytes in UTF-8 but one text unit, so the range of 9 below shows
    // that the run is counted in units and not in bytes, which would give 10.
    auto text = hint("Ünpaired.", "Body")->attributedMessage();
    // One run is enough: it covers the lead sentence, while the body takes the base colour of the
    // whole text.
    ASSERT_EQ(text.runs.size(), 1u);
    EXPECT_EQ(text.runs[0].range, (mw::ui::TextRange{0, 9}));
    EXPECT_EQ(text.runs[0].attributes.weight, mw::ui::FontWeight::semibold);
    EXPECT_EQ(text.runs[0].attributes.colour, mw_ui_colour_dark(MW_UI_TEXT1));
    EXPECT_EQ(text.colour, mw_ui_colour_dark(MW_UI_TEXT2));
}

// A hint row keeps 10 above and below and 14 at the sides. With a 70 wide button in 400, the
// button starts at 400 − 14 − 70 = 316, and the text gets 316 − 12 − 14 = 290.
TEST(MVHintRow, MeasuresAndLaysOut) {
    auto button = std::make_shared<Box>(Size{70, 22});
    auto h = hint("Lead.", "one\ntwo", button);
    h->setFrame(Rect::make(0, 0, 400, 10));
    EXPECT_EQ(h->intrinsicContentSize().height, 32 + 20);
    h->setFrame(Rect::make(0, 0, 400, 52));
    h->layout();
    EXPECT_EQ(button->frame(), Rect::make(316, 15, 70, 22));
    EXPECT_EQ(h->textView()->frame(), Rect::make(14, 10, 290, 32));
    // Here the button is the taller part: its 30 plus 20 gives 50, where one line of text would
    // need only 36.
    auto tall = hint("", "x", std::make_shared<Box>(Size{40, 30}));
    tall->setFrame(Rect::make(0, 0, 200, 10));
    EXPECT_EQ(tall->intrinsicContentSize().height, 50);
}

TEST(MVGroupView, ThreeRowsAddUpWithTwoSeparatorsAndOnlyTheLastHintIsRounded) {
    mwtest::useAppFonts();
    auto first = hint("A.", "b");
    // The width of 10 is deliberately not the final one: the group must stretch the row to its own
    // 320.
    auto middle = row("Title", "", nullptr, {std::make_shared<MVSwitch>()}, 10);
    auto last = hint("C.", "d\ne");
    auto group = std::make_shared<MVGroupView>(std::vector<ViewRef>{first, middle, last});
    group->setFrame(Rect::make(0, 0, 320, 10));
    double h = group->intrinsicContentSize().height;
    EXPECT_EQ(h, 36 + 40 + 52 + 1.0);
    group->setFrame(Rect::make(0, 0, 320, h));
    group->layout();
    EXPECT_EQ(first->frame(), Rect::make(0, 0, 320, 36));
    EXPECT_EQ(middle->frame(), Rect::make(0, 36.5, 320, 40));
    EXPECT_EQ(last->frame(), Rect::make(0, 77, 320, 52));
    EXPECT_FALSE(first->isLastRow());
    EXPECT_TRUE(last->isLastRow());

    // Drawn: the last hint row's bottom corners show the rounding, the first's do not; the
    // separators are the flattened hairline, inset 14.
    Stage s(group, Appearance::light, {320, h});
    Colour amber = mw_ui_colour_light(MW_UI_AMBER_FILL);
    Colour white = mw_ui_colour_light(MW_UI_GROUP);
    // The amber fill is blended over the group colour by its alpha, giving the opaque colour a
    // pixel of the hint row should show.
    Colour overWhite{amber.r * amber.a + white.r * (1 - amber.a),
                     amber.g * amber.a + white.g * (1 - amber.a),
                     amber.b * amber.a + white.b * (1 - amber.a), 1};
    EXPECT_TRUE(near(s.at(1, 35.5), px(overWhite))) << "first hint row, bottom left";
    EXPECT_TRUE(near(s.at(160, 128), px(overWhite))) << "last hint row, bottom middle";
    // Low alpha here means the fill is clipped by the rounded corner. A square corner would show
    // the same opaque colour as the bottom middle.
    EXPECT_LT(s.at(1, 128.5).a, 40) << "last hint row, bottom left corner";
    EXPECT_LT(s.at(319, 128.5).a, 40) << "last hint row, bottom right corner";
    Colour line = mw_flatten_over_group_in(mw_ui_colour_light(MW_UI_SEPARATOR), Appearance::light);
    // The separators cover 36 to 36.5 and 76.5 to 77, so 36.25 and 76.75 fall in the middle of
    // each.
    EXPECT_TRUE(near(s.at(100, 36.25), px(line))) << "separator under the first row";
    EXPECT_TRUE(near(s.at(100, 76.75), px(line))) << "separator under the middle row";
    EXPECT_TRUE(near(s.at(7, 76.75), px(white))) << "separator inset";
    EXPECT_TRUE(near(s.at(313, 76.75), px(white))) << "separator inset";

    // Replacing the rows moves the old ones out; the new last hint row takes the rounding.
    group->setRows({last, first});
    EXPECT_EQ(middle->superview(), nullptr);
    group->layout();
    // The flag is worked out anew for the new order: the row that was first is now last and gains
    // the rounding, and the other loses it.
    EXPECT_TRUE(first->isLastRow());
    EXPECT_FALSE(last->isLastRow());
    // A null row is ignored, so the count stays at two.
    group->addRow(nullptr);
    EXPECT_EQ(group->rows().size(), 2u);
}

// With no rows the measured height is 0, so the test sets a height of 40 itself to give the
// background something to fill.
TEST(MVGroupView, EmptyGroupMeasuresZeroAndDrawsItsBackground) {
    for (Appearance a : {Appearance::light, Appearance::dark}) {
        auto group = std::make_shared<MVGroupView>();
        group->setFrame(Rect::make(0, 0, 100, 10));
        EXPECT_EQ(group->intrinsicContentSize().height, 0);
        group->setFrame(Rect::make(0, 0, 100, 40));
        Stage s(group, a, {100, 40});
        EXPECT_TRUE(near(s.at(50, 20), px(mw_ui_colour_resolve(MW_UI_GROUP, a))));
        EXPECT_EQ(s.at(0.5, 0.5).a, 0); // the radius-10 corner
        // The border: the separator colour over the group colour.
        Colour sep = mw_ui_colour_resolve(MW_UI_SEPARATOR, a);
        EXPECT_TRUE(near(s.at(50, 0.25), px(mw_flatten_over_group_in(sep, a)), 3));
    }
}

TEST(HeaderAndFootnote, SizesAndInk) {
    mwtest::useAppFonts();
    MVSectionHeader header("Display");
    MVFootnote note("Shown on the Mac.");
    EXPECT_EQ(header.intrinsicContentSize().height, 18);
    EXPECT_EQ(note.intrinsicContentSize().height, 16);
    // A negative width means that the view states none, the same convention as the -1 in the box
    // sizes above.
    EXPECT_LT(header.intrinsicContentSize().width, 0);
    // A footnote longer than its line is cut at 16 pt: nothing below.
    auto cut = std::make_shared<MVFootnote>("one two three four five six seven eight nine ten");
    cut->setFrame(Rect::make(0, 0, 60, 40));
    Stage s(cut, Appearance::light, {60, 40});
    bool inked = false;
    // Looks for ink inside the first 16 points, so that the emptiness check below cannot pass
    // merely because the footnote drew nothing.
    for (double y = 0.25; y < 16; y += 0.5)
        for (double x = 2; x < 58 && !inked; x += 0.5)
            inked = s.at(x, y).a > 0;
    EXPECT_TRUE(inked);
    // A fatal assertion ends the test at the first inked pixel instead of reporting every one of
    // them.
    for (double y = 16.25; y < 40; y += 0.5)
        for (double x = 0.25; x < 60; x += 0.5)
            ASSERT_EQ(s.at(x, y).a, 0) << x << "," << y;
}

} // namespace

namespace {

// Sizes that are not finite count as 0, so no NaN reaches a frame.
TEST(KitLayout, NonFiniteSizesCountAsZero) {
    // Neither side is usable and the box has no frame of its own, so it must end up 0 by 0 and add
    // nothing to the row's height. The 46 comes from the other box: 30 + 16.
    auto wild = std::make_shared<Box>(Size{INFINITY, NAN});
    // The stated height of 5 is finite but is not used: without a usable width the whole bounds
    // size, 50 by 30, is taken.
    auto nanWide = std::make_shared<Box>(Size{NAN, 5}, Size{50, 30});
    auto r = row("T", "", nullptr, {wild, nanWide}, 300);
    EXPECT_EQ(r->frame().height(), 46);
    EXPECT_EQ(wild->frame().width(), 0);
    EXPECT_EQ(wild->frame().height(), 0);
    EXPECT_EQ(nanWide->frame().size, (Size{50, 30})); // no stated width: its bounds size
    // Goes over the title field as well as the two boxes, since one NaN width could spread to
    // whatever is placed beside it.
    for (const ViewRef &v : r->subviews()) {
        Rect f = v->frame();
        EXPECT_TRUE(std::isfinite(f.minX()) && std::isfinite(f.minY()) &&
                    std::isfinite(f.width()) && std::isfinite(f.height()));
    }
    // A row stating a height that is not a number is stacked 40 high.
    auto odd = std::make_shared<Box>(Size{-1, NAN});
    MVGroupView group({odd});
    group.setFrame(Rect::make(0, 0, 200, 10));
    EXPECT_EQ(group.intrinsicContentSize().height, 40);
    // A pane item likewise takes its fitting height; a gap that is not finite adds nothing.
    auto tall = std::make_shared<Box>(Size{-1, INFINITY});
    PrefsPane pane;
    pane.setItems({tall});
    pane.setGaps({INFINITY});
    // The total must stay finite although both the item's height and the gap are infinite, and the
    // item still starts 20 from the top.
    double h = pane.arrange();
    EXPECT_TRUE(std::isfinite(h));
    EXPECT_EQ(tall->frame().minY(), 20);
}

} // namespace

namespace {

// The text view is held here by its own reference while the row goes out of scope. Framing and
// drawing it afterwards must not reach back into the row that made it.
TEST(MVHintRow, ItsTextViewOutlivesTheRowSafely) {
    ViewRef text;
    {
        auto h = hint("Lead.", "Body");
        text = h->textView();
        // Detached while the row still exists, so that the view can be given to another stage
        // afterwards.
        text->removeFromSuperview();
    }
    text->setFrame(Rect::make(0, 0, 100, 20));
    Stage s(text, Appearance::light, {100, 20});
    // Drawn without its row, the view leaves this point, which lies inside its frame, transparent.
    EXPECT_EQ(s.at(10, 10).a, 0);
}

} // namespace
