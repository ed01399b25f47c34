/*
 * Checks how a test screen is located in a photo, from the pixels to the final verdict. Rendered
 * photos with known corners, angle, blur and cell size measure the accuracy, and altered ones each
 * provoke one issue. Flat grey canvases then reach the early stops and the cases where the bezel
 * sees a cut side. The last group skips the image work: it fills in a marker fit and a bezel by
 * hand and calls placeScreen, which chooses between them and sets the issues. Corners run
 * top-left, top-right, bottom-right, bottom-left of the screen throughout.
 */
#include "main/calibration/screen_locate.h"

#include "main/calibration/test_screen.h"
#include "tests/main/calibration/luma_canvas.h"
#include "tests/support/photo/synthetic_photo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace corvex::Calibration;
using calibtest::LumaCanvas;
using corvex::CalibrationIssue;
using mwtest::PhotoSetup;
using mwtest::PhotoTurn;

using Issues = std::vector<CalibrationIssue>;

ScreenLocation locate(const mwtest::SyntheticPhoto &photo, double aspect) {
    return locateScreen(photo.width, photo.height, photo.rgba, aspect);
}

// Repeats each luma value in all three colour channels, so weighting them gives the same value
// back. The cast drops fractions and needs values from 0 to 255.
std::vector<std::uint8_t> rgbaOf(const LumaCanvas &c) {
    std::vector<std::uint8_t> out(c.lum.size() * 4, 255);
    for (std::size_t i = 0; i < c.lum.size(); ++i) {
        const auto v = static_cast<std::uint8_t>(c.lum[i]);
        out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = v;
    }
    return out;
}

// --- Accuracy over poses, sizes, lenses and turned photos -------------------------------

struct Pose {
    // Becomes the last part of the test's name, so it has to be unique within the list and made of
    // letters and digits only.
    const char *name;
    double yaw, pitch, roll;
    double focalShare;
    double screenShare;
    std::int64_t width, height;
    double blur;
    PhotoTurn turn;
    // Rows in the list may stop before these members and then get no shift and an exposure of
    // 0.85.
    double shiftX = 0, shiftY = 0;
    double exposure = 0.85;
};

class LocateAccuracy : public ::testing::TestWithParam<Pose> {};

TEST_P(LocateAccuracy, CornersAngleBlurAndCellSizeMatchTheTruth) {
    const Pose &p = GetParam();
    PhotoSetup s;
    s.yaw = p.yaw;
    s.pitch = p.pitch;
    s.roll = p.roll;
    s.focalShare = p.focalShare;
    s.screenShare = p.screenShare;
    s.width = p.width;
    s.height = p.height;
    s.blur = p.blur;
    s.turn = p.turn;
    s.shiftX = p.shiftX;
    s.shiftY = p.shiftY;
    s.exposure = p.exposure;
    s.seed = static_cast<std::uint64_t>(p.width * 31 + p.height) ^
             static_cast<std::uint64_t>(p.yaw * 7 + 100);
    // Of the listed poses only DimTintedNoisy, at 0.45, goes below this limit, so colour cast,
    // vignetting and stronger noise are tested together with low light.
    if (p.exposure < 0.6) {
        s.whiteBalance = {1.25, 1.0, 0.8};
        s.vignetting = 0.35;
        s.noise = 2.5;
    }
    const mwtest::SyntheticPhoto photo = mwtest::renderPhoto(s);
    const ScreenLocation loc = locate(photo, s.aspect);

    // GoogleTest evaluates the streamed part only when the check fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(loc.issues.empty()) << corvex::rawValue(loc.issues.front());
    EXPECT_FALSE(loc.finished);
    EXPECT_EQ(loc.located, "markers+bezel");
    // Stops the test here if corners are missing, since the loop below indexes four of them.
    ASSERT_EQ(loc.corners.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_LE(std::hypot(loc.corners[i].x - photo.corners[i].x,
                             loc.corners[i].y - photo.corners[i].y),
                  1.0)
            << "corner " << i;
    }
    ASSERT_TRUE(loc.viewAngle.has_value());
    EXPECT_NEAR(*loc.viewAngle, photo.viewAngle, 1.5);
    ASSERT_TRUE(loc.blurPixels.has_value());
    // The tolerance grows with the true blur: 0.2 pixels at a blur of 0.8, half a pixel at 2.0.
    EXPECT_NEAR(*loc.blurPixels, photo.blur, 0.25 * photo.blur);
    ASSERT_TRUE(loc.cellPixels.has_value());
    EXPECT_NEAR(*loc.cellPixels, photo.cellPixels, 0.02 * photo.cellPixels);
    EXPECT_EQ(loc.diagnostics.at("markers"), 8);
    EXPECT_EQ(loc.diagnostics.at("bezel"), 1);
    EXPECT_EQ(loc.planes.width, photo.width);
}

