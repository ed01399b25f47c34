// Gradient, shape and hole layers, z position, list keyframes and layer timing, drawn offscreen
// and read back by pixel.
#include "platform/ui/canvas.h"
#include "platform/ui/layer.h"
#include "platform/ui/render.h"
#include "platform/ui/surface.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>

namespace mw::ui {
namespace {

const Colour kRed{1, 0, 0, 1};
const Colour kGreen{0, 1, 0, 1};
const Colour kBlue{0, 0, 1, 1};
const Colour kBlack{0, 0, 0, 1};
const Colour kWhite{1, 1, 1, 1};

LayerRef box(Rect frame, Colour bg, std::string name = {}) {
    LayerRef l = Layer::make(std::move(name));
    l->setFrame(frame);
    l->setBackgroundColor(bg);
    return l;
}

LayerRef root(Size size) {
    LayerRef r = Layer::make("root");
    r->setFrame(Rect::make(0, 0, size.width, size.height));
    return r;
}

Surface render(const LayerRef &tree, Size size, double time = 0) {
    Surface s = Surface::ofPoints(size, 1);
    renderLayerTree(*tree, s, time);
    return s;
}

// The pixel whose centre is at (x, y) in y-up points.
Pixel at(const Surface &s, double x, double y) {
    return s.pixelAt({x + 0.5, y + 0.5});
}

TEST(UiLayerKinds, SiblingsAreDrawnByZPositionThenInOrder) {
    LayerRef r = root({100, 100});
    LayerRef a = box(Rect::make(0, 0, 60, 100), kRed, "a");
    LayerRef b = box(Rect::make(20, 0, 60, 100), kGreen, "b");
    LayerRef c = box(Rect::make(40, 0, 60, 100), kBlue, "c");
    b->setZPosition(-1); // drawn first although added second
    r->addSublayer(a);
    r->addSublayer(b);
    r->addSublayer(c);
    Surface s = render(r, {100, 100});
    EXPECT_EQ(at(s, 30, 50), (Pixel{255, 0, 0, 255})); // a over b
    EXPECT_EQ(at(s, 70, 50), (Pixel{0, 0, 255, 255})); // c over b
    EXPECT_EQ(at(s, 90, 50), (Pixel{0, 0, 255, 255}));
    EXPECT_EQ(r->hitTest({30, 50}, 0), a.get());
    // Raised above everything, b comes to the front; equal z keeps the order of addition.
    b->setZPosition(3);
    s = render(r, {100, 100});
    EXPECT_EQ(at(s, 50, 50), (Pixel{0, 255, 0, 255}));
    EXPECT_EQ(r->hitTest({50, 50}, 0), b.get());
    a->setZPosition(3);
    s = render(r, {100, 100});
    EXPECT_EQ(at(s, 30, 50), (Pixel{0, 255, 0, 255})); // b added after a
}

TEST(UiLayerKinds, AxialGradientRunsAlongItsPointsAndHoldsBeyond) {
    LayerRef g = Layer::make();
    g->setFrame(Rect::make(0, 0, 200, 20));
    g->setGradient(GradientKind::axial);
    g->setColors({kBlack, kWhite});
    g->setLocations({0.25, 0.75});
    g->setStartPoint({0, 0.5});
    g->setEndPoint({1, 0.5});
    Surface s = render(g, {200, 20});
    struct Case {
        double x;
        int grey;
    } cases[] = {{0, 0}, {40, 0}, {99.5, 127}, {124.5, 191}, {160, 255}, {199, 255}};
    for (const Case &c : cases) {
        Pixel p = s.pixelAt({c.x + 0.5, 10});
        EXPECT_NEAR(p.r, c.grey, 2) << c.x;
        EXPECT_EQ(p.a, 255) << c.x;
    }
}

TEST(UiLayerKinds, AxialGradientUnitPointsFollowAFlippedSuperlayer) {
    // Start (0.5, 0) is the top edge inside a geometry-flipped container.
    LayerRef r = root({20, 100});
    r->setGeometryFlipped(true);
    LayerRef g = Layer::make();
    g->setFrame(Rect::make(0, 0, 20, 100));
    g->setGradient(GradientKind::axial);
    g->setColors({kRed, kBlue});
    r->addSublayer(g);
    Surface s = render(r, {20, 100});
    EXPECT_GT(at(s, 10, 98).r, 245); // top
    EXPECT_GT(at(s, 10, 1).b, 245);  // bottom
}

TEST(UiLayerKinds, RadialGradientFillsTheEllipseOfItsEndPoint) {
    // Bounds 200 × 100: start (0.5, 0.5) and end (1, 1) give radii 100 and 50 about (100, 50).
    struct Case {
        const char *what;
        Point end;
        double dx, dy; // from the centre
        int red;       // red falls from 255 at the centre to 0 on the ellipse
    } cases[] = {
        {"centre", {1, 1}, 0, 0, 255},
        {"half way along x", {1, 1}, 50, 0, 128},
        {"half way along y", {1, 1}, 0, 25, 128},
        {"on the ellipse's diagonal", {1, 1}, 100 / std::sqrt(2.0), 50 / std::sqrt(2.0), 0},
        {"beyond: the last colour holds", {1, 1}, 99, 49, 0},
        {"smaller ellipse, beyond along x", {0.75, 0.75}, 60, 0, 0},
        {"smaller ellipse, half way along y", {0.75, 0.75}, 0, 12.5, 128},
    };
    for (const Case &c : cases) {
        LayerRef g = Layer::make();
        g->setFrame(Rect::make(0, 0, 200, 100));
        g->setGradient(GradientKind::radial);
        g->setColors({kRed, kBlue});
        g->setLocations({0, 1});
        g->setStartPoint({0.5, 0.5});
        g->setEndPoint(c.end);
        Surface s = render(g, {200, 100});
        Pixel p = s.pixelAt({100 + c.dx, 50 + c.dy});
        EXPECT_NEAR(p.r, c.red, 3) << c.what;
        EXPECT_NEAR(p.b, 255 - c.red, 3) << c.what;
        EXPECT_EQ(p.a, 255) << c.what;
    }
}

TEST(UiLayerKinds, RadialGradientWithStopsAndNoRadius) {
    LayerRef g = Layer::make();
    g->setFrame(Rect::make(0, 0, 100, 100));
    g->setGradient(GradientKind::radial);
    // A clear centre out to 0.5, then opaque green by 0.75, clear again at 1.
    g->setColors({Colour{0, 1, 0, 0}, Colour{0, 1, 0, 0}, kGreen, Colour{0, 1, 0, 0}});
    g->setLocations({0, 0.5, 0.75, 1});
    g->setStartPoint({0.5, 0.5});
    g->setEndPoint({1, 1});
    Surface s = render(g, {100, 100});
    EXPECT_EQ(s.pixelAt({50, 50}).a, 0);
    EXPECT_EQ(s.pixelAt({70, 50}).a, 0);           // 0.4 of the radius
    EXPECT_NEAR(s.pixelAt({87.5, 50}).a, 255, 3);  // 0.75
    EXPECT_NEAR(s.pixelAt({93.75, 50}).a, 128, 4); // half way from 0.75 to 1
    // A zero radius puts every point beyond the end: the last colour; so does one too small
    // to invert, and the layers after it still draw.
    for (Point end : {Point{0.5, 1}, Point{0.5 + 1e-13, 0.5 + 1e-13}}) {
        LayerRef r = root({100, 100});
        g->setEndPoint(end);
        g->setColors({kGreen, kRed});
        r->addSublayer(g);
        r->addSublayer(box(Rect::make(0, 0, 10, 10), kBlue));
        s = render(r, {100, 100});
        EXPECT_EQ(s.pixelAt({50, 50}), (Pixel{255, 0, 0, 255}));
        EXPECT_EQ(s.pixelAt({5, 5}), (Pixel{0, 0, 255, 255}));
    }
}

// The largest difference of any channel of any pixel between two surfaces of one size.
int largestDifference(const Surface &a, const Surface &b) {
    cairo_surface_flush(a.cairo());
    cairo_surface_flush(b.cairo());
    const unsigned char *pa = cairo_image_surface_get_data(a.cairo());
    const unsigned char *pb = cairo_image_surface_get_data(b.cairo());
    const int stride = cairo_image_surface_get_stride(a.cairo());
    int largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width() * 4; ++x)
            largest =
                std::max(largest, std::abs(int(pa[y * stride + x]) - int(pb[y * stride + x])));
    return largest;
}

TEST(UiLayerKinds, AKeptRadialGradientPaintsAsItsDirectDraw) {
    // A soft glow over a background, as a frame after frame of a scene draws it: kept as a
    // bitmap from its second frame on, painted with its opacity, and drawn again whenever what
    // its pixels depend on changes. Each frame is compared with a fresh copy's direct draw.
    struct Glow {
        Rect frame = Rect::make(20.25, 10.5, 120.5, 90.75);
        ColourList colours = {Colour{1, 0.8, 0.4, 0.35}, Colour{1, 0.8, 0.4, 0}};
        NumberList locations = {0.2, 1};
        Point end{1, 1};
        double opacity = 0.6;
        double corner = 0;
    };
    struct Case {
        const char *what;
        double scale;
        std::function<void(Glow &)> change;
    } cases[] = {
        {"as it was", 1, [](Glow &) {}},
        {"its opacity only", 1, [](Glow &g) { g.opacity = 0.3; }},
        {"its colours", 1,
         [](Glow &g) {
             g.colours = {Colour{0.2, 0.4, 1, 0.8}, Colour{0.2, 0.4, 1, 0}};
         }},
        {"its locations", 1,
         [](Glow &g) {
             g.locations = {0.5, 0.9};
         }},
        {"its end point", 1,
         [](Glow &g) {
             g.end = {0.8, 1};
         }},
        {"its size", 1,
         [](Glow &g) {
             g.frame.size = {90, 60};
         }},
        {"moved by a fraction of a pixel", 1, [](Glow &g) { g.frame.origin.x += 0.3; }},
        {"clipped round its corners", 1,
         [](Glow &g) {
             g.corner = 30;
             g.opacity = 1;
         }},
        {"at two pixels a point", 2, [](Glow &) {}},
    };
    auto apply = [](const LayerRef &l, const Glow &g) {
        l->setFrame(g.frame);
        l->setColors(g.colours);
        l->setLocations(g.locations);
        l->setEndPoint(g.end);
        l->setOpacity(g.opacity);
        l->setCornerRadius(g.corner);
        l->setMasksToBounds(g.corner > 0);
    };
    auto tree = [&](const Glow &g, LayerRef *glow) {
        LayerRef r = root({160, 120});
        r->setBackgroundColor(Colour{0.1, 0.3, 0.2, 1});
        LayerRef l = Layer::make("glow");
        l->setActionsEnabled(false);
        l->setGradient(GradientKind::radial);
        l->setStartPoint({0.5, 0.5});
        apply(l, g);
        r->addSublayer(l);
        if (glow) *glow = l;
        return r;
    };
    LayerRef glow;
    Glow g;
    LayerRef kept = tree(g, &glow);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.change(g);
        apply(glow, g);
        Surface direct = Surface::ofPoints({160, 120}, c.scale);
        renderLayerTree(*tree(g, nullptr), direct, 0);
        for (int frame = 0; frame < 3; ++frame) {
            Surface s = Surface::ofPoints({160, 120}, c.scale);
            renderLayerTree(*kept, s, 0);
            EXPECT_LE(largestDifference(s, direct), 1) << "frame " << frame;
        }
    }
    // A kept look stays kept from frame to frame.
    const void *before = glow->renderCache().get();
    Surface s = Surface::ofPoints({160, 120}, 2);
    renderLayerTree(*kept, s, 0);
    EXPECT_EQ(glow->renderCache().get(), before);
    EXPECT_NE(before, nullptr);
}

