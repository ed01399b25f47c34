/*
 * Draws small layer trees into in-memory surfaces and checks single pixels, so a change in
 * composition order, clipping or geometry shows up as a wrong colour or alpha. Trees are built
 * from plain coloured boxes, drawn by renderLayerTree into a surface measured in points, and then
 * read back. pixelAt takes points with y growing upwards from the lower-left corner, while pixel
 * takes device pixels with row 0 at the top. Probes sit well inside or outside a shape unless the
 * edge itself is tested. The last test skips layers and blurs a bare alpha plane.
 */
#include "platform/ui/canvas.h"
#include "platform/ui/image.h"
#include "platform/ui/layer.h"
#include "platform/ui/render.h"
#include "platform/ui/surface.h"
#include "tests/support/ui_fonts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace mw::ui {
namespace {

const Colour kRed{1, 0, 0, 1};
const Colour kBlue{0, 0, 1, 1};

// Gives a layer with a frame and a fill; a fill with alpha 0 leaves a layer that only carries
// sublayers, contents or text.
LayerRef box(Rect frame, Colour bg) {
    LayerRef l = Layer::make();
    l->setFrame(frame);
    l->setBackgroundColor(bg);
    return l;
}

// Draws into a fresh surface on each call, so nothing from an earlier frame can be seen; tests
// about redrawing must keep their own surface.
Surface render(const LayerRef &root, Size size, double scale = 1) {
    Surface s = Surface::ofPoints(size, scale);
    renderLayerTree(*root, s, 0);
    return s;
}

TEST(UiLayerRender, RoundedCornerCoverage) {
    LayerRef l = box(Rect::make(0, 0, 100, 100), kRed);
    l->setCornerRadius(20);
    Surface s = render(l, {100, 100});
    // The corner circle is centred on (20, 20) with radius 20. The point (1, 1) lies about 26.9
    // from that centre, so it is outside the shape.
    EXPECT_EQ(s.pixelAt({1, 1}).a, 0);
    EXPECT_EQ(s.pixelAt({50, 50}).a, 255);
    EXPECT_EQ(s.pixelAt({99, 50}).a, 255);
    // The bottom row meets the corner arc near x = 15.6: anti-aliased, neither empty nor full.
    bool partial = false;
    // Across the bottom pixel row the arc runs from x = 20 at y = 0 to about 13.8 at y = 1. Hence
    // 12.5 must be empty and 22.5 full, with mixed coverage between them. One partial pixel is
    // enough, which leaves room for differences in anti-aliasing.
    for (double x = 13; x < 18; x += 1)
        if (auto a = s.pixelAt({x + 0.5, 0.5}).a; a > 20 && a < 235) partial = true;
    EXPECT_EQ(s.pixelAt({12.5, 0.5}).a, 0);
    EXPECT_EQ(s.pixelAt({22.5, 0.5}).a, 255);
    EXPECT_TRUE(partial);
}

TEST(UiLayerRender, BorderIsDrawnInsideTheBoundsOverSublayers) {
    LayerRef l = box(Rect::make(10, 10, 80, 80), kRed);
    l->setBorderWidth(4);
    l->setBorderColor(kBlue);
    // The green sublayer fills the whole bounds, so blue in the band from x = 10 to 14 can only
    // appear if the border is painted after the sublayers.
    l->addSublayer(box(Rect::make(0, 0, 80, 80), Colour{0, 1, 0, 1}));
    Surface s = render(l, {100, 100});
    EXPECT_EQ(s.pixelAt({11, 50}).b, 255); // inside the border band
    EXPECT_EQ(s.pixelAt({13.5, 50}).b, 255);
    EXPECT_EQ(s.pixelAt({14.5, 50}).g, 255); // the sublayer, just past 4 points
    EXPECT_EQ(s.pixelAt({9.5, 50}).a, 0);    // nothing outside the bounds
}

TEST(UiLayerRender, ShadowFallsOffAwayFromTheLayer) {
    LayerRef root = Layer::make();
    root->setFrame(Rect::make(0, 0, 200, 200));
    LayerRef card = box(Rect::make(50, 80, 100, 100), Colour{1, 1, 1, 1});
    card->setShadowOpacity(1);
    // The radius acts as the standard deviation of the blur: 6 points here, so the shadow fades
    // over roughly 12 points on either side of its edge.
    card->setShadowRadius(6);
    card->setShadowOffset({0, -10});
    root->addSublayer(card);
    Surface s = render(root, {200, 200});
    // Below the card: the shadow's edge sits at y = 70 (80 − 10); half strength there.
    EXPECT_NEAR(s.pixelAt({100, 70}).a, 128, 20);
    // One above the largest 8-bit alpha, so the first sample passes whatever its value and each
    // later one must be strictly lower.
    int previous = 256;
    for (double y = 76; y >= 60; y -= 4) { // within two deviations of the edge
        int a = s.pixelAt({100, y}).a;
        EXPECT_LT(a, previous) << y;
        previous = a;
    }
    // 20 points past the shadow's edge is more than three deviations, where almost nothing is
    // left.
    EXPECT_LT(s.pixelAt({100, 50}).a, 10);
    EXPECT_EQ(s.pixelAt({100, 130}).r, 255); // the card itself stays white on top
}

TEST(UiLayerRender, ShadowPathIsUsedInsteadOfTheContent) {
    LayerRef l = Layer::make();
    l->setFrame(Rect::make(0, 0, 100, 100));
    l->setShadowOpacity(1);
    // Without blur the shadow keeps the path's hard edges, so the probes can expect exactly 255
    // and 0.
    l->setShadowRadius(0);
    l->setShadowOffset({0, 0});
    // The layer has no fill, so any alpha in the result comes from this path: a 10-point square
    // covering 20 to 30 on both axes.
    l->setShadowPath(Path::rect(Rect::make(20, 20, 10, 10)));
    Surface s = render(l, {100, 100});
    EXPECT_EQ(s.pixelAt({25, 25}).a, 255);
    EXPECT_EQ(s.pixelAt({50, 50}).a, 0);
}

TEST(UiLayerRender, MaskLayerCutsTheContent) {
    LayerRef l = box(Rect::make(0, 0, 100, 100), kRed);
    LayerRef mask = Layer::make();
    mask->setFrame(Rect::make(0, 0, 100, 100));
    // The mask is drawn in blue on purpose: its alpha alone should count, so the masked layer must
    // stay red. The ellipse has radius 50, and (3, 3) lies about 66 from its centre.
    mask->setDrawHandler([](Canvas &c, const Rect &b) { c.fill(Path::ellipse(b), kBlue); });
    l->setMask(mask);
    Surface s = render(l, {100, 100});
    EXPECT_EQ(s.pixelAt({50, 50}).a, 255);
    EXPECT_EQ(s.pixelAt({50, 50}).r, 255); // the content's colour, not the mask's
    EXPECT_EQ(s.pixelAt({3, 3}).a, 0);
}

TEST(UiLayerRender, TransformScalesAroundTheAnchor) {
    LayerRef root = Layer::make();
    root->setFrame(Rect::make(0, 0, 100, 100));
    LayerRef l = box(Rect::make(40, 40, 20, 20), kRed);
    l->setTransform(Affine::scale(2, 2));
    root->addSublayer(l);
    // The frame is reported after the transform. Scaling by 2 about the centre (50, 50) turns 40
    // to 60 into 30 to 70 on each axis.
    EXPECT_EQ(l->frame(), Rect::make(30, 30, 40, 40));
    // Two pixels per point here: the probes stay in points, which also checks that the surface
    // scale and the layer's own scale do not get mixed up.
    Surface s = render(root, {100, 100}, 2);
    EXPECT_EQ(s.pixelAt({31, 31}).a, 255);
    EXPECT_EQ(s.pixelAt({69, 69}).a, 255);
    EXPECT_EQ(s.pixelAt({29, 50}).a, 0);
    EXPECT_EQ(s.pixelAt({71, 50}).a, 0);
}

TEST(UiLayerRender, OpacityAppliesToTheLayerAsAGroup) {
    LayerRef l = box(Rect::make(0, 0, 100, 100), kRed);
    l->addSublayer(box(Rect::make(0, 0, 50, 100), kRed));
    l->setOpacity(0.5);
    Surface s = render(l, {100, 100});
    // Fading the two red layers separately would give 1 − 0.5 × 0.5 = 0.75, or about 191.
    // Flattening them first and fading once gives 128, the same as where they do not overlap.
    EXPECT_NEAR(s.pixelAt({25, 50}).a, 128, 1); // overlap: not 0.75
    EXPECT_NEAR(s.pixelAt({75, 50}).a, 128, 1);
}

// A layer that is one fill or one bitmap fades in its paint; one with both still fades as a
// whole: the bitmap over its fill, once.
TEST(UiLayerRender, OpacityOfAFillOrABitmapAloneIsTheGroupsToo) {
    auto red = std::make_shared<Surface>(Surface::ofPoints({40, 40}, 1));
    {
        Canvas c(*red);
        c.fillRect(Rect::make(0, 0, 40, 40), kRed);
    }
    // Each case is drawn over an opaque blue root at opacity 0.4, so the result shows both what
    // was faded and how much of the backdrop came through.
    const struct {
        const char *name;
        bool fill, bitmap;
        Colour fillColour;
    } cases[] = {
        {"fill", true, false, kRed},
        {"bitmap", false, true, {0, 0, 0, 0}},
        {"bitmap over a green fill", true, true, {0, 1, 0, 1}},
    };
    for (const auto &c : cases) {
        LayerRef root = box(Rect::make(0, 0, 40, 40), kBlue);
        LayerRef l = box(Rect::make(0, 0, 40, 40), c.fill ? c.fillColour : Colour{0, 0, 0, 0});
        if (c.bitmap) l->setContents(Image::fromSurface(red));
        l->setOpacity(0.4);
        root->addSublayer(l);
        Pixel p = render(root, {40, 40}).pixelAt({20, 20});
        // Red is 0.4 × 255 = 102 and the blue behind keeps 0.6 × 255 = 153. Were the green fill
        // and the bitmap faded separately, green would show through the bitmap at about 61, so
        // zero green proves that the bitmap covered the fill before the fade.
        EXPECT_NEAR(p.r, 102, 1) << c.name;
        EXPECT_EQ(p.g, 0) << c.name;
        EXPECT_NEAR(p.b, 153, 1) << c.name;
    }
}

// A frame drawn again over the last one: what the root does not paint opaquely is cleared
// first, and a root that covers the surface opaquely leaves nothing of the old frame.
TEST(UiLayerRender, ANewFrameLeavesNothingOfTheLastOne) {
    // `inside` is expected at the middle of the surface and `corner0` at device pixel (0, 0). The
    // old frame is solid red, so any red in either place is a leftover.
    const struct {
        const char *name;
        Rect frame;
        Colour background;
        double corner;
        Pixel inside, corner0;
    } cases[] = {
        {"opaque, past every edge",
         Rect::make(-5, -5, 50, 50),
         kBlue,
         0,
         {0, 0, 255, 255},
         {0, 0, 255, 255}},
        {"opaque, smaller than the surface",
         Rect::make(5, 5, 30, 30),
         kBlue,
         0,
         {0, 0, 255, 255},
         {0, 0, 0, 0}},
        {"opaque, rounded", Rect::make(0, 0, 40, 40), kBlue, 10, {0, 0, 255, 255}, {0, 0, 0, 0}},
        {"translucent",
         Rect::make(0, 0, 40, 40),
         {0, 0, 1, 0.5},
         0,
         {0, 0, 255, 128},
         {0, 0, 255, 128}},
    };
    for (const auto &c : cases) {
        Surface s = Surface::ofPoints({40, 40}, 2);
        {
            Canvas old(s);
            old.fillRect(Rect::make(0, 0, 40, 40), kRed); // the last frame
        }
        LayerRef root = box(c.frame, c.background);
        root->setCornerRadius(c.corner);
        // Called directly because render() would make a new surface and hide what this test looks
        // for. In the translucent case a surface left uncleared would give an opaque mix of red
        // and blue instead of blue at alpha 128.
        renderLayerTree(*root, s, 0);
        // One step of slack per channel absorbs the rounding of half-transparent colour to 8 bits.
        auto near = [](Pixel a, Pixel b) {
            return std::abs(a.r - b.r) <= 1 && std::abs(a.g - b.g) <= 1 &&
                   std::abs(a.b - b.b) <= 1 && std::abs(a.a - b.a) <= 1;
        };
        EXPECT_TRUE(near(s.pixelAt({20, 20}), c.inside)) << c.name;
        EXPECT_TRUE(near(s.pixel(0, 0), c.corner0)) << c.name;
    }
}

TEST(UiLayerRender, FlippedLayerLaysSublayersOutFromTheTop) {
    LayerRef parent = box(Rect::make(0, 0, 100, 100), Colour{0, 0, 0, 0});
    parent->setGeometryFlipped(true);
    parent->addSublayer(box(Rect::make(0, 0, 100, 10), kBlue)); // y = 0: the top in a flipped layer
    // The flipped layer sits in an ordinary one, so the flip must apply to its sublayers' layout
    // and not to the whole drawing. The strip at y = 0 to 10 ends up at 90 to 100 on the surface.
    LayerRef unflipped = box(Rect::make(0, 0, 100, 100), Colour{0, 0, 0, 0});
    unflipped->addSublayer(parent);
    Surface s = render(unflipped, {100, 100});
    EXPECT_EQ(s.pixelAt({50, 95}).b, 255);
    EXPECT_EQ(s.pixelAt({50, 5}).a, 0);
}

TEST(UiLayerRender, MasksToBoundsClipsSublayersToTheRoundedShape) {
    LayerRef l = box(Rect::make(0, 0, 100, 100), Colour{0, 0, 0, 0});
    l->setCornerRadius(30);
    l->setMasksToBounds(true);
    // Reaches 10 points past every side, so without the clip it would paint the corners. The point
    // (2, 2) is about 39.6 from the corner centre (30, 30), outside the radius of 30.
    l->addSublayer(box(Rect::make(-10, -10, 120, 120), kRed));
    Surface s = render(l, {100, 100});
    EXPECT_EQ(s.pixelAt({2, 2}).a, 0);
    EXPECT_EQ(s.pixelAt({50, 50}).a, 255);
}

TEST(UiLayerRender, ContentsFollowTheirGravity) {
    // This constructor takes pixels and a scale, unlike ofPoints: 20 pixels at 2 per point make 10
    // points, the size that gravity has to work with.
    auto px = std::make_shared<Surface>(20, 20, 2); // 10 × 10 points
    {
        Canvas c(*px);
        c.paint(kBlue);
    }
    LayerRef l = box(Rect::make(0, 0, 50, 50), Colour{0, 0, 0, 0});
    l->setContents(Image::fromSurface(px));
    l->setContentsGravity(ContentsGravity::topLeft);
    Surface s = render(l, {50, 50});
    // Unscaled at the top left, the image covers x from 0 to 10 and y from 40 to 50; the next two
    // probes lie just to its right and just below it.
    EXPECT_EQ(s.pixelAt({5, 45}).b, 255);
    EXPECT_EQ(s.pixelAt({15, 45}).a, 0);
    EXPECT_EQ(s.pixelAt({5, 35}).a, 0);
    // Changing the gravity on the same layer must take effect at the next render. Image and layer
    // are both square, so fitting by aspect fills the layer right into its corners.
    l->setContentsGravity(ContentsGravity::resizeAspect);
    Surface t = render(l, {50, 50});
    EXPECT_EQ(t.pixelAt({1, 1}).b, 255);
}

TEST(UiLayerRender, TextLayerSetsItsTextAtTheTop) {
    mwtest::useAppFonts();
    LayerRef l = box(Rect::make(0, 0, 200, 100), Colour{0, 0, 0, 0});
    l->setText(
        LayerText{AttributedText::plain("HHHH", Font::system(20, FontWeight::bold), kRed), {}});
    Surface s = render(l, {200, 100});
    // The scan finds the first and last pixel rows with solid ink. Rows count down from the top,
    // and at scale 1 a row is one point. The capitals have no descenders, so the last row lies
    // near the baseline.
    int top = -1, bottom = -1;
    for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x)
            if (s.pixel(x, y).a > 128) {
                if (top < 0) top = y;
                bottom = y;
            }
    // Stops here if no ink was found, since −1 would satisfy both upper limits below.
    ASSERT_GE(top, 0);
    EXPECT_LT(top, 10);    // cap height starts a few points below the top
    EXPECT_LT(bottom, 25); // one line of 20-point text
}