INSTANTIATE_TEST_SUITE_P(
    Poses, LocateAccuracy,
    ::testing::Values(
        Pose{"HeadOn", 0, 0, 0, 0.72, 0.6, 1600, 1200, 1.0, PhotoTurn::none},
        Pose{"Yaw10Pitch5", 10, 5, 0, 0.72, 0.6, 1600, 1200, 1.0, PhotoTurn::none},
        Pose{"Yaw20", 20, 0, 0, 0.72, 0.6, 1600, 1200, 1.0, PhotoTurn::none},
        Pose{"Pitch20", 0, 20, 0, 0.72, 0.6, 1600, 1200, 1.0, PhotoTurn::none},
        Pose{"Yaw20Pitch20LongLens", 20, 20, 0, 0.9, 0.55, 1600, 1200, 1.2, PhotoTurn::none},
        Pose{"WideLensLargePhoto", -18, 8, 2, 0.6, 0.6, 2000, 1500, 1.0, PhotoTurn::none},
        Pose{"MirroredLeftRight", 12, -6, 0, 0.72, 0.6, 1600, 1200, 1.0,
             PhotoTurn::mirrorLeftRight},
        Pose{"MirroredTopBottom", -8, 14, 0, 0.72, 0.6, 1600, 1200, 1.0,
             PhotoTurn::mirrorTopBottom},
        Pose{"UpsideDownRolled", 8, 10, -4, 0.72, 0.6, 1600, 1200, 1.0, PhotoTurn::halfTurn},
        Pose{"SmallPhoto", 5, -5, 0, 0.72, 0.6, 1200, 900, 0.8, PhotoTurn::none},
        Pose{"BlurredLargePhoto", -6, 12, 0, 0.72, 0.6, 2000, 1500, 2.0, PhotoTurn::none},
        Pose{"OffCentre", 14, -9, 0, 0.72, 0.45, 1600, 1200, 1.0, PhotoTurn::none, 0.08, -0.05},
        Pose{"PortraitPhoto", 6, -10, 0, 0.72, 0.3, 1200, 1600, 1.0, PhotoTurn::none},
        Pose{"DimTintedNoisy", -15, -12, 1, 0.72, 0.6, 1440, 1080, 1.3, PhotoTurn::none, 0, 0,
             0.45}),
    [](const ::testing::TestParamInfo<Pose> &info) { return std::string(info.param.name); });

// --- One photo for each issue the location decides ----------------------------------------

struct Variant {
    // Used as the test name's suffix, so it has to be unique and alphanumeric.
    const char *name;
    // Alters a default PhotoSetup before rendering, so a variant states only what differs from an
    // ordinary photo.
    std::function<void(PhotoSetup &)> change;
    Issues issues;
    const char *located;
};

// A square picture of 40 small dots: many candidates, no plausible marker set and no screen
// shape.
mwtest::GreyPicture polkaDots() {
    // White everywhere at first; the dots are then stamped in black.
    mwtest::GreyPicture pic;
    pic.width = 1000;
    pic.height = 1000;
    pic.grey.assign(1000 * 1000, 255);
    std::uint64_t state = 12345;
    auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // Centres fall between 50 and 949, so a dot of radius 6 stays between 44 and 955 and the
        // writes below never leave the picture.
        return static_cast<std::int64_t>((state >> 33) % 900) + 50;
    };
    for (int d = 0; d < 40; ++d) {
        const std::int64_t cx = next();
        const std::int64_t cy = next();
        for (std::int64_t y = -6; y <= 6; ++y) {
            for (std::int64_t x = -6; x <= 6; ++x) {
                if (x * x + y * y <= 36)
                    pic.grey[static_cast<std::size_t>((cy + y) * 1000 + cx + x)] = 0;
            }
        }
    }
    return pic;
}

class LocateIssues : public ::testing::TestWithParam<Variant> {};

