/*
 * Checks the built-in glyphs and the small SVG reader behind them. Paths are turned into text by
 * describe, so most tests compare a path with a literal, or with a second path built straight from
 * the glyph's document or from the platform's own shapes. The reader tests run one shared table
 * and a few whole documents, once in the starting locale and once in a comma-decimal one. The last
 * tests draw real pixels, first measured against an external renderer when it is installed, then
 * through a template image.
 */
#include "receiver/uikit/glyphs/glyphs.h"
#include "receiver/uikit/glyphs/svg_glyph_reader.h"

#include "platform/process/process.h"
#include "platform/ui/canvas.h"
#include "platform/ui/image.h"
#include "platform/ui/surface.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using mw::ui::Path;
using mw::ui::Rect;

// "M1,2 L3,4 C… Z" with coordinates to 1e-6, so paths compare as text.
std::string describe(const Path &path) {
    // Elements are joined by single spaces with none at the end, so an empty path gives an empty
    // string, which is what the "empty" case of the table expects.
    std::string out;
    auto num = [](double v) {
        char buf[64];
        // Rounding a tiny negative such as -1e-9 gives -0, which would print as "-0"; the test
        // against 0 below replaces it with a plain 0.
        double r = std::round(v * 1e6) / 1e6;
        std::snprintf(buf, sizeof buf, "%g", r == 0 ? 0.0 : r);
        return std::string(buf);
    };
    for (const Path::Element &e : path.elements()) {
        if (!out.empty()) out += ' ';
        switch (e.op) {
        case Path::Op::move:
            out += "M" + num(e.p[0].x) + "," + num(e.p[0].y);
            break;
        case Path::Op::line:
            out += "L" + num(e.p[0].x) + "," + num(e.p[0].y);
            break;
        case Path::Op::curve:
            out += "C";
            // The two control points come first and the end point last, separated by spaces, as in
            // "C2,2 3,3 4,4".
            for (int i = 0; i < 3; ++i)
                out += (i ? " " : "") + num(e.p[i].x) + "," + num(e.p[i].y);
            break;
        case Path::Op::close:
            out += "Z";
            break;
        }
    }
    return out;
}

TEST(Glyphs, NamesAndLineWidths) {
    const char *names[] = {"settings", "display", "keyboard",  "folder",
                           "cable",    "camera",  "brightness"};
    // The index order is part of the contract: the other tests here pick glyphs by bare number,
    // such as 1 for the display, 3 for the folder and 6 for brightness.
    for (int i = 0; i < MW_GLYPH_COUNT; ++i) {
        EXPECT_STREQ(mw_glyph_name(i), names[i]);
        EXPECT_FALSE(mw_glyph_path(i, true, Rect::make(0, 0, 24, 24)).isEmpty()) << i;
    }
    // 7 is the first index past the seven names. An index outside the range, negative ones
    // included, gives an empty name and an empty path.
    for (int i : {7, -1, 1000}) {
        EXPECT_STREQ(mw_glyph_name(i), "") << i;
        EXPECT_TRUE(mw_glyph_path(i, true, Rect::make(0, 0, 24, 24)).isEmpty()) << i;
        EXPECT_TRUE(mw_glyph_path(i, false, Rect::make(0, 0, 24, 24)).isEmpty()) << i;
    }
    struct {
        // The width is the size divided by 16 but at least 1: 18 gives 1.125 and 73.6 gives 4.6,
        // while 12 would give 0.75 and is raised to 1. Zero, negative and non-finite sizes also
        // give 1.
        double size, width;
    } widths[] = {{18, 1.125}, {22, 1.375}, {12, 1}, {73.6, 4.6}, {0, 1}, {-24, 1}};
    for (auto w : widths)
        EXPECT_DOUBLE_EQ(mw_glyph_line_width(w.size), w.width) << w.size;
    EXPECT_EQ(mw_glyph_line_width(std::numeric_limits<double>::quiet_NaN()), 1);
    EXPECT_EQ(mw_glyph_line_width(std::numeric_limits<double>::infinity()), 1);
}