TEST(UiLayerRender, HiddenAndSublayerOrder) {
    LayerRef root = box(Rect::make(0, 0, 10, 10), Colour{0, 0, 0, 0});
    LayerRef a = box(Rect::make(0, 0, 10, 10), kRed);
    LayerRef b = box(Rect::make(0, 0, 10, 10), kBlue);
    root->addSublayer(a);
    root->addSublayer(b);
    EXPECT_EQ(render(root, {10, 10}).pixelAt({5, 5}).b, 255);
    // Inserting a layer that is already a sublayer moves it. Index 0 is the back, so red now
    // covers blue, and the count of 1 after removing the red layer shows that no second entry was
    // left.
    root->insertSublayer(b, 0);
    EXPECT_EQ(render(root, {10, 10}).pixelAt({5, 5}).r, 255);
    a->setHidden(true);
    EXPECT_EQ(render(root, {10, 10}).pixelAt({5, 5}).b, 255);
    a->removeFromSuperlayer();
    EXPECT_EQ(root->sublayers().size(), 1u);
    EXPECT_EQ(a->superlayer(), nullptr);
    root->addSublayer(root); // a layer never becomes its own sublayer
    EXPECT_EQ(root->sublayers().size(), 1u);
}

// Values that are not numbers never reach the drawing: they are refused or the layer is left out.
TEST(UiLayerRender, NonFiniteGeometryIsRefusedOrSkipped) {
    LayerRef root = box(Rect::make(0, 0, 20, 20), Colour{0, 0, 0, 0});
    LayerRef bad = box(Rect::make(0, 0, 20, 20), kBlue);
    // setValue reports a refusal through its result, and the layer keeps its usable bounds.
    EXPECT_FALSE(bad->setValue("bounds", Rect::make(0, 0, NAN, 20)));
    EXPECT_FALSE(bad->setValue("transform", Affine{INFINITY, 0, 0, 1, 0, 0}));
    bad->setOpacity(NAN);
    // NaN does not stick: the opacity still reads as 1, so the layer is not left out for that
    // reason.
    EXPECT_EQ(bad->opacity(), 1);
    bad->setTransform(Affine::scale(0, 0)); // collapses: drawn as nothing
    root->addSublayer(bad);
    root->addSublayer(box(Rect::make(10, 0, 10, 20), kRed)); // still drawn after it
    Surface s = render(root, {20, 20});
    EXPECT_EQ(s.pixelAt({15, 10}).r, 255);
    // The collapsed layer's untransformed frame covers this point, so an alpha of 0 shows that it
    // drew nothing.
    EXPECT_EQ(s.pixelAt({5, 10}).a, 0);
}