TEST_P(LocateIssues, EachVariantGivesItsIssue) {
    const Variant &v = GetParam();
    PhotoSetup s;
    v.change(s);
    const mwtest::SyntheticPhoto photo = mwtest::renderPhoto(s);
    const ScreenLocation loc = locate(photo, s.aspect);
    // The lengths have to agree before the loop indexes both lists. Issues are compared in order,
    // so an extra or reordered one fails too.
    ASSERT_EQ(loc.issues.size(), v.issues.size());
    for (std::size_t i = 0; i < v.issues.size(); ++i) {
        EXPECT_EQ(loc.issues[i], v.issues[i]) << corvex::rawValue(loc.issues[i]);
    }
    // The markers place every located variant; whether the bezel joins in is a detail.
    EXPECT_EQ(loc.located.substr(0, std::string(v.located).size()), v.located);
    if (loc.located != std::string("none")) {
        // Still located well enough to tell the user why.
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_LE(std::hypot(loc.corners[i].x - photo.corners[i].x,
                                 loc.corners[i].y - photo.corners[i].y),
                      1.0);
        }
    } else {
        // Without a location no geometry may be left behind, and the result is finished because
        // nothing can be measured from it.
        EXPECT_TRUE(loc.corners.empty());
        EXPECT_FALSE(loc.viewAngle.has_value());
        EXPECT_TRUE(loc.finished);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Variants, LocateIssues,
    ::testing::Values(Variant{"TooSmall",
                              [](PhotoSetup &s) {
                                  // The accepted blur shrinks with the cells, being 0.13 of a
                                  // cell. A blur of 0.7 stays within that down to cells of about
                                  // 5.4 pixels, which lets this variant expect tooSmall without
                                  // tooBlurry.
                                  s.screenShare = 0.21;
                                  s.blur = 0.7;
                              },
                              {CalibrationIssue::tooSmall},
                              "markers"},
                      Variant{"TooAngled",
                              [](PhotoSetup &s) {
                                  // The accuracy pose with yaw 20 and pitch 20 raises no issue, so
                                  // the limit on the angle lies somewhere between that tilt and
                                  // this one.
                                  s.yaw = 36;
                                  s.pitch = 10;
                                  s.focalShare = 0.8;
                              },
                              {CalibrationIssue::tooAngled},
                              "markers"},
                      Variant{"TooBlurry",
                              [](PhotoSetup &s) { s.blur = 4.5; },
                              {CalibrationIssue::tooBlurry},
                              "markers"},
                      Variant{"CutOffAtTheSide",
                              [](PhotoSetup &s) { s.shiftX = 0.13; },
                              {CalibrationIssue::screenCutOff},
                              "markers"},
                      Variant{"CutOffAtTheTop",
                              [](PhotoSetup &s) {
                                  // The larger screen leaves less room around it, so a small
                                  // upward shift is enough to push its top edge out of the photo.
                                  s.screenShare = 0.8;
                                  s.shiftY = -0.08;
                              },
                              {CalibrationIssue::screenCutOff},
                              "markers"},
                      Variant{"PolkaDots",
                              [](PhotoSetup &s) {
                                  // The test passes s.aspect on to the locator as well, so the
                                  // picture and the expected shape agree and the dots alone cause
                                  // the refusal.
                                  s.aspect = 1.0;
                                  s.content = polkaDots();
                              },
                              {CalibrationIssue::notTheTestScreen},
                              "none"},
                      Variant{"QuarterTurn",
                              [](PhotoSetup &s) { s.turn = PhotoTurn::quarterTurnClockwise; },
                              {CalibrationIssue::notTheTestScreen},
                              "none"},
                      Variant{"TooDark",
                              [](PhotoSetup &s) { s.exposure = 0.06; },
                              {CalibrationIssue::tooDark},
                              "none"},
                      Variant{"CentreOffTheScreen",
                              [](PhotoSetup &s) {
                                  // Moves the smaller screen so far sideways that the photo's
                                  // centre no longer lies on it. The bright screen elsewhere makes
                                  // this screenNotFound and not tooDark.
                                  s.shiftX = 0.45;
                                  s.screenShare = 0.4;
                              },
                              {CalibrationIssue::screenNotFound},
                              "none"}),
    [](const ::testing::TestParamInfo<Variant> &info) { return std::string(info.param.name); });