// Run alone (as ctest does), this is the process's first use: the parse happens once while
// several threads ask at the same moment.
TEST(Glyphs, FirstUseFromSeveralThreads) {
    // Sized before a thread starts, so the vector does not reallocate and each thread writes only
    // its own element without a lock.
    std::vector<std::string> got(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < got.size(); ++t)
        threads.emplace_back([&got, t] {
            // With eight threads and seven glyphs the last thread asks for glyph 0 again, so one
            // glyph is requested twice at the same time.
            int index = static_cast<int>(t % MW_GLYPH_COUNT);
            got[t] = describe(mw_glyph_path(index, true, Rect::make(0, 0, 24, 24)));
        });
    for (std::thread &t : threads)
        t.join();
    // Read only after the joins. The expected text comes from parsing the document again here, not
    // from another mw_glyph_path call.
    for (size_t t = 0; t < got.size(); ++t)
        EXPECT_EQ(got[t], describe(mw_svg_read_document(
                              mw_glyph_document(static_cast<int>(t % MW_GLYPH_COUNT)))))
            << t;
}

TEST(Glyphs, FlippedInOwnUnitsUnflippedStandsUpright) {
    // A flipped 24-wide rectangle at the origin has scale 1 and no offset, so the result must
    // equal the document's own coordinates.
    Path own = mw_svg_read_document(mw_glyph_document(6));
    EXPECT_EQ(describe(mw_glyph_path(6, true, Rect::make(0, 0, 24, 24))), describe(own));
    // The height of the rectangle is not used.
    EXPECT_EQ(describe(mw_glyph_path(6, true, Rect::make(0, 0, 24, 3))), describe(own));

    // y-up: the ray at the top (12, 3)-(12, 4.75) stays at the top.
    Path up = mw_glyph_path(6, false, Rect::make(10, 20, 48, 999));
    bool found = false;
    // At width 48 the scale is 2, so the ray's start (12, 3) lands at x 10 + 24 = 34 and, measured
    // down from the top edge 68, at y 68 - 6 = 62.
    for (const Path::Element &e : up.elements())
        if (e.op == Path::Op::move && std::abs(e.p[0].x - (10 + 24)) < 1e-9 &&
            std::abs(e.p[0].y - (20 + 48 - 6)) < 1e-9)
            found = true;
    EXPECT_TRUE(found) << describe(up);
    Rect box = up.controlBounds();
    // The document's lowest point, y 21, becomes 42 below the top edge: 68 - 42 = 26. The height
    // of 999 has no part in it.
    EXPECT_NEAR(box.minY(), 20 + 48 - 42, 1e-9);
    EXPECT_NEAR(box.maxY(), 20 + 48 - 6, 1e-9);
}

TEST(Glyphs, FolderArcsTurnAQuarterEach) {
    // Each corner arc of radius 2.25 ends 2.25 across and 2.25 along from where it starts.
    Path folder = mw_glyph_path(3, true, Rect::make(0, 0, 24, 24));
    std::string d = describe(folder);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // the outline begins at (2.75, 7) and goes straight into a corner curve.
    EXPECT_EQ(d.rfind("M2.75,7 C", 0), 0u) << d;
    // The control points of a quarter turn stay inside its corner, so these bounds equal the
    // outline's. An arc that took the long way round would push them outwards.
    Rect box = folder.controlBounds();
    EXPECT_NEAR(box.minX(), 2.75, 1e-9);
    EXPECT_NEAR(box.maxX(), 21.25, 1e-9);
    EXPECT_NEAR(box.minY(), 4.75, 1e-9);
    EXPECT_NEAR(box.maxY(), 20, 1e-9);
}

// One row of the reader table: a label for failure messages, the path data given to the reader,
// and the text describe must give for the result.
struct ReaderCase {
    const char *what;
    const char *d;
    const char *expected;
};

// Letters the reader does not know are skipped and their numbers go on as implicit lines, which is
// how S and Q vanish. A sign or a second point starts a new number, so "1.5e1-.5" reads as 15 and
// -0.5. Relative cubic points all count from the curve's start: from (1, 1), "1 1 2 2 3 3" gives
// (2, 2), (3, 3) and (4, 4).
const ReaderCase kPathCases[] = {
    {"implicit L after M", "M1 2 3 4 5 6", "M1,2 L3,4 L5,6"},
    {"implicit l after m", "m1 2 3 4 5 6", "M1,2 L4,6 L9,12"},
    {"relative after a first point", "M1 1m1 1 1 1", "M1,1 M2,2 L3,3"},
    {"Z then numbers ends the path", "M0 0L5 5Z 7 8L9 9", "M0,0 L5,5 Z"},
    {"Z then a command goes on", "M0 0L5 5ZL1 1", "M0,0 L5,5 Z L1,1"},
    {"011 is one number", "M011 2", "M11,2"},
    {"missing number reads 0", "M1 2L3", "M1,2 L3,0"},
    {"missing both", "M4 4L", "M4,4 L0,0"},
    {"S and Q vanish", "M1 2S3 4 5 6Q7 8 9 10", "M1,2 L3,4 L5,6 L7,8 L9,10"},
    {"horizontal and vertical", "M1 2h3v4H0V0", "M1,2 L4,2 L4,6 L0,6 L0,0"},
    {"signs, points, exponents", "M1.5e1-.5L+2.-3", "M15,-0.5 L2,-3"},
    {"relative cubic", "M1 1c1 1 2 2 3 3", "M1,1 C2,2 3,3 4,4"},
    {"zero radius arc is a line", "M0 0A0 5 0 0 1 10 0", "M0,0 L10,0"},
    {"arc to itself is a line", "M3 3A5 5 0 0 1 3 3", "M3,3 L3,3"},
    {"empty", "", ""},
};

