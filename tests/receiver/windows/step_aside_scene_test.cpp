// The step-aside scene and ribbon: where the card ends, how Reduce Motion fades instead of
// travelling, how an interrupted ribbon goes on, and the pixels at the end of the play-in.
#include "platform/clock/clock.h"
#include "platform/ui/animation.h"
#include "platform/ui/render.h"
#include "platform/ui/surface.h"
#include "receiver/uikit/motion/motion_policy.h"
#include "receiver/windows/step_aside_scene.h"
#include "tests/support/ui_fonts.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace mw::ui;

constexpr double kT = 100; // media time of the play-in

Point corner_of_card(const IMStepAsideScene &scene, const Affine &pose) {
    const Layer &card = *scene.card();
    LayerProperties p = card.model();
    p.transform = pose;
    return p.toSuperlayer().apply(Point{scene.size().width, scene.size().height});
}

Rect card_frame(const IMStepAsideScene &scene, double t) {
    LayerProperties p = scene.card()->presentation(t);
    return p.toSuperlayer().apply(Rect::make(0, 0, scene.size().width, scene.size().height));
}

class SceneTest : public ::testing::Test {
  protected:
    void SetUp() override { mwtest::useAppFonts(); }
};

TEST_F(SceneTest, TheCardEndsInTheTopRightCorner) {
    IMStepAsideScene scene({2560, 1440}, 2, nullptr, "Paused", "Title", "Detail");
    double end = scene.playInAt(kT, false);
    EXPECT_NEAR(end, 0.8, 1e-9); // the ribbon: 0.38 + 0.42
    Rect r = card_frame(scene, kT + end + 0.01);
    EXPECT_NEAR(r.width(), 614.4, 1e-6);
    EXPECT_NEAR(r.height(), 345.6, 1e-6);
    EXPECT_NEAR(r.maxX(), 2546, 1e-6);
    EXPECT_NEAR(r.maxY(), 1426, 1e-6);
    Point c = corner_of_card(scene, IMStepAsideScene::asidePose());
    EXPECT_NEAR(c.x, 2546, 1e-6);
    EXPECT_NEAR(c.y, 1426, 1e-6);
    // Half-way through the settle the card is between its two poses.
    Rect mid = card_frame(scene, kT + 0.2);
    EXPECT_LT(mid.width(), 2560);
    EXPECT_GT(mid.width(), 614.4);
    EXPECT_NEAR(scene.picture()->model().cornerRadius, IMStepAsideScene::cornerFull, 1e-9);
    EXPECT_NEAR(scene.card()->model().shadowOpacity, 0.6, 1e-9);
    // The shadow is drawn by its kept bands round the card, never a second time by the card.
    EXPECT_EQ(scene.shadowBands().size(), 4u);
    for (const LayerRef &band : scene.shadowBands()) {
        EXPECT_NEAR(band->presentation(kT + 0.01).opacity, 0, 0.05);
        EXPECT_NEAR(band->presentation(kT + end).opacity, 0.6, 1e-9);
    }
    EXPECT_EQ(scene.card()->model().shadowColor.a, 0);
}

TEST_F(SceneTest, ReduceMotionFadesTheCardWithoutTravelling) {
    IMStepAsideScene scene({1280, 720}, 1, nullptr, "Paused", "Title", "Detail");
    scene.playInAt(kT, true);
    // Corner, ring and shadow are set at once, with no animation of their own.
    EXPECT_EQ(scene.picture()->animation("cornerRadius"), nullptr);
    EXPECT_EQ(scene.card()->animation("shadowOpacity"), nullptr);
    EXPECT_DOUBLE_EQ(scene.picture()->model().borderWidth, IMStepAsideScene::ringFull);
    EXPECT_DOUBLE_EQ(scene.card()->model().shadowOpacity, 0.6);
    for (const LayerRef &band : scene.shadowBands()) {
        EXPECT_EQ(band->animation("opacity"), nullptr);
        EXPECT_DOUBLE_EQ(band->model().opacity, 0.6);
    }
    // Full size while fading out, the aside pose while fading in, invisible half-way, all
    // within 0.24 s.
    const double w = 1280;
    EXPECT_NEAR(card_frame(scene, kT + 0.05).width(), w, 1e-6);
    EXPECT_NEAR(card_frame(scene, kT + 0.18).width(), w * 0.24, 1e-6);
    EXPECT_NEAR(scene.card()->presentation(kT + 0.12).opacity, 0, 0.02);
    EXPECT_NEAR(scene.card()->presentation(kT + 0.25).opacity, 1, 1e-9);
    EXPECT_NEAR(card_frame(scene, kT + 0.25).width(), w * 0.24, 1e-6);

    double out = scene.playOutAt(kT + 5, true);
    EXPECT_NEAR(out, 0.4, 1e-9); // the card: delay 0.16 + 0.24
    EXPECT_DOUBLE_EQ(scene.picture()->model().cornerRadius, 0);
    EXPECT_NEAR(card_frame(scene, kT + 5 + out + 0.01).width(), w, 1e-6);
}