TEST(LocateScreen, CutOffPhotoStillCarriesItsGeometry) {
    // The right edge lies past the photo's, every marker stays in.
    PhotoSetup s;
    s.shiftX = 0.13;
    const mwtest::SyntheticPhoto photo = mwtest::renderPhoto(s);
    const ScreenLocation loc = locate(photo, s.aspect);
    // Finished does not mean that nothing was located: an issue ends the work, while corners,
    // angle and cell size stay available.
    EXPECT_TRUE(loc.finished);
    EXPECT_EQ(loc.bezel.cut, (std::vector<std::string>{"right"}));
    EXPECT_TRUE(loc.viewAngle.has_value());
    EXPECT_TRUE(loc.cellPixels.has_value());
    EXPECT_EQ(loc.blurPixels, 1.0); // no bezel: the blur is taken as one pixel
    // Pixel centres have whole coordinates, so the photo ends at width − 0.5. The top-right corner
    // is extrapolated from the markers and lies past that.
    EXPECT_GT(loc.corners[1].x, static_cast<double>(photo.width) - 0.5);
}

// --- Early stops --------------------------------------------------------------------------

TEST(LocateScreen, PhotosTooSmallOrShortOfBytesAreRefused) {
    // The buffer holds every byte the size calls for, so the width of 199 is the only reason to
    // refuse.
    const std::vector<std::uint8_t> tall(199 * 4000 * 4, 128);
    ScreenLocation loc = locateScreen(199, 4000, tall, 1.0);
    EXPECT_EQ(loc.issues, Issues{CalibrationIssue::screenNotFound});
    // Empty diagnostics show that the stop came before any measurement; the dim photos below do
    // record their centre level.
    EXPECT_TRUE(loc.diagnostics.empty());
    EXPECT_TRUE(loc.finished);
    // One byte short of a full 400 × 300 frame.
    const std::vector<std::uint8_t> shortFrame(400 * 300 * 4 - 1, 128);
    loc = locateScreen(400, 300, shortFrame, 1.0);
    EXPECT_EQ(loc.issues, Issues{CalibrationIssue::screenNotFound});
    EXPECT_TRUE(loc.diagnostics.empty());
    // Width × height × 4 does not fit in 64 bits here, so the size has to be refused without
    // relying on that product.
    loc = locateScreen(std::numeric_limits<std::int64_t>::max(), 300, shortFrame, 1.0);
    EXPECT_EQ(loc.issues, Issues{CalibrationIssue::screenNotFound});
}

TEST(LocateScreen, DimCentreIsTooDarkOrNotTheScreen) {
    // A level of 19 over the whole photo leaves nothing bright anywhere, so the verdict is about
    // the light and not about where the screen is.
    LumaCanvas dim(400, 300, 19.0f);
    ScreenLocation loc = locateScreen(400, 300, rgbaOf(dim), 16.0 / 9.0);
    EXPECT_EQ(loc.issues, Issues{CalibrationIssue::tooDark});
    EXPECT_EQ(loc.diagnostics.at("centreLevel"), 19.0);
    // Bright parts elsewhere lift the 99th percentile past 100: the screen is elsewhere.
    dim.fill(0, 0, 399, 20, 220.0f);
    // Rows 0 to 20 are 7 % of the photo, enough to set the 99th percentile to 220 while the centre
    // still reads 19.
    loc = locateScreen(400, 300, rgbaOf(dim), 16.0 / 9.0);
    EXPECT_EQ(loc.issues, Issues{CalibrationIssue::screenNotFound});
    EXPECT_EQ(loc.diagnostics.at("centreLevel"), 19.0);
    // A lit centre far below the brightest parts is refused the same way.
    LumaCanvas glare(400, 300, 60.0f);
    // Rows 0 to 40 cover almost 14 % of the photo at 250, and the centre's 60 is only 24 % of
    // that.
    glare.fill(0, 0, 399, 40, 250.0f);
    loc = locateScreen(400, 300, rgbaOf(glare), 16.0 / 9.0);
    EXPECT_EQ(loc.issues, Issues{CalibrationIssue::screenNotFound});
}

