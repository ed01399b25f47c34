/*
 * Checks the smaller views of the setup walk-through: the status capsule, the terms line, the
 * footer's page dots and the content view that passes on Escape, together with the function that
 * finds where lines start. Sizes are compared directly, while colours are read from a Stage. Views
 * whose colours may be translucent are first placed on the content view, which paints the window's
 * paper, and the expected colour is blended over the same paper. Tests that depend on text widths
 * install the app fonts first and take their positions from measureText rather than from fixed
 * numbers.
 */
#include "receiver/uikit/setup_views.h"

#include "platform/ui/font.h"
#include "receiver/uikit/palette.h"
#include "tests/receiver/uikit/stage.h"
#include "tests/support/ui_fonts.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using mw::ui::Appearance;
using mw::ui::AttributedText;
using mw::ui::Font;
using mw::ui::Rect;
using uikittest::near;
using uikittest::px;
using uikittest::Stage;

// For colours expected to reach the pixel unmixed. Translucent ones have to go through onPaper
// instead.
mw::ui::Pixel ink(int colour, Appearance a) {
    return px(mw_ui_colour_resolve(colour, a));
}

// The colour laid over the setup window's paper, as the walk-through shows its views.
mw::ui::Pixel onPaper(int colour, Appearance a) {
    // Each channel is weighted by the colour's alpha and the paper fills the rest, so an opaque
    // colour comes out unchanged. The result has alpha 1 because the paper lies behind it.
    mw::ui::Colour paper = mw_ui_colour_resolve(MW_UI_SETUP_WINDOW, a);
    mw::ui::Colour c = mw_ui_colour_resolve(colour, a);
    return px({c.r * c.a + paper.r * (1 - c.a), c.g * c.a + paper.g * (1 - c.a),
               c.b * c.a + paper.b * (1 - c.a), 1});
}

// A view on the window's paper.
std::shared_ptr<ImacSetupContentView> onContent(mw::ui::ViewRef view, mw::ui::Size size) {
    // The content view gets the size of the view under test, so stage coordinates and that view's
    // own coordinates are the same.
    auto content = std::make_shared<ImacSetupContentView>();
    content->setFrame(Rect::make(0, 0, size.width, size.height));
    content->addSubview(std::move(view));
    return content;
}

// With an empty title only the mark and the padding set the width, so the exact sizes do not
// depend on a font. Style 3 is not a known style and must get the dot and well fill, with the
// first text colour.
TEST(StatusCapsule, EmptyTitleSizesAndColoursByStyle) {
    mwtest::useAppFonts();
    const struct {
        long style;
        double width, mark;
        int text, fill;
    } cases[] = {
        {0, 42, 8.3, MW_UI_OK, MW_UI_SETUP_WELL},
        {1, 42, 8.3, MW_UI_BAD, MW_UI_BAD_FILL},
        {2, 47, 13.5, MW_UI_SETUP_TEXT1, MW_UI_SETUP_WELL},
        {3, 42, 8.3, MW_UI_SETUP_TEXT1, MW_UI_SETUP_WELL}, // beyond the table: a dot
    };
    for (const auto &c : cases) {
        auto capsule = std::make_shared<ImacStatusCapsule>();
        capsule->setStyle(c.style);
        mw::ui::Size s = capsule->intrinsicContentSize();
        EXPECT_EQ(s.width, c.width) << c.style;
        EXPECT_EQ(s.height, 28.48) << c.style;
        EXPECT_EQ(capsule->markWidth(), c.mark) << c.style;
        // Compares palette names and not resolved values, so two colours that happen to look alike
        // in one appearance are still told apart.
        EXPECT_EQ(capsule->textColour()->name(), mw_ui_colour_name(c.text)) << c.style;
        capsule->setFrame(Rect::make(0, 0, s.width, s.height));
        Stage stage(onContent(capsule, s), Appearance::light, {s.width, s.height});
        // Eight points in from the right edge, at half of 28.48, there is only fill, because the
        // title is empty.
        EXPECT_TRUE(near(stage.at(c.width - 8, 14.24), onPaper(c.fill, Appearance::light)))
            << c.style;
        // The mark starts 12.5 from the left, so its centre is at 12.5 + 4.15 = 16.65 for the dot
        // and 12.5 + 6.75 = 19.25 for the ring.
        double cx = 12.5 + c.mark / 2;
        // A ring is hollow, so it is sampled 5.45 above and below its centre, on the stroke,
        // instead of in the middle as the dots are.
        if (c.style == 2) {
            // The ring's top quarter is darker than the rest of it.
            EXPECT_TRUE(
                near(stage.at(cx, 14.24 - 5.45), ink(MW_UI_SETUP_TEXT2, Appearance::light), 6));
            EXPECT_FALSE(
                near(stage.at(cx, 14.24 + 5.45), ink(MW_UI_SETUP_TEXT2, Appearance::light), 6));
        } else {
            EXPECT_TRUE(near(stage.at(cx, 14.24), ink(c.text, Appearance::light))) << c.style;
        }
    }
    ImacStatusCapsule titled;
    titled.setTitle("Allowed");
    EXPECT_GT(titled.intrinsicContentSize().width, 42);
}