// Runs the reader table; `where` names the locale in failure messages.
void check_reader(const char *where) {
    for (const ReaderCase &c : kPathCases) {
        Path p;
        mw_svg_read_path_data(c.d, p);
        EXPECT_EQ(describe(p), c.expected) << c.what << " (" << where << ")";
    }
    // A half circle of radius 5 with sweep 1 bulges to negative y; a radius too small for
    // the chord is scaled up to it.
    for (const char *d : {"M0 0a5 5 0 0 1 10 0", "M0 0A1 1 0 0 1 10 0"}) {
        Path p;
        mw_svg_read_path_data(d, p);
        // A control-point bound of -5 needs a joint between curves at the top of the arc; a single
        // cubic for the half turn would have its control points near -6.67.
        Rect box = p.controlBounds();
        EXPECT_NEAR(box.minY(), -5, 1e-9) << d << " (" << where << ")";
        EXPECT_NEAR(box.maxY(), 0, 1e-9) << d;
        // The last five characters are the end point, which must come out as the exact 10,0 of the
        // data.
        EXPECT_EQ(describe(p).substr(describe(p).size() - 5), " 10,0") << d;
    }

    // Documents: rx over half the width is limited to it, ry follows rx before its own limit.
    Path expect;
    // With rx 3 on a width of 4, rx is cut to 2, while the absent ry takes the original 3, which
    // is below its own limit of 5.
    expect.addRoundedRect(Rect::make(0, 0, 4, 10), 2, 3);
    EXPECT_EQ(describe(mw_svg_read_document("<rect x=\"0\" y=\"0\" width=\"4\" height=\"10\" "
                                            "rx=\"3\"/>")),
              describe(expect))
        << where;
    Path half;
    // A radius written as nan ends at the limit itself, half of each side: 2 and 5 for a 4 by 10
    // rectangle.
    half.addRoundedRect(Rect::make(1, 1, 4, 10), 2, 5);
    EXPECT_EQ(describe(mw_svg_read_document(
                  "<rect x=\"1\" y=\"1\" width=\"4\" height=\"10\" rx=\"nan\" ry=\"nan\"/>")),
              describe(half))
        << where;
    Path circle;
    // Only the circle may appear: the path with stroke "none" adds nothing, and "pathology" must
    // not be taken for "path" because it starts with the same letters. The box starts at 3 - 2.5
    // and 4 - 2.5.
    circle.addEllipse(Rect::make(0.5, 1.5, 5, 5));
    EXPECT_EQ(describe(mw_svg_read_document("<svg><g><circle cx=\"3\" cy=\"4\" r=\"2.5\"/>"
                                            "<path stroke=\"none\" d=\"M1 1L2 2\"/>"
                                            "<pathology d=\"M1 1L2 2\"/></g></svg>")),
              describe(circle))
        << where;
    // A later duplicate attribute wins; a missing attribute reads 0.
    EXPECT_EQ(describe(mw_svg_read_document("<path d=\"M1 1\" d=\"M2 2L3 3\"/><path/>")),
              "M2,2 L3,3")
        << where;
}

TEST(SvgGlyphReader, TokenAndElementRules) {
    check_reader("C locale");
}

TEST(SvgGlyphReader, SameUnderACommaDecimalLocale) {
    const char *old = std::setlocale(LC_ALL, nullptr);
    // The returned string belongs to the C library and a later setlocale may overwrite it, so it
    // is copied before the locale changes.
    std::string saved = old ? old : "C";
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed on this machine";
    check_reader("de_DE.UTF-8");
    // The locale is process-wide, so it is put back for the tests that follow. The checks in
    // check_reader do not stop on failure, so this line is still reached.
    std::setlocale(LC_ALL, saved.c_str());
}