TEST(LocateScreen, LitSquareWithoutMarkersIsNotFound) {
    // Edges all round, but square: no bezel, no candidates and nothing cut.
    LumaCanvas c(800, 600, 20.0f);
    // The lit area is 400 × 400, a ratio of 1, although all four of its edges are sharp and inside
    // the photo.
    c.fill(200, 100, 599, 499, 200.0f);
    const ScreenLocation loc = locateScreen(800, 600, rgbaOf(c), 16.0 / 9.0);
    EXPECT_EQ(loc.issues, Issues{CalibrationIssue::screenNotFound});
    EXPECT_EQ(loc.located, "none");
    // No candidates at all leads to screenNotFound. A photo with many dots that fit no marker
    // layout gets notTheTestScreen instead.
    EXPECT_EQ(loc.diagnostics.at("candidates"), 0);
    EXPECT_EQ(loc.diagnostics.at("markers"), 0);
    EXPECT_EQ(loc.diagnostics.at("bezel"), 0);
    // The key is left out when there is no marker fit, so readers have to test for it before using
    // at().
    EXPECT_EQ(loc.diagnostics.count("markerRMS"), 0u);
    EXPECT_EQ(loc.diagnostics.count("centreLevel"), 1u);
}

// A lit 16:9 screen of 960 × 540 at (120, 130) in a 1200 × 800 plane whose right side reaches
// the photo border along a band of rows (so the bezel lists "right" as cut, also when the
// marker discs block some walks), with or without the eight marker dots.
LumaCanvas bandedScreen(bool dots) {
    LumaCanvas c(1200, 800, 20.0f);
    c.fill(120, 130, 1079, 669, 200.0f);
    // The band joins the screen's right edge to the photo border along rows 160 to 358 only; the
    // rows below keep a clear edge at 1079.5.
    c.fill(1080, 160, 1199, 358, 200.0f);
    if (dots) {
        for (const auto &m : corvex::CalibrationTarget::markers) {
            // The screen's first lit column is 120, so its edge lies at 119.5, and marker
            // positions are measured from that edge.
            c.disc(119.5 + m.x * 960, 129.5 + m.y * 540, 0.016 * 540, 0.0f);
        }
    }
    return c;
}

// Both photos have the same band and the same cut list. Only the dots differ, so the change of
// verdict comes from the markers.
TEST(LocateScreen, BezelCutCountsOnlyWhenTheBezelAloneLocatedTheScreen) {
    const ScreenLocation byBezel = locateScreen(1200, 800, rgbaOf(bandedScreen(false)), 16.0 / 9.0);
    EXPECT_EQ(byBezel.located, "bezel");
    EXPECT_EQ(byBezel.bezel.cut, (std::vector<std::string>{"right"}));
    EXPECT_EQ(byBezel.issues, Issues{CalibrationIssue::screenCutOff});
    EXPECT_TRUE(byBezel.finished);
    // All corners lie inside the photo, so screenCutOff can only come from the bezel's cut list
    // here.
    for (const Point &p : byBezel.corners) {
        EXPECT_TRUE(p.x > 0 && p.x < 1199 && p.y > 0 && p.y < 799);
    }
    const ScreenLocation withMarkers =
        locateScreen(1200, 800, rgbaOf(bandedScreen(true)), 16.0 / 9.0);
    EXPECT_EQ(withMarkers.located, "markers+bezel");
    EXPECT_EQ(withMarkers.bezel.cut, (std::vector<std::string>{"right"}));
    EXPECT_TRUE(withMarkers.issues.empty());
    EXPECT_FALSE(withMarkers.finished);
    EXPECT_NEAR(withMarkers.corners[0].x, 119.5, 0.2);
    EXPECT_NEAR(withMarkers.corners[2].y, 669.5, 0.2);
}

// --- Decisions once the markers and the bezel are known -----------------------------------

MarkerFit goodFit(const Homography &h) {
    // Builds a fit that passes every quality limit whatever h is. The points are projected through
    // h and match it exactly, while rms, radius and size are fixed by hand, so a broken h has to
    // be caught by other checks.
    MarkerFit f;
    f.h = h;
    f.count = 8;
    f.rms = 0.1;
    f.radius = 10;
    f.size = 1;
    for (std::int64_t id = 0; id < 8; ++id) {
        const auto &m = corvex::CalibrationTarget::markers[static_cast<std::size_t>(id)];
        f.ids.push_back(id);
        f.points.push_back(applyHomography(h, m.x, m.y));
    }
    return f;
}

// Runs the decision alone on a 1200 × 900 photo. The candidate count matters only when nothing is
// located: in these tests 0 gives screenNotFound, while 8 and 25 give notTheTestScreen.
ScreenLocation place(std::optional<MarkerFit> fit, Bezel bezel, std::size_t candidates = 8) {
    ScreenLocation loc;
    loc.fit = std::move(fit);
    loc.bezel = std::move(bezel);
    placeScreen(loc, 1200, 900, 16.0 / 9.0, candidates);
    return loc;
}