// A line is 13 × 1.4 = 18.2 high. The height counts only the lines made by line breaks, so the
// text with the very long middle line is 3 × 18.2 = 54.6 high although its width is cut to 395.2.
TEST(TermsLine, WordsSizeIsCappedAndCountsLines) {
    mwtest::useAppFonts();
    Font f = Font::system(13);
    std::string wide(80, 'W');
    // Makes sure the test text is really wider than the cap with the font in use, or the capped
    // case would prove nothing.
    ASSERT_GT(mw::ui::measureText(wide, f).width, 420);
    const struct {
        std::string text;
        double width, height;
    } cases[] = {
        {"Short\n" + wide + "\nEnd", 395.2, 54.6},
        {"", 1, 18.2},
    };
    for (const auto &c : cases) {
        ImacTermsLine line;
        line.setWords(AttributedText::plain(c.text, f));
        EXPECT_DOUBLE_EQ(line.wordsSize().width, c.width) << c.text;
        EXPECT_DOUBLE_EQ(line.wordsSize().height, c.height) << c.text;
    }
    ImacTermsLine one;
    one.setWords(AttributedText::plain("Terms", f));
    // The width is rounded up to a whole point and given 1 more, which is also why empty text is 1
    // wide and not 0.
    EXPECT_EQ(one.wordsSize().width, std::ceil(mw::ui::measureText("Terms", f).width) + 1);
    EXPECT_DOUBLE_EQ(one.wordsSize().height, 18.2);
}

// The words are set once, before the loop, so the new colours must come from resolving the palette
// again at drawing time.
TEST(TermsLine, AnAppearanceChangeRedrawsTheSameViewInItsNewColours) {
    mwtest::useAppFonts();
    auto line = std::make_shared<ImacTermsLine>(Rect::make(0, 0, 200, 40));
    // Full blocks, which have ink all over their advance.
    std::string block = "\u2588\u2588\u2588\u2588";
    AttributedText words = AttributedText::plain(block, Font::system(20));
    mw::ui::TextAttributes link;
    link.link = "terms";
    // The first two of the four blocks are the link and the other two plain text. The link is
    // given no colour here and must take the first text colour by itself.
    words.add({0, 2}, link);
    // Passes the palette colour itself and not a resolved value, which is what lets the plain
    // words follow the appearance.
    line->setWords(std::move(words), mw_ui_colour(MW_UI_SETUP_TEXT2));
    Stage stage(line, Appearance::light, {200, 40});
    // One block's advance. Points x and 3x lie where two blocks of the same kind meet, well away
    // from the border between link and text at 2x.
    double x = mw::ui::measureText("\u2588", Font::system(20)).width;
    for (Appearance a : {Appearance::light, Appearance::dark}) {
        stage.window.setAppearance(a);
        EXPECT_TRUE(near(stage.at(x, 12), ink(MW_UI_SETUP_TEXT1, a), 3));     // link
        EXPECT_TRUE(near(stage.at(3 * x, 12), ink(MW_UI_SETUP_TEXT2, a), 3)); // text
    }
    EXPECT_EQ(stage.view.get(), line.get());
}

