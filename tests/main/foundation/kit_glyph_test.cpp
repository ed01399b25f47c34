#include "main/foundation/kit_glyph.h"

#include "platform/process/process.h"
#include "platform/ui/canvas.h"
#include "platform/ui/image.h"
#include "platform/ui/resources.h"
#include "platform/ui/surface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace corvex {
namespace {

using mw::ui::Path;
namespace fs = std::filesystem;

const std::string kResources = MW_SOURCE_DIR "/resources/corvex/Resources";

std::string num(double v) {
    if (std::fabs(v) < 5e-4) v = 0;
    std::ostringstream o;
    o << std::round(v * 1000) / 1000;
    return o.str();
}

// The path's elements as text: "M1,2 L3,4 C.. Z".
std::string describe(const Path &p) {
    std::string out;
    for (const auto &e : p.elements()) {
        if (!out.empty()) out += ' ';
        auto pt = [](mw::ui::Point q) { return num(q.x) + "," + num(q.y); };
        switch (e.op) {
        case Path::Op::move:
            out += "M" + pt(e.p[0]);
            break;
        case Path::Op::line:
            out += "L" + pt(e.p[0]);
            break;
        case Path::Op::curve:
            out += "C" + pt(e.p[0]) + " " + pt(e.p[1]) + " " + pt(e.p[2]);
            break;
        case Path::Op::close:
            out += "Z";
            break;
        }
    }
    return out;
}

std::string parsed(const char *d) {
    Path p;
    KitGlyph::parsePath(d, p);
    return describe(p);
}

TEST(KitGlyphPath, PathDataReadsAsTheGlyphsExpect) {
    struct Case {
        const char *d;
        const char *segments;
    } cases[] = {
        {"M 1 2 3 4", "M1,2 L3,4"},                       // implicit lineto after a move
        {"M10 10 m 1 2 3 4", "M10,10 M11,12 L14,16"},     // relative move, relative lines
        {"10 20 30 40", "M10,20 L30,40"},                 // numbers first: absolute move
        {"M0 0 Q 5 5 10 0", "M0,0 L5,5 L10,0"},           // Q dropped, its numbers are lines
        {"M0 0 S1 1 2 2 T3 3", "M0,0 L1,1 L2,2 L3,3"},    // S and T dropped too
        {"M1 1 L 5", "M1,1 L5,0"},                        // a missing argument is 0
        {"M0 0 L5 5 Z 3 3", "M0,0 L5,5 Z"},               // numbers after Z end the data
        {"M1.5.5", "M1.5,0.5"},                           // 1.5 then .5
        {"M10-5", "M10,-5"},                              // 10 then -5
        {"M1e1 2E-1", "M10,0.2"},                         // exponents
        {"M0 0 h5 v5 H1 V0", "M0,0 L5,0 L5,5 L1,5 L1,0"}, // horizontal and vertical
        {"M1 1 h2 v3", "M1,1 L3,1 L3,4"},
        {"M0 0 c1 1 2 2 3 3", "M0,0 C1,1 2,2 3,3"},
        {"M2 2 C1 1 2 2 3 3 4 4 5 5 6 6", "M2,2 C1,1 2,2 3,3 C4,4 5,5 6,6"},
        {"M1 1 l2 0 z l1 1", "M1,1 L3,1 Z L2,2"}, // after a close the start is current
        {"M0 0 A0 5 0 0 1 10 0", "M0,0 L10,0"},   // zero radius: a line
        {"M3 3 A5 5 0 0 1 3 3", "M3,3 L3,3"},     // ends at its start: a line
        {"M0 0 a1 1 0 011 2", "M0,0 L0,0"},       // flags 0, 11, 2: no end point left
        {"M 1 L 2 3", "M1,0 L2,3"},               // a letter used up as an argument
        {"", ""},
        {"#!", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parsed(c.d), c.segments) << c.d;
}

TEST(KitGlyphPath, ArcsFindTheirCentreAndScaleTooSmallRadii) {
    // Radius 1 cannot reach 10 away: scaled to 5, a half circle about (5, 0).
    Path small;
    KitGlyph::parsePath("M0 0 A1 1 0 0 1 10 0", small);
    mw::ui::Rect b = small.controlBounds();
    EXPECT_NEAR(b.minX(), 0, 1e-9);
    EXPECT_NEAR(b.maxX(), 10, 1e-9);
    EXPECT_NEAR(b.height(), 5, 1e-6);
    EXPECT_NEAR(small.currentPoint().x, 10, 1e-9);
    EXPECT_NEAR(small.currentPoint().y, 0, 1e-9);

    // Sweep decides the side; the large arc goes the long way round a radius-6 circle. The
    // control points hold the curve, so they reach its true extreme and a little beyond.
    struct Case {
        const char *d;
        double lo, hi; // the curve's own extent in y
    } cases[] = {
        {"M0 0 A5 5 0 0 1 10 0", -5, 0},
        {"M0 0 A5 5 0 0 0 10 0", 0, 5},
        {"M0 0 A6 6 0 1 1 10 0", -(6 + std::sqrt(11.0)), 0},
        {"M0 0 A6 6 0 0 1 10 0", -(6 - std::sqrt(11.0)), 0},
        {"M0 0 a1 1 0 0 1 2 0 0 0", -1, 0},
        {"M0 0 A10 5 90 0 1 10 0", -10, 0}, // turned a quarter: the long radius stands up
    };
    for (const Case &c : cases) {
        Path p;
        KitGlyph::parsePath(c.d, p);
        mw::ui::Rect r = p.controlBounds();
        EXPECT_LE(r.minY(), c.lo + 1e-6) << c.d;
        EXPECT_GT(r.minY(), c.lo - 0.6) << c.d;
        EXPECT_GE(r.maxY(), c.hi - 1e-6) << c.d;
        EXPECT_LT(r.maxY(), c.hi + 0.6) << c.d;
    }
}

TEST(KitGlyphPath, NumbersReadOnlyWhenTheWholeValueIsANumber) {
    struct Case {
        const char *text;
        std::optional<double> value;
    } cases[] = {
        {"1", 1},     {"-2.5", -2.5}, {"+.5", 0.5},  {"1e2", 100}, {"3.", 3},
        {" 1", {}},   {"1 ", {}},     {"1px", {}},   {"inf", {}},  {"nan", {}},
        {"0x10", {}}, {"", {}},       {"1e999", {}}, {"1,5", {}},  {"-", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KitGlyph::readNumber(c.text), c.value) << c.text;
}

TEST(KitGlyphDocument, ElementsPaintDashesAndAttributes) {
    auto parts = KitGlyph::parse(R"svg(<svg><g transform="scale(2)">
        <path d="M0 0 L1 1"/>
        <path d="M0 0 L1 1" fill="none" stroke="none"/>
        <path d="M0 0 L1 1" fill="red" d="M2 2 L3 3">
        <path d='M0 0 L1 1'/>
        <pathway d="M9 9"/>
        <path d="M0 0 h4" stroke-dasharray="4, 2"/>
        <path d="M0 0 h4" stroke-dasharray="4 x 2"/>
        <circle cx="12" cy="12" r="5" fill="black"/>
        <ellipse cx="1" cy="1" rx="1" ry="1"/>
    </g></svg>)svg");
    ASSERT_EQ(parts.size(), 7u);
    EXPECT_TRUE(parts[0].stroke);
    EXPECT_FALSE(parts[0].fill);
    EXPECT_FALSE(parts[1].stroke);
    EXPECT_FALSE(parts[1].fill);
    EXPECT_TRUE(parts[2].fill);
    EXPECT_EQ(describe(parts[2].path), "M2,2 L3,3"); // the later attribute wins
    EXPECT_TRUE(parts[3].path.isEmpty());            // single quotes are not seen
    EXPECT_EQ(parts[4].dash, (std::vector<double>{4, 2}));
    EXPECT_EQ(parts[5].dash, (std::vector<double>{4, 2}));
    EXPECT_TRUE(parts[4].stroke);
    EXPECT_EQ(parts[6].path.controlBounds(), mw::ui::Rect::make(7, 7, 10, 10));
    EXPECT_TRUE(parts[6].fill);
}

TEST(KitGlyphDocument, RectsRoundCutAndRefuseNegativeSizes) {
    struct Case {
        const char *element;
        mw::ui::Rect bounds;
        size_t curves;
    } cases[] = {
        {R"(<rect x="1" y="2" width="10" height="6"/>)", mw::ui::Rect::make(1, 2, 10, 6), 0},
        {R"(<rect x="1" y="2" width="10" height="6" rx="2"/>)", mw::ui::Rect::make(1, 2, 10, 6), 4},
        {R"(<rect x="1" y="2" width="10" height="6" ry="2"/>)", mw::ui::Rect::make(1, 2, 10, 6), 4},
        {R"(<rect x="0" y="0" width="10" height="6" rx="50"/>)", mw::ui::Rect::make(0, 0, 10, 6),
         4},
        {R"(<rect x="0" y="0" width="-10" height="6"/>)", {}, 0},
        {R"(<rect x="0" y="0" width="10" height="6" rx="-3"/>)", mw::ui::Rect::make(0, 0, 10, 6),
         0},
        {R"(<circle cx="3" cy="3" r="-2"/>)", {}, 0},
    };
    for (const Case &c : cases) {
        auto parts = KitGlyph::parse(c.element);
        ASSERT_EQ(parts.size(), 1u) << c.element;
        EXPECT_EQ(parts[0].path.controlBounds(), c.bounds) << c.element;
        size_t curves = 0;
        for (const auto &e : parts[0].path.elements())
            curves += e.op == Path::Op::curve;
        EXPECT_EQ(curves, c.curves) << c.element;
    }
    // Radii beyond half the size are cut to half: the corner curve of the 10 × 6 rect with
    // rx 50 starts 5 in from the left and 3 down from the top.
    auto cut = KitGlyph::parse(R"(<rect x="0" y="0" width="10" height="6" rx="50"/>)");
    bool reachesMid = false;
    for (const auto &e : cut[0].path.elements())
        for (auto q : e.p)
            reachesMid |= std::fabs(q.x - 5) < 1e-9 || std::fabs(q.y - 3) < 1e-9;
    EXPECT_TRUE(reachesMid);
}

TEST(KitGlyphDocument, HostileInputStaysBounded) {
    std::string many;
    for (int i = 0; i < 3000; ++i)
        many += "<path d=\"M0 0 L1 1\"/>";
    EXPECT_EQ(KitGlyph::parse(many).size(), KitGlyph::maxParts);
    std::string longPath = "<path d=\"M0 0";
    for (int i = 0; i < 100000; ++i)
        longPath += " 1 1";
    longPath += "\"/>";
    auto parts = KitGlyph::parse(longPath);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_LE(parts[0].path.elements().size(), KitGlyph::maxPathTokens / 2);
    EXPECT_TRUE(KitGlyph::parse("<path d=\"M0 0").empty()); // never closed
    EXPECT_TRUE(KitGlyph::parse("<<<<").empty());
}

class GlyphFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kitglyph-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        fs::create_directories(dir_ + "/res/Glyphs");
        KitGlyph::resetCacheForTests();
        mw::ui::setAppResourcesFolder(dir_ + "/res");
    }
    void TearDown() override {
        mw::ui::setAppResourcesFolder(std::nullopt);
        KitGlyph::resetCacheForTests();
        fs::remove_all(dir_);
    }
    void write(const std::string &name, const std::string &text) {
        std::ofstream(dir_ + "/res/Glyphs/glyph-" + name + ".svg") << text;
    }
    std::string dir_;
};

TEST_F(GlyphFolder, MissingGlyphsAreLookedForAgainAndFoundOnesReadOnce) {
    EXPECT_TRUE(KitGlyph::parts("dot").empty());
    write("dot", R"(<circle cx="12" cy="12" r="4"/>)");
    EXPECT_EQ(KitGlyph::parts("dot").size(), 1u); // looked for again, now found
    write("dot", R"(<circle cx="12" cy="12" r="4"/><circle cx="1" cy="1" r="1"/>)");
    EXPECT_EQ(KitGlyph::parts("dot").size(), 1u); // never read again
    EXPECT_EQ(KitGlyph::fileReads(), 1);

    write("bad", std::string("<path d=\"M0 0 L1 1\"/>\xff\xfe"));
    EXPECT_TRUE(KitGlyph::parts("bad").empty()); // not UTF-8: empty, not cached
    write("bad", "<path d=\"M0 0 L1 1\"/>");
    EXPECT_EQ(KitGlyph::parts("bad").size(), 1u);

    write("huge", std::string(KitGlyph::maxFileBytes + 1, ' '));
    EXPECT_TRUE(KitGlyph::parts("huge").empty());
    EXPECT_TRUE(KitGlyph::parts("../res/Glyphs/glyph-dot").empty());
}

TEST_F(GlyphFolder, TheDevelopmentCopyCountsOnlyInADevelopmentBuild) {
    std::string dev = dir_ + "/Marlowave/MarlowaveSupport/Assets.xcassets/Glyphs/glyph-x.imageset";
    fs::create_directories(dev);
    fs::create_directories(dir_ + "/cwd");
    std::ofstream(dev + "/glyph-x.svg") << "<circle r=\"1\"/>";
    std::string cwd = dir_ + "/cwd";
    EXPECT_EQ(KitGlyph::locateIn("x", dir_ + "/res", cwd, false), std::nullopt);
    EXPECT_EQ(
        KitGlyph::locateIn("x", dir_ + "/res", cwd, true),
        cwd + "/../Marlowave/MarlowaveSupport/Assets.xcassets/Glyphs/glyph-x.imageset/glyph-x.svg");
    write("x", "<circle r=\"2\"/>"); // the bundle's copy comes first
    EXPECT_EQ(KitGlyph::locateIn("x", dir_ + "/res", cwd, true), dir_ + "/res/Glyphs/glyph-x.svg");
    // The shipped build never looks beside the current folder.
#ifndef CORVEX_GLYPH_DEVELOPMENT_COPY
    EXPECT_FALSE(KitGlyph::developmentLookup());
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    fs::remove(dir_ + "/res/Glyphs/glyph-x.svg");
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    EXPECT_EQ(KitGlyph::locate("x"), std::nullopt);
    ASSERT_EQ(chdir(old), 0);
#endif
}

// Alpha of the glyph drawn at `px` pixels by us and by rsvg-convert; the files carry the same
// line width, caps and joins on their root so both draw the same thing.
TEST(KitGlyphRender, ShippedGlyphsMatchAnIndependentRenderer) {
    const char *tool = "/usr/bin/rsvg-convert";
    if (access(tool, X_OK) != 0) GTEST_SKIP() << "rsvg-convert is not installed";
    mw::ui::setAppResourcesFolder(kResources);
    KitGlyph::resetCacheForTests();
    char tmpl[] = "/tmp/kitglyph-rsvg-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const int px = 96;
    for (const char *name : {"calibrate", "settings", "sliders2", "care"}) {
        std::string svg = kResources + "/Glyphs/glyph-" + name + ".svg";
        std::string png = std::string(tmpl) + "/" + name + ".png";
        std::string size = std::to_string(px);
        const char *argv[] = {tool,        "-w", size.c_str(), "-h",   size.c_str(),
                              svg.c_str(), "-o", png.c_str(),  nullptr};
        mw_process_options o;
        o.path = tool;
        o.argv = argv;
        mw_process_result r;
        ASSERT_EQ(mw_process_run(&o, 10 * MW_NS_PER_SEC, &r), 0);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        auto theirs = mw::ui::Image::loadPng(png);
        ASSERT_TRUE(theirs) << name;

        mw::ui::Surface ours(px, px, px / 24.0);
        {
            mw::ui::Canvas c(ours);
            KitGlyph::image(name, 24).draw(c, mw::ui::Rect::make(0, 0, 24, 24));
        }
        ASSERT_FALSE(KitGlyph::parts(name).empty()) << name;
        const mw::ui::Surface &ref = *theirs->pixels();
        double diff = 0, ink = 0;
        int far = 0;
        for (int y = 0; y < px; ++y)
            for (int x = 0; x < px; ++x) {
                int a = ours.pixel(x, y).a, b = ref.pixel(x, y).a;
                diff += std::abs(a - b);
                ink += b;
                far += std::abs(a - b) > 128;
            }
        EXPECT_LT(diff / ink, 0.05) << name;   // within 5 % of the ink
        EXPECT_LT(far, px * px / 500) << name; // and hardly a pixel half wrong
    }
    fs::remove_all(tmpl);
    mw::ui::setAppResourcesFolder(std::nullopt);
    KitGlyph::resetCacheForTests();
}

} // namespace
} // namespace corvex