TEST(PlaceScreen, CornerExactlyHalfAPixelOutsideStillCounts) {
    // Maps the top-left corner to x = −0.5, the outer edge of pixel column 0. The second mapping
    // moves it out by another ten-millionth of a pixel.
    const Homography edge = {1000, 0, -0.5, 0, 600, 100, 0, 0, 1};
    ScreenLocation loc = place(goodFit(edge), {});
    EXPECT_EQ(loc.located, "markers");
    EXPECT_TRUE(loc.issues.empty());
    const Homography beyond = {1000, 0, -0.5000001, 0, 600, 100, 0, 0, 1};
    loc = place(goodFit(beyond), {});
    EXPECT_EQ(loc.issues, Issues{CalibrationIssue::screenCutOff});
    EXPECT_TRUE(loc.finished);
}

TEST(PlaceScreen, WithoutABezelTheBlurIsOnePixel) {
    // Cells of 7.8 pixels: 0.13 × 7.8 ≥ 1, so only too small; at 7.6 also too blurry.
    ScreenLocation loc = place(goodFit({48 * 7.8, 0, 100, 0, 27 * 7.8, 100, 0, 0, 1}), {});
    EXPECT_EQ(loc.blurPixels, 1.0);
    // The mapping is 48 × 7.8 = 374.4 pixels wide and 27 × 7.8 = 210.6 high, so a grid of 48 × 27
    // cells gives 7.8 pixels each way.
    EXPECT_NEAR(*loc.cellPixels, 7.8, 1e-9);
    EXPECT_EQ(loc.issues, Issues{CalibrationIssue::tooSmall});
    loc = place(goodFit({48 * 7.6, 0, 100, 0, 27 * 7.6, 100, 0, 0, 1}), {});
    EXPECT_EQ(loc.issues, (Issues{CalibrationIssue::tooSmall, CalibrationIssue::tooBlurry}));
}

TEST(PlaceScreen, MarkersAndBezelAreCombinedWhenTheyAgree) {
    // The corners land on (150, 200) and (1050, 706.25). The diagonal is about 1033 pixels, so
    // markers and bezel may differ by about 8.3 pixels.
    const Homography h = {900, 0, 150, 0, 506.25, 200, 0, 0, 1};
    Bezel bezel;
    bezel.ok = true;
    bezel.blur = 1.2;
    // Within max(2, 0.008 × diagonal) of the markers' corners.
    bezel.corners = {{150.5, 200.3}, {1050, 199.8}, {1049.6, 706.5}, {150, 706.0}};
    ScreenLocation loc = place(goodFit(h), bezel);
    EXPECT_EQ(loc.located, "markers+bezel");
    EXPECT_GT(loc.diagnostics.at("disagreement"), 0);
    // The blur comes from the bezel, in place of the one pixel assumed without it.
    EXPECT_EQ(loc.blurPixels, 1.2);
    // Too far apart: the markers alone.
    bezel.corners[2] = {1070, 720};
    loc = place(goodFit(h), bezel);
    EXPECT_EQ(loc.located, "markers");
    // Exactly the markers' own value, so the rejected bezel corner has not been averaged in.
    EXPECT_NEAR(loc.corners[2].x, 1050, 1e-9);
}

