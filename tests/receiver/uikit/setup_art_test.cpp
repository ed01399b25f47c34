/*
 * Checks the setup artwork by drawing each page on a Stage and reading single pixels at chosen
 * points of the design. The Art helper owns the view and its stage and turns design coordinates
 * into stage coordinates, so the tests can name points in the drawing's own 220 by 120 space.
 * Expected colours come either from the palette, resolved for the appearance under test, or from
 * fixed hex values where the picture is the same in light and dark. Other tests cover the page
 * sizes, the redraw flag, the helper state shown by the cable, the icon lookup, and page numbers
 * that must draw nothing.
 */
#include "receiver/uikit/setup_art.h"

#include "platform/ui/resources.h"
#include "receiver/uikit/palette.h"
#include "tests/receiver/uikit/stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using mw::ui::Appearance;
using mw::ui::Colour;
using mw::ui::Pixel;
using mw::ui::Rect;
using uikittest::near;
using uikittest::px;
using uikittest::Stage;

const Pixel kClear{0, 0, 0, 0};
const Pixel kWhite{255, 255, 255, 255};

// Passes through the same px conversion as the palette colours, so both kinds of expected value
// are rounded alike.
Pixel hex(uint32_t rgb) {
    return px(Colour::hex(rgb));
}
// Resolved for the given appearance explicitly, so the result does not depend on which appearance
// is current while the test runs.
Pixel named(int name, Appearance a) {
    return px(mw_ui_colour_resolve(name, a));
}

// Keeps the icon lookup on the receiver's own resources for one test.
struct Resources {
    // The folder is set for the whole process, not for one view, so an object of this type has to
    // be alive while the art is created and drawn.
    explicit Resources(const std::string &folder) { mw::ui::setAppResourcesFolder(folder); }
    // Clears the override again, even when a fatal assertion leaves the test early, so that later
    // tests do not inherit the folder.
    ~Resources() { mw::ui::setAppResourcesFolder(std::nullopt); }
};
const std::string kReceiverResources = MW_SOURCE_DIR "/resources/receiver/Resources";

// A view of the standard size on a stage; design point (x, y) of pages 1, 2, 4 and 5 lands at
// 1.3 × (x, y) there, the placed area filling the view.
struct Art {
    // Must stay declared before stage: members are initialised in this order, and the stage's
    // initialiser already uses the view.
    std::shared_ptr<ImacSetupArtView> view;
    Stage stage;
    // A height of 0 means the view's own intrinsic height. A positive one sizes both the stage and
    // the view, which the icon test uses to get less room than the standard page.
    Art(int page, Appearance a, double height = 0)
        : view(std::make_shared<ImacSetupArtView>(page)),
          stage(view, a, {286, height > 0 ? height : view->intrinsicContentSize().height}) {
        if (height > 0) view->setFrame(Rect::make(0, 0, 286, height));
    }
    // The default scale is 286 / 220 = 1.3, so design point (40, 50) is read at (52, 65). Pages
    // drawn at another scale or away from the corner pass their own scale and offset.
    Pixel design(double x, double y, double scale = 1.3, double dx = 0, double dy = 0) {
        return stage.at(dx + x * scale, dy + y * scale);
    }
    // Samples a grid with 3 points between samples and stops at the first pixel with any alpha. A
    // mark smaller than the grid could slip through, but a page's drawing could not.
    bool blank() {
        for (double y = 0.5; y < view->bounds().height(); y += 3)
            for (double x = 0.5; x < 286; x += 3)
                if (stage.at(x, y).a != 0) return false;
        return true;
    }
};

// The cable's first curve in design space.
mw::ui::Point cableAt(double t) {
    // The usual cubic weights, applied from (76, 74) to (128, 98) with control points (100, 74)
    // and (104, 98). At t = 0.5 they are 1/8, 3/8, 3/8 and 1/8, which gives (102, 86).
    double u = 1 - t;
    double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    return {a * 76 + b * 100 + c * 104 + d * 128, a * 74 + b * 74 + c * 98 + d * 98};
}