TEST(UiLayerKinds, ShapeLayerStrokesItsPathWithTheChosenCaps) {
    struct Case {
        LineCap cap;
        bool coveredPastTheEnd;
    } cases[] = {{LineCap::butt, false}, {LineCap::round, true}, {LineCap::square, true}};
    for (const Case &c : cases) {
        LayerRef shape = Layer::make();
        shape->setFrame(Rect::make(0, 0, 100, 100));
        Path line;
        line.moveTo({20, 50});
        line.lineTo({80, 50});
        shape->setPath(line);
        shape->setFillColor(std::nullopt);
        shape->setStrokeColor(kBlue);
        shape->setLineWidth(10);
        shape->setLineCap(c.cap);
        Surface s = render(shape, {100, 100});
        EXPECT_EQ(s.pixelAt({50, 50}).b, 255);
        EXPECT_EQ(s.pixelAt({50, 56}).a, 0); // outside the width
        EXPECT_EQ(s.pixelAt({17, 50}).a > 200, c.coveredPastTheEnd) << int(c.cap);
        // A round cap is a half disc: its corner stays clear, a square one's does not.
        EXPECT_EQ(s.pixelAt({16.5, 54.5}).a > 100, c.cap == LineCap::square) << int(c.cap);
    }
}

TEST(UiLayerKinds, ShapeLayerFillsItsPathBeforeTheStroke) {
    LayerRef shape = Layer::make();
    shape->setFrame(Rect::make(0, 0, 100, 100));
    shape->setPath(Path::ellipse(Rect::make(20, 20, 60, 60)));
    shape->setFillColor(kRed);
    shape->setStrokeColor(kBlue);
    shape->setLineWidth(4);
    Surface s = render(shape, {100, 100});
    EXPECT_EQ(s.pixelAt({50, 50}), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(s.pixelAt({80, 50}).b, 255); // the stroke over the fill's edge
    EXPECT_EQ(s.pixelAt({10, 10}).a, 0);
}

TEST(UiLayerKinds, KeyframesOverColourAndLocationLists) {
    LayerRef g = Layer::make();
    g->setFrame(Rect::make(0, 0, 100, 10));
    g->setGradient(GradientKind::axial);
    g->setStartPoint({0, 0.5});
    g->setEndPoint({1, 0.5});
    g->setColors({kBlack, kBlack});
    g->setLocations({0, 1});
    Animation colours = Animation::keyframes(
        "colors", {ColourList{kBlack, kBlack}, ColourList{kRed, kRed}, ColourList{kRed, kBlue}},
        2.0);
    colours.beginTime = 10;
    colours.fillMode = FillMode::both;
    g->addAnimation(colours, "c");
    Animation locations =
        Animation::keyframes("locations", {NumberList{0, 1}, NumberList{0.5, 0.5}}, 2.0);
    locations.beginTime = 10;
    g->addAnimation(locations, "l");

    // Half way through the first key: dark red everywhere.
    LayerProperties p = g->presentation(10.5);
    ASSERT_EQ(p.colors.size(), 2u);
    EXPECT_NEAR(p.colors[0].r, 0.5, 1e-9);
    EXPECT_NEAR(p.colors[1].r, 0.5, 1e-9);
    ASSERT_EQ(p.locations.size(), 2u);
    EXPECT_NEAR(p.locations[0], 0.125, 1e-9);
    EXPECT_NEAR(p.locations[1], 0.875, 1e-9);

    // At 12 s the locations animation is over (no fill) and the colours hold red to blue.
    Surface s = render(g, {100, 10}, 12.5);
    EXPECT_NEAR(s.pixelAt({0.5, 5}).r, 253, 3);
    EXPECT_NEAR(s.pixelAt({99.5, 5}).b, 253, 3);
    // At 11.5 s: colours red → half red, half blue; locations 0.375 and 0.625.
    s = render(g, {100, 10}, 11.5);
    EXPECT_EQ(s.pixelAt({20, 5}), (Pixel{255, 0, 0, 255}));
    EXPECT_NEAR(s.pixelAt({80, 5}).b, 128, 2);
    EXPECT_NEAR(s.pixelAt({80, 5}).r, 128, 2);

    // Lists of different lengths switch at the end rather than mixing.
    AnimValue mixed = interpolate(NumberList{0, 1}, NumberList{0, 0.5, 1}, 0.5);
    EXPECT_EQ(std::get<NumberList>(mixed).size(), 2u);
}

TEST(UiLayerKinds, LocalTimeRunsDownTheTree) {
    struct Case {
        const char *what;
        LayerTiming parent, child;
        double media;
        double childLocal;
    } cases[] = {
        {"default timing", {}, {}, 7, 7},
        {"begin and speed", {100, 2, 0}, {}, 100.25, 0.5},
        {"held: speed 0 with an offset", {0, 0, 10.5}, {}, 1e6, 10.5},
        {"resumed from the hold", {30, 1, 10.5}, {}, 31, 11.5},
        {"nested offsets add", {0, 1, 5}, {2, 0.5, 1}, 9, 7},
        {"not finite keeps the parent's time", {0, NAN, 0}, {}, 3, 3},
    };
    for (const Case &c : cases) {
        LayerRef parent = Layer::make();
        LayerRef child = Layer::make();
        parent->addSublayer(child);
        parent->setTiming(c.parent);
        child->setTiming(c.child);
        EXPECT_DOUBLE_EQ(child->localTimeAtMedia(c.media), c.childLocal) << c.what;
    }
}

TEST(UiLayerKinds, AHeldSubtreeDrawsItsAnimationsAtTheHold) {
    // A child's opacity rises 0 → 1 from local 10 s to 11 s; the parent holds it at 10.25 s.
    LayerRef r = root({10, 10});
    LayerRef holder = Layer::make();
    holder->setFrame(Rect::make(0, 0, 10, 10));
    LayerRef child = box(Rect::make(0, 0, 10, 10), kWhite);
    Animation fade = Animation::basic("opacity", 0.0, 1.0, 1.0);
    fade.beginTime = 10;
    fade.fillMode = FillMode::both;
    child->addAnimation(fade, "fade");
    holder->addSublayer(child);
    r->addSublayer(holder);
    holder->setTiming({0, 0, 10.25});
    for (double media : {0.0, 50.0, 5000.0})
        EXPECT_NEAR(render(r, {10, 10}, media).pixel(5, 5).a, 64, 1) << media;
    // Resumed at media 200 from the hold: 0.5 s later it is at 0.75.
    holder->setTiming({200, 1, 10.25});
    EXPECT_NEAR(render(r, {10, 10}, 200.5).pixel(5, 5).a, 191, 1);
}

TEST(UiLayerKinds, HoleErasesWhatLiesBeneathByItsAlphaTimesItsMask) {
    struct Case {
        const char *what;
        double opacity;
        double maskAlpha; // < 0: no mask
        int alphaLeft;    // of the red under the hole
    } cases[] = {
        {"opaque hole", 1, -1, 0},
        {"half hole", 0.5, -1, 128},
        {"masked hole", 1, 0.25, 191},
        {"half hole through a half mask", 0.5, 0.5, 191},
    };
    for (const Case &c : cases) {
        LayerRef r = root({100, 100});
        r->addSublayer(box(Rect::make(0, 0, 100, 100), kRed, "under"));
        LayerRef hole = box(Rect::make(0, 0, 50, 100), kGreen, "hole");
        hole->setHole(true);
        hole->setOpacity(c.opacity);
        hole->addSublayer(box(Rect::make(0, 0, 50, 100), kGreen)); // never drawn
        if (c.maskAlpha >= 0) hole->setMask(box(Rect::make(0, 0, 50, 100), {0, 0, 0, c.maskAlpha}));
        r->addSublayer(hole);
        LayerRef over = box(Rect::make(0, 0, 100, 10), kBlue, "over");
        r->addSublayer(over);
        Surface s = render(r, {100, 100});
        Pixel erased = s.pixelAt({25, 50});
        EXPECT_NEAR(erased.a, c.alphaLeft, 1) << c.what;
        if (erased.a > 0) {
            EXPECT_EQ(erased.r, 255) << c.what; // straight colour unchanged
        }
        EXPECT_EQ(erased.g, 0) << c.what;
        EXPECT_EQ(s.pixelAt({75, 50}), (Pixel{255, 0, 0, 255})) << c.what; // beside the hole
        EXPECT_EQ(s.pixelAt({25, 5}), (Pixel{0, 0, 255, 255})) << c.what;  // drawn after it
    }
}

TEST(UiLayerKinds, HoleBelowItsNeighboursByZErasesNothingOfThem) {
    LayerRef r = root({10, 10});
    LayerRef hole = Layer::make();
    hole->setFrame(Rect::make(0, 0, 10, 10));
    hole->setHole(true);
    r->addSublayer(hole);
    LayerRef under = box(Rect::make(0, 0, 10, 10), kRed);
    under->setZPosition(5);
    r->addSublayer(under);
    EXPECT_EQ(render(r, {10, 10}).pixel(5, 5), (Pixel{255, 0, 0, 255}));
}

// Picture in, and the host's layers over it: under layers (z −1), a hole standing for the
// picture with a soft radial mask, and over layers (z 5), drawn as one overlay and put over the
// picture, equal the same tree drawn with the picture itself in the hole's place.
TEST(UiLayerKinds, OverlayWithAMaskedHoleOverAPictureEqualsTheDirectComposite) {
    const Size size{160, 90};
    auto picture = std::make_shared<Surface>(160, 90, 1);
    {
        Canvas c(*picture);
        c.fill(Path::rect(Rect::make(0, 0, 160, 90)),
               Gradient::linear({0, 0}, {160, 90},
                                {{0, {0.1, 0.7, 0.3, 1}}, {1, {0.9, 0.2, 0.6, 1}}}));
        c.fill(Path::rect(Rect::make(30, 20, 40, 30)), Colour{1, 1, 0.2, 1});
    }

    auto build = [&](bool withHole) {
        LayerRef host = root(size);
        LayerRef under = Layer::make("under");
        under->setFrame(Rect::make(0, 0, 160, 90));
        under->setGeometryFlipped(true);
        under->setZPosition(-1);
        LayerRef sky = Layer::make("sky");
        sky->setFrame(Rect::make(0, 0, 160, 90));
        sky->setGradient(GradientKind::axial);
        sky->setColors({Colour{0.05, 0.05, 0.2, 1}, Colour{0.9, 0.5, 0.2, 1}});
        under->addSublayer(sky);

        LayerRef pic = Layer::make("picture");
        pic->setFrame(Rect::make(0, 0, 160, 90));
        if (withHole)
            pic->setHole(true);
        else
            pic->setContents(Image::fromSurface(picture));
        LayerRef reveal = Layer::make("reveal");
        reveal->setFrame(Rect::make(0, 0, 160, 90));
        LayerRef opening = Layer::make("opening");
        opening->setFrame(Rect::make(30, 0, 100, 90));
        opening->setGradient(GradientKind::radial);
        opening->setColors({Colour{0, 0, 0, 0.9}, Colour{0, 0, 0, 0.9}, Colour{0, 0, 0, 0}});
        opening->setLocations({0, 0.6, 1});
        opening->setStartPoint({0.5, 0.5});
        opening->setEndPoint({1, 1});
        reveal->addSublayer(opening);
        pic->setMask(reveal);

        LayerRef over = Layer::make("over");
        over->setFrame(Rect::make(0, 0, 160, 90));
        over->setZPosition(5);
        LayerRef rim = Layer::make("rim");
        rim->setFrame(Rect::make(20, 10, 120, 70));
        rim->setGradient(GradientKind::radial);
        rim->setColors({Colour{1, 0.8, 0.5, 0}, Colour{1, 0.8, 0.5, 0.6}, Colour{1, 0.8, 0.5, 0}});
        rim->setLocations({0.6, 0.8, 1});
        rim->setStartPoint({0.5, 0.5});
        rim->setEndPoint({1, 1});
        over->addSublayer(rim);
        over->addSublayer(box(Rect::make(0, 70, 160, 20), Colour{0.2, 0.4, 0.9, 0.35}));

        // Added out of z order on purpose: z decides.
        host->addSublayer(over);
        host->addSublayer(pic);
        host->addSublayer(under);
        return host;
    };

    Surface overlay = render(build(true), size);
    Surface direct = render(build(false), size);
    // The reference's parts, each drawn on its own: the under layers, the mask's alpha and the
    // over layers.
    LayerRef parts = build(true);
    const std::vector<LayerRef> top = parts->sublayers(); // over, picture, under
    Surface maskPlane = render(top[1]->mask(), size);
    top[1]->removeFromSuperlayer();
    top[2]->removeFromSuperlayer();
    Surface overPlane = render(parts, size);
    parts->addSublayer(top[2]);
    top[0]->removeFromSuperlayer();
    Surface underPlane = render(parts, size);

    struct Plane {
        const unsigned char *data;
        int stride;
    };
    auto plane = [](const Surface &s) {
        cairo_surface_flush(s.cairo());
        return Plane{cairo_image_surface_get_data(s.cairo()),
                     cairo_image_surface_get_stride(s.cairo())};
    };
    // Premultiplied 0..1, channel c of BGRA.
    auto value = [](const Plane &p, int x, int y, int c) {
        return p.data[y * p.stride + 4 * x + c] / 255.0;
    };
    Plane o = plane(overlay), u = plane(underPlane), m = plane(maskPlane), v = plane(overPlane),
          pic = plane(*picture);
    double worst = 0;
    int beyondOne = 0, worstDirect = 0;
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 160; ++x) {
            double ma = value(m, x, y, 3), va = value(v, x, y, 3), oa = value(o, x, y, 3);
            for (int c = 0; c < 3; ++c) {
                double p = value(pic, x, y, c);
                // The picture through its mask over the under layers, the over layers on top.
                double expected =
                    value(v, x, y, c) + (1 - va) * (p * ma + value(u, x, y, c) * (1 - ma));
                // The overlay put over the picture, as the picture window does.
                double got = value(o, x, y, c) + p * (1 - oa);
                double codes = std::fabs(got - expected) * 255;
                worst = std::max(worst, codes);
                beyondOne += codes > 1;
                Pixel d = direct.pixel(x, y);
                int drawn = c == 0 ? d.b : c == 1 ? d.g : d.r;
                worstDirect = std::max(worstDirect, std::abs(int(std::lround(got * 255)) - drawn));
            }
        }
    // Within one code but for the 8-bit rounding of each layer composed onto the overlay (the
    // reference takes the over layers as one plane): a few pixels go a little beyond.
    EXPECT_LT(worst, 2);
    EXPECT_LT(beyondOne, 160 * 90 * 3 / 200); // under half a percent
    // Drawn directly with the picture in the tree, two 8-bit paths round differently.
    EXPECT_LE(worstDirect, 2);
    // The mask left part of the picture showing through the overlay.
    EXPECT_LT(overlay.pixel(80, 45).a, 60);
    EXPECT_EQ(overlay.pixel(2, 45).a, 255);
}

} // namespace
} // namespace mw::ui
