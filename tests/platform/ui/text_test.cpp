/*
 * Checks text measuring, layout and drawing against values found in other ways: advances read
 * straight from the font file, sums worked out by hand, and ink counted in a surface. Most layout
 * tests build an `AttributedText`, pass it to a `TextLayout` and ask for its sizes, lines or
 * indices; the drawing tests then draw the layout through a `Canvas` and read the pixels. Text
 * positions are UTF-16 units, not bytes. Tests that measure or draw use the `UiText` fixture,
 * which sets up the application's fonts first.
 */
#include "platform/ui/canvas.h"
#include "platform/ui/surface.h"
#include "platform/ui/text.h"
#include "platform/ui/utf16.h"
#include "tests/support/ui_fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

namespace mw::ui {
namespace {

class UiText : public ::testing::Test {
  protected:
    void SetUp() override { mwtest::useAppFonts(); }
};

// Sum of the font file's own advances, read with FreeType (no Pango involved).
double freetypeWidth(const char *file, const std::string &ascii, double size) {
    // A negative result means that the library or the file could not be opened, which the caller's
    // check for a width above zero catches.
    FT_Library lib;
    if (FT_Init_FreeType(&lib)) return -1;
    FT_Face face;
    if (FT_New_Face(lib, file, 0, &face)) {
        FT_Done_FreeType(lib);
        return -1;
    }
    double units = 0;
    for (char ch : ascii) {
        // Without scaling the advance comes in the font's design units, free of rounding to
        // pixels. The cast suits ASCII alone, since a char above 127 may be negative.
        FT_Load_Char(face, static_cast<FT_ULong>(ch), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING);
        units += face->glyph->advance.x;
    }
    // Design units become points through the em: an advance of half an em at size 20 gives 10
    // points.
    double out = units * size / face->units_per_EM;
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return out;
}

TEST(UiUtf16, ConvertsByteOffsetsBothWays) {
    std::string s = "aé😀中"; // bytes 1, 2, 4, 3; UTF-16 units 1, 1, 2, 1
    EXPECT_EQ(utf16Length(s), 5);
    EXPECT_EQ(utf16IndexOfByte(s, 0), 0);
    EXPECT_EQ(utf16IndexOfByte(s, 1), 1);
    // An offset inside a character goes back to the start of that character, whereas an index
    // between surrogates, tested below, goes forward to the end of it.
    EXPECT_EQ(utf16IndexOfByte(s, 2), 1); // inside é
    EXPECT_EQ(utf16IndexOfByte(s, 3), 2);
    EXPECT_EQ(utf16IndexOfByte(s, 7), 4);
    // Offsets and indices outside the string are clamped to its ends, here to the length of 5.
    EXPECT_EQ(utf16IndexOfByte(s, 100), 5);
    EXPECT_EQ(byteOfUtf16Index(s, 2), 3u);
    EXPECT_EQ(byteOfUtf16Index(s, 3), 7u); // between the surrogates: after the emoji
    EXPECT_EQ(byteOfUtf16Index(s, 4), 7u);
    EXPECT_EQ(byteOfUtf16Index(s, -1), 0u);
    EXPECT_EQ(byteOfUtf16Index(s, 99), s.size());
    // The string is joined from two pieces because a b straight after \xff would be read as
    // another hex digit. The three bytes expected in its place are the UTF-8 form of U+FFFD.
    EXPECT_EQ(validUtf8(std::string("a\xff") + "b"), "a\xEF\xBF\xBD"
                                                     "b");
}

TEST_F(UiText, TheSystemFontIsInter) {
    EXPECT_EQ(resolvedFamily(Font::system(13)), "Inter");
}

TEST_F(UiText, InterMeasuresAsItsFileSaysFrom11To26Points) {
    const char *regular = "/usr/share/fonts/opentype/inter/Inter-Regular.otf";
    for (double size : {11.0, 13.0, 15.0, 20.0, 26.0}) {
        SCOPED_TRACE(size);
        Size got = measureText("minimum", Font::system(size));
        double want = freetypeWidth(regular, "minimum", size);
        // Stops here if the font file could not be read, as the width is then -1 and the
        // comparison would say nothing about the layout.
        ASSERT_GT(want, 0);
        EXPECT_NEAR(got.width, want, 0.02 * want);
        // Inter's line: ascender 0.96875 em plus descender 0.2421875 em.
        EXPECT_NEAR(got.height, 1.2109375 * size, 0.06 * size);
    }
}

TEST_F(UiText, HeavierWeightsAreWider) {
    double w400 = measureText("Calibrate", Font::system(13, FontWeight::regular)).width;
    double w500 = measureText("Calibrate", Font::system(13, FontWeight::medium)).width;
    double w600 = measureText("Calibrate", Font::system(13, FontWeight::semibold)).width;
    double w700 = measureText("Calibrate", Font::system(13, FontWeight::bold)).width;
    EXPECT_LT(w400, w500);
    EXPECT_LT(w500, w600);
    EXPECT_LT(w600, w700);
}

TEST_F(UiText, TabularDigitsShareOneWidth) {
    Font tab = Font::monospacedDigits(13);
    double ones = measureText("1111", tab).width;
    double zeros = measureText("0000", tab).width;
    EXPECT_NEAR(ones, zeros, 0.01);
    Font prop = Font::system(13);
    // Shows that the font's ordinary digits do differ, by more than a point over four of them, so
    // the equal widths above come from the tabular setting.
    EXPECT_LT(measureText("1111", prop).width + 1, measureText("0000", prop).width);
    // The same through an attribute run.
    AttributedText t = AttributedText::plain("1111", prop);
    // Sets one attribute and leaves the font to the base text, so the run must add tabular digits
    // to the proportional font.
    TextAttributes tnum;
    tnum.tabularDigits = true;
    t.add({0, 4}, tnum);
    EXPECT_NEAR(TextLayout(t).size().width, zeros, 0.01);
}

// Spacing goes between characters (four gaps in five letters), not after the last one.
TEST_F(UiText, KernSpacesTheCharacters) {
    Font f = Font::system(13);
    double plain = measureText("abcde", f).width;
    AttributedText t = AttributedText::plain("abcde", f);
    TextAttributes kern;
    kern.kern = 2.0;
    t.add({0, 5}, kern);
    // Four gaps of 2 points add 8; a fifth after the last letter would add 10 and fail.
    EXPECT_NEAR(TextLayout(t).size().width, plain + 8, 0.5);
}

TEST_F(UiText, WrapsAtWordsWithinTheWidth) {
    std::string text = "Fill the frame with the whole screen and hold the phone level.";
    TextLayout l(AttributedText::plain(text, Font::system(13)), {}, 120);
    EXPECT_GT(l.lineCount(), 2);
    // The half point allows for rounding in the measured widths.
    for (double w : l.lineWidths())
        EXPECT_LE(w, 120.5);
    // A wrapped line starts just after a space, so the space belongs to the line before. The text
    // is ASCII, which lets a UTF-16 index serve as a byte index.
    for (int start : l.lineStarts()) {
        if (start > 0) {
            EXPECT_EQ(text[static_cast<size_t>(start) - 1], ' ') << start;
        }
    }
    EXPECT_FALSE(l.isTruncated());
}

TEST_F(UiText, TruncatesTheTail) {
    std::string text = "Marlowave Display is correcting this screen; these settings apply later";
    ParagraphStyle style;
    style.lineBreak = LineBreak::truncateTail;
    TextLayout l(AttributedText::plain(text, Font::system(13)), style, 100);
    EXPECT_EQ(l.lineCount(), 1);
    EXPECT_TRUE(l.isTruncated());
    EXPECT_LE(l.size().width, 100.5);

    // With a limit of two lines the text first wraps, and what does not fit in the second line is
    // cut.
    ParagraphStyle two;
    two.maxLines = 2;
    TextLayout m(AttributedText::plain(text, Font::system(13)), two, 100);
    EXPECT_EQ(m.lineCount(), 2);
    EXPECT_TRUE(m.isTruncated());
}

TEST_F(UiText, AbsoluteLineHeightSetsEveryLine) {
    ParagraphStyle style;
    style.lineHeight = 20;
    TextLayout l(AttributedText::plain("one\ntwo\nthree", Font::system(13)), style);
    EXPECT_EQ(l.lineCount(), 3);
    // Three lines of 20 points give 60, whatever height the font would ask for.
    EXPECT_NEAR(l.size().height, 60, 0.5);
}

TEST_F(UiText, LineStartsCountUtf16Units) {
    // "Café\n" is 5 units (6 bytes), "😀 x\n" 5 units (8 bytes), "中文\n" 3 units (7 bytes).
    TextLayout l(AttributedText::plain("Café\n😀 x\n中文\nend", Font::system(13)));
    // Each start is the one before plus that line's units, with the newline counted in the line it
    // ends: 0, 5, 5 + 5 = 10, 10 + 3 = 13.
    EXPECT_EQ(l.lineStarts(), (std::vector<int>{0, 5, 10, 13}));
}

TEST_F(UiText, ChineseUsesAFullWidthFace) {
    Size s = measureText("中文", Font::system(20));
    // A full-width character is one em wide, so two at 20 points take 40.
    EXPECT_NEAR(s.width, 40, 2);
}

// The CJK face has a single weight: bold Chinese must still come out heavier, at every bold
// weight, and regular and medium stay as the face draws them.
TEST_F(UiText, BoldChineseInkIsHeavierThanRegular) {
    // Sums the alpha of the drawn text, so thicker strokes give a larger number even where the
    // advances stay the same. The surface has two pixels to a point, which resolves thin strokes
    // better.
    auto ink = [](int weight) {
        TextLayout l(AttributedText::plain("校准屏幕边缘", Font::system(20, weight)));
        Surface s = Surface::ofPoints(l.size(), 2);
        Canvas c(s);
        // The canvas's y goes up, so the top left corner of the text is at the surface's full
        // height.
        l.draw(c, Point{0, s.sizeInPoints().height});
        double sum = 0;
        for (int y = 0; y < s.height(); ++y)
            for (int x = 0; x < s.width(); ++x)
                sum += s.pixel(x, y).a;
        return sum;
    };
    double regular = ink(FontWeight::regular);
    // The ratios below divide by this, so empty ink must stop the test.
    ASSERT_GT(regular, 0);
    EXPECT_NEAR(ink(FontWeight::medium) / regular, 1.0, 0.02);
    for (int weight : {FontWeight::semibold, FontWeight::bold, FontWeight::heavy})
        EXPECT_GT(ink(weight) / regular, 1.15) << weight;
    // Latin text keeps Inter's own bold: no extra thickening on top of it.
    EXPECT_EQ(resolvedFamily(Font::system(20, FontWeight::bold)), "Inter");
}

TEST_F(UiText, AttributedRunsColourTheirRange) {
    Font f = Font::system(26, FontWeight::bold);
    AttributedText t = AttributedText::plain("MMMM", f, Colour{1, 0, 0, 1});
    TextAttributes blue;
    blue.colour = Colour{0, 0, 1, 1};
    // Units 2 and 3 are the last two of four equal letters, so the change of colour falls at half
    // the width.
    t.add({2, 2}, blue);
    TextLayout l(t);
    Surface s = Surface::ofPoints(l.size(), 1);
    Canvas c(s);
    l.draw(c, Point{0, s.sizeInPoints().height});
    // Strongest ink in each half.
    auto strongest = [&](int x0, int x1) {
        Pixel best;
        for (int y = 0; y < s.height(); ++y)
            for (int x = x0; x < x1; ++x)
                if (s.pixel(x, y).a > best.a) best = s.pixel(x, y);
        return best;
    };
    Pixel left = strongest(0, s.width() / 2 - 2), right = strongest(s.width() / 2 + 2, s.width());
    EXPECT_GT(left.r, 200);
    EXPECT_LT(left.b, 50);
    EXPECT_GT(right.b, 200);
    EXPECT_LT(right.r, 50);
}

TEST_F(UiText, CentredTextSitsInTheMiddleOfItsBox) {
    ParagraphStyle style;
    style.alignment = TextAlignment::centre;
    TextLayout l(AttributedText::plain("II", Font::system(20, FontWeight::bold)), style, 200);
    Surface s(200, 40);
    Canvas c(s);
    l.draw(c, Rect::make(0, 0, 200, 40));
    // Finds the centre of gravity of the ink, with each pixel placed at its centre, x + 0.5. The
    // two letters are alike and upright, so that centre is also the middle of the text, expected
    // at half of 200.
    double sum = 0, weight = 0;
    for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x) {
            double a = s.pixel(x, y).a;
            sum += a * (x + 0.5);
            weight += a;
        }
    ASSERT_GT(weight, 0);
    EXPECT_NEAR(sum / weight, 100, 1.5);
}

TEST_F(UiText, UnderlineDrawsALineUnderItsRunOnly) {
    // Spaces have no ink of their own: only an underline can mark them.
    Font f = Font::system(20);
    AttributedText t = AttributedText::plain("          ", f);
    TextAttributes under;
    under.underline = true;
    t.add({5, 5}, under);
    TextLayout l(t);
    Surface s = Surface::ofPoints(l.size(), 1);
    Canvas c(s);
    l.draw(c, Point{0, s.sizeInPoints().height});
    auto inkIn = [&](int x0, int x1) {
        // Counts pixels, not columns, so an underline two pixels thick counts twice.
        int n = 0;
        for (int y = 0; y < s.height(); ++y)
            for (int x = x0; x < x1; ++x)
                n += s.pixel(x, y).a > 128;
        return n;
    };
    int half = s.width() / 2;
    EXPECT_EQ(inkIn(0, half - 1), 0);
    EXPECT_GT(inkIn(half + 1, s.width()), half / 2); // a line across the second half
    // Below the baseline, where an underline belongs.
    int lowest = 0;
    // Row 0 is the top, so the last match is the lowest inked row. At one pixel to a point it can
    // be compared with the baseline directly. With no ink it stays 0 and the check fails.
    for (int y = 0; y < s.height(); ++y)
        if (s.pixel(s.width() - 3, y).a > 128) lowest = y;
    EXPECT_GT(lowest, l.firstBaseline());
}

TEST_F(UiText, IndexAtPointFindsTheCharacterUnderIt) {
    // Lines "ab😀" (4 units) and "中x"; each character is wider than a point.
    Font f = Font::system(20);
    // The first line takes units 0 to 3 and its newline unit 4, so the second line starts at 5 and
    // its x is 6.
    TextLayout l(AttributedText::plain("ab😀\n中x", f));
    double lineH = l.size().height / 2;
    // These are widths up to the end of each character, so the mean of two neighbours is the
    // middle of the later one: (a + ab) / 2 lies in the b.
    double a = measureText("a", f).width, ab = measureText("ab", f).width;
    double abEmoji = measureText("ab😀", f).width, zh = measureText("中", f).width;
    const struct {
        const char *name;
        Point p;
        std::optional<int> index;
    } cases[] = {
        {"a", {a / 2, lineH / 2}, 0},
        {"b", {(a + ab) / 2, lineH / 2}, 1},
        {"emoji, two units", {(ab + abEmoji) / 2, lineH / 2}, 2},
        {"past the first line's end", {abEmoji + 5, lineH / 2}, std::nullopt},
        {"中 on the second line", {zh / 2, lineH * 1.5}, 5},
        {"x", {zh + 2, lineH * 1.5}, 6},
        {"below the text", {2, lineH * 2 + 5}, std::nullopt},
        {"above the text", {2, -3}, std::nullopt},
        {"left of the text", {-3, lineH / 2}, std::nullopt},
        {"not a number", {std::nan(""), 1}, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(l.indexAtPoint(c.p), c.index) << c.name;
}

TEST(UiAttributedText, TheLastLinkRunCoveringAnIndexIsItsLink) {
    AttributedText t = AttributedText::plain("Terms and Privacy", Font::system(13));
    TextAttributes terms, privacy, bold;
    terms.link = "terms";
    privacy.link = "privacy";
    bold.weight = FontWeight::bold;
    // The runs overlap on purpose. Units 12 and 13 are in both the privacy run and the later terms
    // run, and the later one wins; at 16 privacy is alone again. The bold run covers all 17 units
    // but has no link, so it must not hide the links added before it.
    t.add({0, 5}, terms).add({10, 7}, privacy).add({0, 17}, bold).add({12, 2}, terms);
    const struct {
        int index;
        const char *link; // null: none
    } cases[] = {{0, "terms"},  {4, "terms"},    {5, nullptr},  {9, nullptr}, {10, "privacy"},
                 {12, "terms"}, {16, "privacy"}, {17, nullptr}, {-1, nullptr}};
    for (const auto &c : cases) {
        const AttributedRun *run = t.linkRunAt(c.index);
        // No run, a run without a link and an expected null all become an empty string, so one
        // comparison serves every case.
        EXPECT_EQ(run && run->attributes.link ? *run->attributes.link : "", c.link ? c.link : "")
            << c.index;
    }
}

} // namespace
} // namespace mw::ui