// The terms line's links: underlined in the first setup text colour below words of another
// colour, and a click on one handed to its owner with the link.
TEST(TermsLine, LinksAreUnderlinedAndTheirClicksReachTheOwner) {
    mwtest::useAppFonts();
    Font f = Font::system(20);
    auto line = std::make_shared<ImacTermsLine>(Rect::make(0, 0, 300, 40));
    // Spaces have no ink: all that shows in a gap is a link's underline. The first and the
    // third gap are links, the middle one is not.
    const std::string text = "A      B      C      ";
    AttributedText words = AttributedText::plain(text, f);
    mw::ui::TextAttributes terms, privacy;
    terms.link = "terms";
    privacy.link = "privacy";
    // Each letter is followed by six spaces, so gap n covers the six units from 1 + 7n: the first
    // starts at 1 and the third at 15.
    words.add({1, 6}, terms).add({15, 6}, privacy);
    line->setWords(std::move(words), mw_ui_colour(MW_UI_SETUP_TEXT2));
    std::vector<std::string> clicked;
    line->setLinkHandler(
        [&](mw::ui::TextView &, const std::string &l, int) { clicked.push_back(l); });
    Stage stage(line, Appearance::light, {300, 40});
    // Measures the text up to the start and up to the end of the gap and takes the middle, so the
    // point stays right whatever the widths of the letters are.
    auto gapMiddle = [&](int gap) {
        double from = mw::ui::measureText(text.substr(0, 1 + 7 * gap), f).width;
        double to = mw::ui::measureText(text.substr(0, 7 + 7 * gap), f).width;
        return (from + to) / 2;
    };
    // Scans a whole column for the pixel with the most alpha, so the test does not need to know at
    // which height the underline is drawn.
    auto strongest = [&](double x) {
        mw::ui::Pixel best{};
        for (double y = 0; y < 40; y += 0.5)
            if (stage.at(x, y).a > best.a) best = stage.at(x, y);
        return best;
    };
    for (Appearance a : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(a == Appearance::light ? "light" : "dark");
        stage.window.setAppearance(a);
        for (int gap : {0, 2}) {
            mw::ui::Pixel under = strongest(gapMiddle(gap));
            EXPECT_GT(under.a, 200) << gap;
            // The underline is thin and may be softened at its edges, so the colour is matched
            // more loosely than for the solid blocks.
            EXPECT_TRUE(near(under, ink(MW_UI_SETUP_TEXT1, a), 40)) << gap;
        }
        EXPECT_EQ(strongest(gapMiddle(1)).a, 0);
    }
    // Clicks all three gaps in order at the height of the words, not on the underline. The middle
    // click must add nothing, so the list holds just the two links.
    for (int gap : {0, 1, 2}) {
        mw::ui::Point p = stage.screen(gapMiddle(gap), 12);
        stage.server.injectMouse(mw::ui::Event::Type::leftMouseDown, p);
        stage.server.injectMouse(mw::ui::Event::Type::leftMouseUp, p);
    }
    EXPECT_EQ(clicked, (std::vector<std::string>{"terms", "privacy"}));
    EXPECT_FALSE(line->isEditable());
}