// The full pages are 120 × 1.3 = 156 high and page 3 only 68 × 1.3 = 88.4. Page numbers outside
// the drawn range still report the full height, so the window keeps its shape.
TEST(ImacSetupArtView, SizesAndThePage) {
    struct Case {
        int page;
        double height;
    };
    for (Case c : {Case{0, 156}, Case{1, 156}, Case{3, 88.4}, Case{5, 156}, Case{6, 156}}) {
        ImacSetupArtView v(c.page);
        EXPECT_EQ(v.intrinsicContentSize(), (mw::ui::Size{286, c.height})) << c.page;
        EXPECT_EQ(v.frame(), Rect::make(0, 0, 286, c.height)) << c.page;
        EXPECT_TRUE(v.isFlipped());
    }
    ImacSetupArtView v(1);
    // Changing the page must change the intrinsic height too, not only what is drawn.
    v.setPage(3);
    EXPECT_EQ(v.page(), 3);
    EXPECT_DOUBLE_EQ(v.intrinsicContentSize().height, 88.4);
}

TEST(ImacSetupArtView, KeyboardAndMouseInBothAppearances) {
    for (Appearance a : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(a == Appearance::light ? "light" : "dark");
        // Both pages show the same keyboard and mouse. Page 2 differs only once the permission is
        // given, which is not the case in a new view.
        for (int page : {1, 2}) {
            Art art(page, a);
            const Pixel tile = named(MW_UI_SETUP_TILE, a), ink = named(MW_UI_SETUP_TEXT1, a);
            EXPECT_TRUE(near(art.design(40, 47), tile)) << page;  // keyboard body
            EXPECT_TRUE(near(art.design(28, 67), ink)) << page;   // its outline
            EXPECT_TRUE(near(art.design(46, 56), ink)) << page;   // a key of the top row
            EXPECT_TRUE(near(art.design(53, 56), tile)) << page;  // between two keys
            EXPECT_TRUE(near(art.design(50, 70), ink)) << page;   // a key of the second row
            EXPECT_TRUE(near(art.design(90, 82), ink)) << page;   // the space bar
            EXPECT_TRUE(near(art.design(179, 80), tile)) << page; // mouse body
            EXPECT_TRUE(near(art.design(179, 54), ink)) << page;  // its wheel
            EXPECT_EQ(art.design(186, 24).a, 0) << page;          // no tick yet
            EXPECT_EQ(art.design(10, 10).a, 0) << page;
        }
    }
}

// The disc is sampled at (186, 24) and the white mark at two points along its stroke. Page 1 gets
// the same permission and must stay transparent at the tick, which shows that the page and the
// flag are both needed.
TEST(ImacSetupArtView, TheTickOnlyOnPageTwoWhenAllowed) {
    for (Appearance a : {Appearance::light, Appearance::dark}) {
        Art two(2, a);
        two.view->setInputMonitoringAllowed(true);
        EXPECT_TRUE(near(two.design(186, 24), named(MW_UI_OK, a)));
        EXPECT_TRUE(near(two.design(180.5, 36.5), kWhite));
        EXPECT_TRUE(near(two.design(188.5, 33.5), kWhite));

        Art one(1, a);
        one.view->setInputMonitoringAllowed(true);
        EXPECT_EQ(one.design(186, 24).a, 0);
        EXPECT_EQ(one.design(180.5, 36.5).a, 0);
    }
}

TEST(ImacSetupArtView, RedrawsOnlyOnAChangedPermissionButAlwaysOnAHelperState) {
    Art art(2, Appearance::light);
    // Reading a pixel makes the stage draw, which clears the view's redraw flag. Without this the
    // checks below would see the flag left over from setting up.
    art.stage.at(0, 0);
    // False is already the starting value, so nothing has changed and no redraw may be asked for.
    art.view->setInputMonitoringAllowed(false);
    EXPECT_FALSE(art.view->needsDisplay());
    art.view->setInputMonitoringAllowed(true);
    EXPECT_TRUE(art.view->needsDisplay());
    art.stage.at(0, 0);
    art.view->setInputMonitoringAllowed(true);
    EXPECT_FALSE(art.view->needsDisplay());
    // The helper state and the page ask for a redraw unconditionally, even though page 2 does not
    // show the helper and the page set below is the current one.
    art.view->setHelperState(0);
    EXPECT_TRUE(art.view->needsDisplay());
    art.stage.at(0, 0);
    art.view->setPage(2);
    EXPECT_TRUE(art.view->needsDisplay());
}