TEST(PlaceScreen, UnsoundMappingsNeverLocateTheScreen) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A fit whose numbers look good but whose mapping collapses the screen to a point.
    const Homography point = {0, 0, 600, 0, 0, 450, 0, 0, 1};
    ScreenLocation loc = place(goodFit(point), {});
    EXPECT_EQ(loc.located, "none");
    EXPECT_EQ(loc.issues, Issues{CalibrationIssue::notTheTestScreen});
    EXPECT_FALSE(loc.viewAngle.has_value());
    EXPECT_FALSE(loc.cellPixels.has_value());
    // A mapping that is not a number.
    loc = place(goodFit({nan, 0, 0, 0, 1, 0, 0, 0, 1}), {});
    EXPECT_EQ(loc.located, "none");

    // A bezel whose corners cross over (a bow tie), and one whose corners are not numbers.
    Bezel bowTie;
    bowTie.ok = true;
    // The side from the first corner to the second crosses the side from the third to the fourth.
    bowTie.corners = {{100, 100}, {1100, 800}, {1100, 100}, {100, 800}};
    loc = place(std::nullopt, bowTie, 0);
    EXPECT_EQ(loc.located, "none");
    EXPECT_EQ(loc.issues, Issues{CalibrationIssue::screenNotFound});
    // A cut side takes precedence over screenNotFound, even though the bezel's corners are
    // unusable.
    bowTie.cut = {"top"};
    loc = place(std::nullopt, bowTie, 0);
    EXPECT_EQ(loc.issues, Issues{CalibrationIssue::screenCutOff});
    Bezel lost;
    lost.ok = true;
    // A single NaN coordinate is enough to reject the whole bezel. With 25 candidates left over,
    // the photo counts as showing something other than the test screen.
    lost.corners = {{nan, 100}, {1100, 100}, {1100, 800}, {100, 800}};
    loc = place(std::nullopt, lost, 25);
    EXPECT_EQ(loc.issues, Issues{CalibrationIssue::notTheTestScreen});
    EXPECT_TRUE(loc.corners.empty());
    // A quad whose far side lies beyond the horizon.
    Bezel horizon;
    horizon.ok = true;
    // Both trapezoids are convex, so a strong taper alone is no reason to refuse a bezel: this one
    // narrows from 1000 pixels at the top to 200 at the bottom.
    horizon.corners = {{100, 100}, {1100, 100}, {700, 300}, {500, 300}};
    loc = place(std::nullopt, horizon, 0);
    EXPECT_EQ(loc.located, "bezel");
    horizon.corners = {{100, 100}, {1100, 100}, {1300, 900}, {-100, 900}};
    loc = place(std::nullopt, horizon, 0);
    EXPECT_EQ(loc.located, "bezel");
}

// The good fit of h with only the given markers matched.
MarkerFit fitOf(const Homography &h, std::vector<std::int64_t> ids) {
    // Starts from the good fit and then replaces count, points and ids together, since points[i]
    // has to belong to ids[i]. The ids are moved only after the loop has read them.
    MarkerFit f = goodFit(h);
    f.count = static_cast<std::int64_t>(ids.size());
    f.points.clear();
    for (std::int64_t id : ids) {
        const auto &m = corvex::CalibrationTarget::markers[static_cast<std::size_t>(id)];
        f.points.push_back(applyHomography(h, m.x, m.y));
    }
    f.ids = std::move(ids);
    return f;
}

TEST(PlaceScreen, FiveMarkersNeverOverruleACutBezelOrStandWithThreeInLine) {
    EXPECT_TRUE(holdsThreeInLine(std::vector<std::int64_t>{0, 1, 2, 3, 7})); // right column
    EXPECT_TRUE(holdsThreeInLine(std::vector<std::int64_t>{0, 3, 4, 5, 6})); // left column
    // The ids are not in ascending order here, so the check may not rely on sorted input.
    EXPECT_TRUE(holdsThreeInLine(std::vector<std::int64_t>{1, 3, 5, 6, 2}));
    EXPECT_FALSE(holdsThreeInLine(std::vector<std::int64_t>{0, 2, 4, 5, 6}));
    // The four corner markers alone hold no line of three.
    EXPECT_FALSE(holdsThreeInLine(std::vector<std::int64_t>{0, 1, 2, 3}));

    const Homography h = {900, 0, 150, 0, 506.25, 200, 0, 0, 1};
    Bezel cutRight;
    // Only the cut list is filled in: the bezel offers no corners but still reports a side running
    // out of the photo.
    cutRight.cut = {"right"};
    // Five markers off any line locate the screen, unless the bezel says a side is cut off.
    ScreenLocation loc = place(fitOf(h, {0, 2, 4, 5, 6}), {});
    EXPECT_EQ(loc.located, "markers");
    EXPECT_TRUE(loc.issues.empty());
    loc = place(fitOf(h, {0, 2, 4, 5, 6}), cutRight);
    // Five markers are too few to outweigh the bezel's report, so the same fit that located the
    // screen just above is now dropped.
    EXPECT_EQ(loc.located, "none");
    EXPECT_EQ(loc.issues, Issues{CalibrationIssue::screenCutOff});
    EXPECT_TRUE(loc.finished);
    // Three in line: the bezel decides, here that it found nothing.
    loc = place(fitOf(h, {0, 1, 2, 3, 7}), {});
    EXPECT_EQ(loc.located, "none");
    EXPECT_EQ(loc.issues, Issues{CalibrationIssue::notTheTestScreen});
    // Here neither source locates the screen, and the cut side decides the issue in place of
    // notTheTestScreen.
    loc = place(fitOf(h, {0, 1, 2, 3, 7}), cutRight);
    EXPECT_EQ(loc.issues, Issues{CalibrationIssue::screenCutOff});
    // A whole bezel locates the screen by itself.
    Bezel whole;
    whole.ok = true;
    whole.blur = 1.1;
    // These are the corners that h itself gives, so the result "bezel" below comes from the rule
    // about lines and not from a disagreement.
    whole.corners = {{150, 200}, {1050, 200}, {1050, 706.25}, {150, 706.25}};
    loc = place(fitOf(h, {0, 1, 2, 3, 7}), whole);
    EXPECT_EQ(loc.located, "bezel");
    EXPECT_TRUE(loc.issues.empty());
    // Six markers stand as before, cut bezel or not; the markers' corners decide.
    loc = place(fitOf(h, {0, 1, 2, 3, 6, 7}), cutRight);
    EXPECT_EQ(loc.located, "markers");
    EXPECT_TRUE(loc.issues.empty());
    EXPECT_TRUE(fitOverrulesBezel(fitOf(h, {0, 1, 2, 3, 6, 7}), cutRight));
    EXPECT_FALSE(fitOverrulesBezel(fitOf(h, {0, 1, 2, 3, 7}), whole));
}