// Dots before the current page take the third text colour, the current one the first, and later
// ones the separator colour. Page 6 lies past the last dot, so all six count as passed and none is
// current.
TEST(SetupFooter, DotsBeforeAtAndAfterThePage) {
    const struct {
        int page;
        int colours[6];
    } cases[] = {
        {0,
         {MW_UI_SETUP_TEXT1, MW_UI_SETUP_SEPARATOR, MW_UI_SETUP_SEPARATOR, MW_UI_SETUP_SEPARATOR,
          MW_UI_SETUP_SEPARATOR, MW_UI_SETUP_SEPARATOR}},
        {2,
         {MW_UI_SETUP_TEXT3, MW_UI_SETUP_TEXT3, MW_UI_SETUP_TEXT1, MW_UI_SETUP_SEPARATOR,
          MW_UI_SETUP_SEPARATOR, MW_UI_SETUP_SEPARATOR}},
        {6,
         {MW_UI_SETUP_TEXT3, MW_UI_SETUP_TEXT3, MW_UI_SETUP_TEXT3, MW_UI_SETUP_TEXT3,
          MW_UI_SETUP_TEXT3, MW_UI_SETUP_TEXT3}},
    };
    for (const auto &c : cases) {
        auto footer = std::make_shared<ImacSetupFooterView>();
        footer->setFrame(Rect::make(0, 0, 140, 40));
        footer->setCurrentPage(c.page);
        Stage stage(onContent(footer, {140, 40}), Appearance::light, {140, 40});
        for (int i = 0; i < 6; ++i) {
            Rect d = footer->dotRectAt(i);
            // Dots are 13 apart starting at 26, which puts the last at 26 + 65 = 91. Their radius
            // is 3.4 around the row's centre, here half of the height of 40.
            EXPECT_DOUBLE_EQ(d.minX(), 26 + 13.0 * i);
            EXPECT_DOUBLE_EQ(d.minY(), 20 - 3.4);
            EXPECT_TRUE(near(stage.at(d.midX(), 20), onPaper(c.colours[i], Appearance::light), 3))
                << "page " << c.page << " dot " << i;
        }
    }
    ImacSetupFooterView footer;
    // A centre that is not finite means the middle of the view, so a height of 30 gives 15. A
    // finite one, as set below, is used as it is.
    footer.setRowCentre(std::numeric_limits<double>::infinity());
    footer.setFrame(Rect::make(0, 0, 100, 30));
    EXPECT_DOUBLE_EQ(footer.dotRectAt(0).minY(), 15 - 3.4);
    footer.setRowCentre(10);
    EXPECT_DOUBLE_EQ(footer.dotRectAt(0).minY(), 10 - 3.4);
}

struct CountingOwner : ImacSetupCancelOwner {
    // Keeps only the pointers, to compare who sent each request. They are not followed.
    std::vector<mw::ui::View *> senders;
    void cancelOperation(mw::ui::View *sender) override { senders.push_back(sender); }
};

// Escape reaches the owner with the content view as sender, while a request passed on from another
// view keeps that view as sender. The content view must not keep its owner alive: after the reset
// below, owner() is null.
TEST(SetupContent, EscapeCancelsThroughTheOwnerWhileItLives) {
    ImacSetupContentView content;
    auto owner = std::make_shared<CountingOwner>();
    content.setOwner(owner);
    mw::ui::Event esc;
    esc.keyCode = mw::ui::KeyCode::escape;
    content.keyDown(esc);
    ImacSetupBodyView body;
    content.cancelOperation(&body);
    // Fatal on purpose, since the next lines index into the list.
    ASSERT_EQ(owner->senders.size(), 2u);
    EXPECT_EQ(owner->senders[0], &content);
    EXPECT_EQ(owner->senders[1], &body);
    owner.reset();
    content.keyDown(esc); // the owner is gone: nothing happens
    EXPECT_EQ(content.owner(), nullptr);
}

// Starts are offsets in UTF-16 units. In the quoted case the second line starts at 5, where UTF-8
// bytes would give 9, and the emoji counts as two units, so the line after it starts at 3. Empty
// text has no lines at all, and a width of 0 means no wrapping.
TEST(LineStarts, CountUtf16UnitsAcrossNonAsciiText) {
    mwtest::useAppFonts();
    Font f = Font::system(13);
    const struct {
        std::string text;
        double width;
        std::vector<int> starts;
    } cases[] = {
        {"", 395.2, {}},
        {"\u201CHi\u201D\nnext", 395.2, {0, 5}},
        {"a\u00A0b\nc", 395.2, {0, 4}},
        {"\u4E2D\u6587\n\u5B57", 395.2, {0, 3}},
        {"\U0001F600\nx", 395.2, {0, 3}},
        {"\u201Calpha\u201D\u00A0\u4E2D beta", 0, {0}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mw_imac_line_starts(AttributedText::plain(c.text, f), c.width), c.starts)
            << c.text;
    // Wrapped at a space: the second line starts after the curly-quoted, non-ASCII word.
    std::string text = "\u201C\u4E2D\u6587\u201D\u00A0x words that wrap";
    // Wide enough for everything up to "words", with 2 points to spare, but not for the next word.
    // The quotes, the two characters, the no-break space, "x", the space, "words" and the space
    // after it make 13 units, so the second line starts at 13.
    double w = mw::ui::measureText("\u201C\u4E2D\u6587\u201D\u00A0x words", f).width + 2;
    EXPECT_EQ(mw_imac_line_starts(AttributedText::plain(text, f), w), (std::vector<int>{0, 13}));
}

} // namespace