TEST(ImacSetupArtView, SunriseAtItsScaleCentred) {
    // 162.14 × 88.44 centred in 286 × 88.4.
    const double s = 0.737, dx = (286 - 220 * s) / 2, dy = (88.4 - 120 * s) / 2;
    // The offsets come to 61.93 across and −0.02 down, since the drawing is a hair taller than the
    // view. The sky is a gradient and gets a wider tolerance than the flat disc.
    for (Appearance a : {Appearance::light, Appearance::dark}) {
        Art art(3, a);
        EXPECT_TRUE(near(art.design(110, 16, s, dx, dy), hex(0x0C0907), 8)); // sky near its top
        EXPECT_TRUE(near(art.design(104, 66, s, dx, dy), hex(0xFFB067), 3)); // the rising disc
        // Nine design points below the sample that hit the disc, the colour must be clearly
        // different, hence the negated check with a generous tolerance.
        EXPECT_FALSE(
            near(art.design(104, 75, s, dx, dy), hex(0xFFB067), 30)); // only its upper half
        EXPECT_TRUE(near(art.design(54, 40, s, dx, dy), named(MW_UI_SETUP_TEXT1, a), 30));
        EXPECT_TRUE(near(art.design(80, 70, s, dx, dy), named(MW_UI_SETUP_TEXT1, a), 30));
        EXPECT_EQ(art.design(30, 40, s, dx, dy).a, 0);
        // Two points to the left of the centred drawing, so nothing may spill into the side
        // margin.
        EXPECT_EQ(art.stage.at(dx - 2, 40).a, 0);
    }
}

// Only states 3 and 4 have a look of their own: a solid cable with a tick or an exclamation mark.
// Other values, including 7 and −1, fall back to the dashed grey cable without a badge.
TEST(ImacSetupArtView, TheCableShowsTheHelperState) {
    struct Case {
        int state;
        int cable; // palette name
        bool dashed;
        int badge; // 0 none, 1 tick, 2 exclamation mark
    };
    const Case cases[] = {
        {0, MW_UI_SETUP_TEXT3, true, 0},  {1, MW_UI_SETUP_TEXT3, true, 0},
        {2, MW_UI_SETUP_TEXT3, true, 0},  {7, MW_UI_SETUP_TEXT3, true, 0},
        {-1, MW_UI_SETUP_TEXT3, true, 0}, {3, MW_UI_OK, false, 1},
        {4, MW_UI_BAD, false, 2},
    };
    for (Appearance a : {Appearance::light, Appearance::dark}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "state " << c.state << (a == Appearance::dark));
            Art art(4, a);
            art.view->setHelperState(c.state);
            const Pixel cable = named(c.cable, a);
            // Counts samples along the first half of the curve that show the cable colour and
            // samples that are fully transparent. Pixels on the soft edge of a dash belong to
            // neither, so the two counts need not add up to the number of samples.
            int on = 0, off = 0;
            // Stops at the middle of the curve, (102, 86), because the badge is drawn close by and
            // would otherwise be counted as cable.
            for (double t = 0.1; t <= 0.5; t += 0.01) {
                mw::ui::Point p = cableAt(t);
                Pixel got = art.design(p.x, p.y);
                if (near(got, cable, 3))
                    ++on;
                else if (got.a == 0)
                    ++off;
            }
            // A dashed cable must show both ink and gaps. A solid one must have no gap at all, and
            // nearly all of its roughly 40 samples must match the colour.
            if (c.dashed) {
                EXPECT_GT(on, 3);
                EXPECT_GT(off, 5);
            } else {
                EXPECT_EQ(off, 0);
                EXPECT_GT(on, 35);
            }
            // The badge disc, its mark, and the Mac and iMac around.
            Pixel disc = art.design(108, 84),
                  mark = c.badge == 1 ? art.design(108, 94) : art.design(112, 90);
            // Without a badge both samples must be transparent, which also shows that the cable
            // itself does not run through them.
            if (c.badge == 0) {
                EXPECT_EQ(disc.a, 0);
                EXPECT_EQ(mark.a, 0);
            } else {
                EXPECT_TRUE(near(disc, cable));
                EXPECT_TRUE(near(mark, kWhite));
                // The disc has the cable's colour, so this point tells a mark of the right shape
                // from a disc that is simply white inside.
                EXPECT_TRUE(near(art.design(116, 97), cable)); // beside the mark
            }
            EXPECT_TRUE(near(art.design(40, 54), named(MW_UI_SETUP_TILE, a)));
            EXPECT_TRUE(near(art.design(178, 40), named(MW_UI_SETUP_TILE, a)));
            EXPECT_TRUE(near(art.design(40, 80), named(MW_UI_SETUP_TEXT1, a)));
        }
    }
}