// Geometry between layers agrees with what is drawn, through a flipped layer and a transform.
TEST(UiLayerRender, HitTestingAndTransformsFollowTheDrawing) {
    LayerRef root = box(Rect::make(0, 0, 100, 100), Colour{0, 0, 0, 0});
    LayerRef flipped = box(Rect::make(10, 10, 80, 80), Colour{0, 0, 0, 0});
    flipped->setGeometryFlipped(true);
    LayerRef strip = box(Rect::make(0, 0, 80, 10), kBlue); // the top 10 points of `flipped`
    flipped->addSublayer(strip);
    LayerRef scaled = box(Rect::make(30, 30, 10, 10), kRed);
    scaled->setTransform(Affine::scale(2, 2));
    flipped->addSublayer(scaled);
    root->addSublayer(flipped);

    Surface s = render(root, {100, 100});
    // With no target layer the transform leads out of the root, whose frame starts at (0, 0), so
    // the result can be used directly as a surface point and as a hit-test point.
    Point topOfStrip = strip->transformTo(nullptr, 0)->apply(Point{40, 5});
    EXPECT_NEAR(topOfStrip.y, 85, 1e-9); // 10 + 80 − 5
    EXPECT_EQ(s.pixelAt(topOfStrip).b, 255);
    EXPECT_EQ(root->hitTest(topOfStrip, 0), strip.get());
    // The red box grows to 25 to 45 in the flipped content, which is x 35 to 55 and y 45 to 65 in
    // the root. The point (50, 50) is inside only because hit testing applies both the scale and
    // the flip.
    EXPECT_EQ(root->hitTest({50, 50}, 0), scaled.get());
    // A layer with a clear fill can still be hit: the geometry decides, not the painted pixels.
    // Outside the root the result is null.
    EXPECT_EQ(root->hitTest({22, 50}, 0), flipped.get());
    EXPECT_EQ(root->hitTest({5, 5}, 0), root.get());
    EXPECT_EQ(root->hitTest({200, 5}, 0), nullptr);
    // The two are siblings. With no ancestor path from one to the other the result is empty, so
    // callers must test it before using it.
    EXPECT_FALSE(strip->transformTo(scaled.get(), 0));
    Affine toFlipped = *scaled->transformTo(flipped.get(), 0);
    // Its lower-left corner: scaled about its centre (35, 35) to 25 in content space, which is
    // y-down in the flipped layer: 80 − 25 = 55 in that layer's own space.
    Point corner = toFlipped.apply(Point{0, 0});
    EXPECT_NEAR(corner.x, 25, 1e-9);
    EXPECT_NEAR(corner.y, 55, 1e-9);
    strip->setHidden(true);
    EXPECT_EQ(root->hitTest(topOfStrip, 0), flipped.get());
}

TEST(UiLayerRender, BlurKeepsTheTotalAndSpreadsIt) {
    // An 8 × 8 block of full alpha, 28 pixels from each edge, so a blur of 3 loses next to nothing
    // over the border. The sum before is 64 × 255 = 16320, and 3% allows about 490 for rounding.
    std::vector<unsigned char> plane(64 * 64, 0);
    for (int y = 28; y < 36; ++y)
        for (int x = 28; x < 36; ++x)
            plane[static_cast<size_t>(y * 64 + x)] = 255;
    long before = 0;
    for (unsigned char v : plane)
        before += v;
    blurAlpha(plane.data(), 64, 64, 64, 3);
    long after = 0;
    for (unsigned char v : plane)
        after += v;
    EXPECT_NEAR(after, before, before * 0.03);
    // Indices are row × 64 + column. The block ends at column 35, so column 40 starts empty and
    // can only gain alpha by spreading, while the middle must drop below 255 and stay above column
    // 38.
    EXPECT_LT(plane[32 * 64 + 32], 255);
    EXPECT_GT(plane[32 * 64 + 40], 0);
    EXPECT_GT(plane[32 * 64 + 32], plane[32 * 64 + 38]);
}

} // namespace
} // namespace mw::ui