TEST(PlaceScreen, GoodFitLimitsAreInclusiveAndFailOnNaN) {
    const Homography h = {900, 0, 150, 0, 506.25, 200, 0, 0, 1};
    MarkerFit f = goodFit(h);
    // Five is the smallest count that passes; the same fit with four is refused below.
    f.count = 5;
    f.radius = 10;
    f.rms = 1.5; // max(1, 0.15 × 10)
    // The accepted size runs from 0.3 to 3.0, both ends included.
    f.size = 0.3;
    EXPECT_TRUE(isGoodMarkerFit(f));
    f.size = 3.0;
    EXPECT_TRUE(isGoodMarkerFit(f));
    f.rms = 1.5000001;
    EXPECT_FALSE(isGoodMarkerFit(f));
    f.rms = 1.0;
    // 0.15 × 2 is only 0.3, so the limit on rms is raised to 1 and an rms of exactly 1.0 passes.
    f.radius = 2; // the floor of one pixel holds
    EXPECT_TRUE(isGoodMarkerFit(f));
    f.count = 4;
    EXPECT_FALSE(isGoodMarkerFit(f));
    // Back to a passing count, so that the NaN is the only thing left that can fail the fit.
    f.count = 8;
    // Every ordered comparison with NaN is false, so a check of the form "refuse if rms is above
    // the limit" would let this through.
    f.rms = std::nan("");
    EXPECT_FALSE(isGoodMarkerFit(f));
    f.rms = 0.5;
    f.size = std::nan("");
    EXPECT_FALSE(isGoodMarkerFit(f));
}

TEST(PlaceScreen, SoundMappings) {
    // What counts is w = h[6] x + h[7] y + h[8] at the corners of the unit square. The perspective
    // case gives 1, 1.2, 1.1 and 0.9, all positive. With h[6] = −1.5, w falls from 1 to −0.5
    // across the square and is 0 at x = 2/3, where points run off to infinity. In the collapsed
    // case x and y get the same formula, so the screen has no area.
    EXPECT_TRUE(isSoundScreenMapping({900, 0, 150, 0, 506, 200, 0, 0, 1}));
    // Mirrored: the corners turn the other way round.
    EXPECT_TRUE(isSoundScreenMapping({-900, 0, 1050, 0, 506, 200, 0, 0, 1}));
    // Perspective with every corner in front.
    EXPECT_TRUE(isSoundScreenMapping({900, 40, 150, 20, 506, 200, 0.2, -0.1, 1}));
    // w changes sign inside the square.
    EXPECT_FALSE(isSoundScreenMapping({900, 0, 150, 0, 506, 200, -1.5, 0, 1}));
    // Collapsed onto a line.
    EXPECT_FALSE(isSoundScreenMapping({900, 0, 150, 900, 0, 150, 0, 0, 1}));
    // One infinite entry is enough to refuse a mapping, even if the rest of the matrix looks
    // ordinary.
    EXPECT_FALSE(
        isSoundScreenMapping({std::numeric_limits<double>::infinity(), 0, 0, 0, 1, 0, 0, 0, 1}));
}

} // namespace