// The two ratios are 440 / 220 = 2 and 156 / 120 = 1.3. Taking the smaller keeps the whole drawing
// visible and leaves (440 − 286) / 2 = 77 free on each side.
TEST(ImacSetupArtView, TheCableFillsItsViewAtTheSmallerRatio) {
    // 440 × 156: the height decides (scale 1.3), the drawing centred across.
    auto view = std::make_shared<ImacSetupArtView>(4);
    view->setFrame(Rect::make(0, 0, 440, 156));
    Stage s(view, Appearance::light, {440, 156});
    const double dx = (440 - 286) / 2.0;
    EXPECT_TRUE(near(s.at(dx + 40 * 1.3, 54 * 1.3), named(MW_UI_SETUP_TILE, Appearance::light)));
    EXPECT_EQ(s.at(dx - 2, 54 * 1.3).a, 0);
}

// The picture of the Mac has fixed colours, so the same hex values are expected in both
// appearances.
TEST(ImacSetupArtView, MacOnScreen) {
    struct Point {
        double x, y;
        uint32_t colour;
    };
    const Point points[] = {
        {47, 40, 0x16120F},   // body, left of the screen
        {70, 30, 0xFFF9F1},   // front window
        {150, 60, 0xFFF4E6},  // back window
        {108, 40, 0xFFF4E6},  // the back one over the front one
        {60, 85, 0xD8D1C6},   // chin
        {110, 100, 0xCFC8BD}, // stand
        {110, 112, 0xBDB5A9}, // foot
    };
    for (Appearance a : {Appearance::light, Appearance::dark}) {
        Art art(5, a);
        for (const Point &p : points)
            EXPECT_TRUE(near(art.design(p.x, p.y), hex(p.colour))) << p.x << ", " << p.y;
        // The screen is a gradient and the sample lies near its end, not on it, so a tolerance of
        // 8 allows for the first steps of the blend.
        EXPECT_TRUE(near(art.design(100, 14), hex(0x301811), 8)); // the screen's top stop
        EXPECT_TRUE(near(art.design(100, 76), hex(0xFCB26D), 8)); // and its bottom
        EXPECT_EQ(art.design(20, 50).a, 0);
    }
}

TEST(ImacSetupArtView, TheIconCentredAtMostTheHeight) {
    // Declared before any Art, so the folder is already set when the icon is looked up and is
    // reset only after the last Art has gone.
    Resources resources(kReceiverResources);
    struct Case {
        double height, side;
    };
    // The icon is as large as the height allows, up to 112 × 1.3 = 145.6. At 156 high it is
    // therefore placed at x = 70.2 and y = 5.2, and at 120 high it touches the top and bottom.
    for (Case c : {Case{120, 120}, Case{156, 145.6}}) {
        SCOPED_TRACE(c.height);
        Art art(0, Appearance::light, c.height);
        const double x = (286 - c.side) / 2, y = (c.height - c.side) / 2;
        EXPECT_EQ(art.stage.at(x + c.side / 2, y + c.side / 2).a, 255);
        // Upright: the icon's dark top above its light bottom.
        Pixel top = art.stage.at(x + c.side * 0.2, y + c.side * 0.1);
        Pixel bottom = art.stage.at(x + c.side * 0.2, y + c.side * 0.9);
        EXPECT_EQ(top.a, 255);
        // Compares the two ends by a clear margin instead of exact colours, so that an icon drawn
        // upside down fails while small differences in scaling do not matter.
        EXPECT_LT(top.r + top.g, bottom.r + bottom.g - 100);
        EXPECT_EQ(art.stage.at(x - 1, y + c.side / 2).a, 0);
        EXPECT_EQ(art.stage.at(x + c.side + 1, y + c.side / 2).a, 0);
        EXPECT_EQ(art.stage.at(x + 0.5, y + 0.5).a, 0); // its rounded corner
    }
}

// A folder without an icon must leave page 0 transparent, with no placeholder and no failure.
TEST(ImacSetupArtView, WithoutAnIconThePageIsEmpty) {
    Resources resources(testing::TempDir() + "no-such-folder");
    Art art(0, Appearance::light);
    EXPECT_TRUE(art.blank());
}

// The permission and helper state are set to the values that add a tick on pages 2 and 4, to show
// that neither mark leaks onto a page without a drawing.
TEST(ImacSetupArtView, PagesBeyondTheWalkThroughDrawNothing) {
    for (int page : {6, 7, 100, -1}) {
        Art art(page, Appearance::dark);
        art.view->setInputMonitoringAllowed(true);
        art.view->setHelperState(3);
        EXPECT_TRUE(art.blank()) << page;
    }
}

} // namespace