// Our stroke of each glyph against rsvg-convert's rendering of the same document.
TEST(GlyphsRender, MatchAnIndependentRenderer) {
    const char *tool = "/usr/bin/rsvg-convert";
    if (access(tool, X_OK) != 0) GTEST_SKIP() << "rsvg-convert is not installed";
    char tmpl[] = "/tmp/uikit-glyphs-XXXXXX";
    // mkdtemp replaces the X's in tmpl itself, so from here on tmpl is the path of the new folder.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    for (double size : {18.0, 22.0, 73.6}) {
        for (int i = 0; i < MW_GLYPH_COUNT; ++i) {
            std::string doc(mw_glyph_document(i));
            std::string png = std::string(tmpl) + "/" + std::to_string(i) + ".png";
            char zoom[32];
            // The documents are 24 units wide, so the zoom is size / 24. Seventeen significant
            // digits carry the double over without loss.
            std::snprintf(zoom, sizeof zoom, "%.17g", size / 24);
            // No input file is named, so the tool reads the document from its standard input,
            // filled below. The list must end with a null.
            const char *argv[] = {tool, "-z", zoom, "-o", png.c_str(), nullptr};
            mw_process_options o;
            o.path = tool;
            o.argv = argv;
            o.stdin_data = doc.data();
            o.stdin_len = doc.size();
            mw_process_result r;
            ASSERT_EQ(mw_process_run(&o, 20 * MW_NS_PER_SEC, &r), 0);
            ASSERT_EQ(r.exit_code, 0) << r.err;
            auto theirs = mw::ui::Image::loadPng(png);
            ASSERT_TRUE(theirs && theirs->pixels()) << i;
            const mw::ui::Surface &ref = *theirs->pixels();
            int w = ref.width(), h = ref.height();
            // A fractional size is rounded up to whole pixels: 73.6 gives an image 74 wide, and
            // the glyph leaves 0.4 of a pixel free at the right and bottom.
            ASSERT_EQ(w, static_cast<int>(std::ceil(size))) << i;

            mw::ui::Surface ours(w, h, 1);
            {
                mw::ui::Canvas c(ours);
                // y-up canvas: the square touches the top edge, as rsvg-convert draws it.
                mw_glyph_stroke(c, i, mw::ui::Colour{0, 0, 0, 1}, false,
                                Rect::make(0, h - size, size, size));
            }
            // Two measures: the summed alpha difference relative to the reference's total alpha,
            // and the number of pixels that differ by more than about half of full coverage.
            double diff = 0, ink = 0;
            int far = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    int a = ours.pixel(x, y).a, b = ref.pixel(x, y).a;
                    diff += std::abs(a - b);
                    ink += b;
                    far += std::abs(a - b) > 128;
                }
            // An empty reference would make the ratio below a division by zero and would mean
            // nothing was compared.
            ASSERT_GT(ink, 0) << i;
            EXPECT_LT(diff / ink, 0.05) << mw_glyph_name(i) << " at " << size;
            // The division is in whole numbers: a square of 18 allows no far pixel (324 / 400), 22
            // allows one and 74 allows thirteen.
            EXPECT_LE(far, w * h / 400) << mw_glyph_name(i) << " at " << size;
        }
    }
    std::filesystem::remove_all(tmpl);
}

TEST(GlyphsRender, TemplateImageDrawsTheGlyph) {
    mw::ui::Image image = mw_glyph_image(1, 22);
    EXPECT_TRUE(image.isTemplate());
    mw::ui::Surface s(22, 22, 1);
    {
        mw::ui::Canvas c(s);
        image.draw(c, Rect::make(0, 0, 22, 22));
    }
    // The display's stand, a vertical line at x 12 (units) from y 16.75 to 20.25, y-down.
    EXPECT_GT(s.pixel(11, 17).a, 100);
    // At 22 points the scale is 22 / 24, so the stand's x of 12 falls on 11 and its y range on
    // about 15.4 to 18.6, which holds the pixel tested above. This one lies in the open middle of
    // the screen outline.
    EXPECT_EQ(s.pixel(11, 11).a, 0); // inside the screen
    mw::ui::Surface none(22, 22, 1);
    {
        mw::ui::Canvas c(none);
        mw_glyph_image(7, 22).draw(c, Rect::make(0, 0, 22, 22));
    }
    // An index past the last glyph gives an image that can be drawn and leaves no mark. The
    // assertion stops at the first stray pixel rather than reporting up to 484.
    for (int y = 0; y < 22; ++y)
        for (int x = 0; x < 22; ++x)
            ASSERT_EQ(none.pixel(x, y).a, 0);
}

} // namespace