TEST_F(SceneTest, AnInterruptedRibbonGoesOnFromWhereItShows) {
    IMStepAsideRibbon ribbon("Title", "Detail", {1280, 720}, 1);
    EXPECT_NEAR(ribbon.rest().y + ribbon.layer()->bounds().height() / 2, 720 - 14, 1e-9);
    EXPECT_DOUBLE_EQ(ribbon.above().y, ribbon.rest().y + 16);
    EXPECT_NEAR(ribbon.dropInAloneAt(kT, MW_MOTION_FULL), 0.42, 1e-9);
    const double t = kT + 0.15;
    const LayerProperties mid = ribbon.now(t);
    ASSERT_GT(mid.opacity, 0.05);
    ASSERT_LT(mid.opacity, 0.95);
    ribbon.leaveAloneAt(t, MW_MOTION_FULL);
    const LayerProperties after = ribbon.now(t);
    EXPECT_NEAR(after.opacity, mid.opacity, 1e-9);
    EXPECT_NEAR(after.position.y, mid.position.y, 1e-9);
    EXPECT_NEAR(ribbon.now(t + 0.3).opacity, 0, 1e-9);
    EXPECT_NEAR(ribbon.now(t + 0.3).position.y, ribbon.above().y, 1e-9);
}

TEST_F(SceneTest, RibbonPlansFollowTheMode) {
    struct Case {
        int mode;
        bool alone;
        double drop, leave;
    } cases[] = {
        {MW_MOTION_FULL, false, 0.8, 0.26},     {MW_MOTION_FULL, true, 0.42, 0.26},
        {MW_MOTION_REDUCED, false, 0.44, 0.24}, {MW_MOTION_REDUCED, true, 0.2, 0.2},
        {MW_MOTION_OFF, false, 0, 0},           {MW_MOTION_OFF, true, 0, 0},
    };
    for (const Case &c : cases) {
        IMStepAsideRibbon ribbon("Title", "Detail", {800, 600}, 1);
        double drop = c.alone ? ribbon.dropInAloneAt(kT, c.mode) : ribbon.dropInAt(kT, c.mode);
        EXPECT_NEAR(drop, c.drop, 1e-9) << c.mode << c.alone;
        if (c.mode == MW_MOTION_OFF) {
            EXPECT_DOUBLE_EQ(ribbon.now(kT).opacity, 1);
            EXPECT_EQ(ribbon.now(kT).position, ribbon.rest());
        }
        double leave =
            c.alone ? ribbon.leaveAloneAt(kT + 2, c.mode) : ribbon.leaveAt(kT + 2, c.mode);
        EXPECT_NEAR(leave, c.leave, 1e-9) << c.mode << c.alone;
        if (c.mode != MW_MOTION_FULL) { // no travel: only the fade
            EXPECT_EQ(ribbon.layer()->animation("position"), nullptr);
        }
    }
}

// The scene drawn at the end of its play-in, read back pixel by pixel.
TEST_F(SceneTest, PixelsShowTheCardTheLabelAndTheRibbon) {
    const Size screen{640, 360};
    LayerRef content = Layer::make("content");
    content->setBackgroundColor({0, 0.5, 1, 1});
    IMStepAsideScene scene(screen, 1, content, "Paused", "Title", "Detail");
    IMStepAsideScene bare(screen, 1, nullptr, "Paused", "Title", "Detail");
    const double end = std::max(scene.playInAt(kT, false), bare.playInAt(kT, false));
    const double at = kT + end + 0.05;
    Surface surface(640, 360, 1);
    renderLayerTree(*scene.root(), surface, at);

    // The card: 153.6 x 86.4 with its top-right corner 14 from the top and right edges.
    const Rect card = Rect::make(640 - 14 - 153.6, 360 - 14 - 86.4, 153.6, 86.4);
    Pixel inside = surface.pixelAt({card.minX() + 30, card.minY() + 10});
    EXPECT_NEAR(inside.b, 255, 3);
    EXPECT_NEAR(inside.g, 128, 3);
    EXPECT_EQ(inside.a, 255);
    // Left of the card is the clear overlay (only the faint shadow, never the picture).
    Pixel left = surface.pixelAt({card.minX() - 40, card.midY()});
    EXPECT_LT(left.a, 160);
    EXPECT_NE(left, inside);
    // The ribbon's dark plate at the top centre (its text is in the middle, so off-centre).
    const Rect plate = scene.ribbon()->frame();
    Pixel ribbon = surface.pixelAt({plate.minX() + 6, plate.midY()});
    EXPECT_NEAR(ribbon.r, 28, 4);
    EXPECT_NEAR(ribbon.g, 23, 4);
    EXPECT_NEAR(ribbon.b, 18, 4);
    EXPECT_NEAR(ribbon.a, 235, 4);
    // The paused label is white ink somewhere across the card's middle row.
    int white = 0;
    for (double x = card.minX(); x < card.maxX(); x += 0.5) {
        Pixel p = surface.pixelAt({x, card.midY()});
        if (p.r > 230 && p.g > 230 && p.b > 230) white++;
    }
    EXPECT_GT(white, 0);

    // Without a content layer the card still shows its dark plate.
    surface.clear();
    renderLayerTree(*bare.root(), surface, at);
    Pixel plate_px = surface.pixelAt({card.minX() + 30, card.minY() + 10});
    EXPECT_NEAR(plate_px.r, std::lround(0.14 * 255), 3);
    EXPECT_NEAR(plate_px.g, std::lround(0.11 * 255), 3);
    EXPECT_NEAR(plate_px.b, std::lround(0.09 * 255), 3);
    EXPECT_EQ(plate_px.a, 255);
}

} // namespace
