/*
 * Checks the offscreen server's model of a window compositor, from numbering windows to composing
 * and capturing the screen. A CompositorTable says whether backdrop layers exist and how each
 * filter is drawn: honoured in encoded or linear light, ignored or mangled. The drawing tests hand
 * such a table to the server, put a layer with a filter into a clear overlay, compose the screen
 * and compare single pixels with values worked out by hand. Captures are tested apart, with plain
 * coloured windows whose stacking decides which colour is seen.
 */
#include "platform/ui/canvas.h"
#include "platform/ui/compositor.h"
#include "platform/ui/layer.h"
#include "platform/ui/offscreen_server.h"
#include "platform/ui/window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace mw::ui {
namespace {

// One step of an 8-bit channel. Most comparisons allow two, since blending and storing each round.
constexpr double kCode = 1 / 255.0;
// The channels differ, so a swap would show, and all three are whole bytes: 204, 153 and 102.
const Colour kBelow{0.8, 0.6, 0.4, 1};

struct Rgb {
    double r, g, b;
};

// Leaves alpha out, so it suits pixels of a composed, opaque screen, where premultiplied and plain
// colour are the same.
Rgb rgbAt(const Surface &s, int x, int y) {
    Pixel p = s.pixel(x, y);
    return {p.r / 255.0, p.g / 255.0, p.b / 255.0};
}

void expectNear(Rgb got, Rgb want, double tolerance, const std::string &what) {
    EXPECT_NEAR(got.r, want.r, tolerance) << what;
    EXPECT_NEAR(got.g, want.g, tolerance) << what;
    EXPECT_NEAR(got.b, want.b, tolerance) << what;
}

// The colour is given with straight alpha; the surface holds it premultiplied.
Image solid(int w, int h, Colour c) {
    auto s = std::make_shared<Surface>(w, h, 1);
    Canvas canvas(*s);
    canvas.fillRect(Rect::make(0, 0, w, h), c);
    return Image::fromSurface(s);
}

LayerRef plainLayer(const Rect &frame) {
    LayerRef l = Layer::make();
    // Turned off before the frame is set, so that no change made through this helper starts an
    // animation and a composed pixel shows the final value.
    l->setActionsEnabled(false);
    l->setFrame(frame);
    return l;
}

// A 100 × 50 screen: an opaque window in one colour under a clear overlay that covers it.
struct Desk {
    // Declared first so that it outlives the windows, which are given its address.
    OffscreenWindowServer server;
    std::unique_ptr<Window> below, overlay;
    // Borrowed from the overlay's content view and valid as long as the overlay keeps that view.
    Layer *root = nullptr;

    explicit Desk(double scale = 1) {
        server.setScreens({{Rect::make(0, 0, 100, 50), Rect::make(0, 0, 100, 50), scale, "s"}});
        below = std::make_unique<Window>(Rect::make(0, 0, 100, 50), StyleMask::borderless, &server);
        below->setBackgroundColour(kBelow);
        below->setHasShadow(false);
        below->orderFront();
        overlay =
            std::make_unique<Window>(Rect::make(0, 0, 100, 50), StyleMask::borderless, &server);
        // Without a clear, non-opaque window the overlay's own background would cover the colour
        // that the filters are meant to act on.
        overlay->setOpaque(false);
        overlay->setBackgroundColour({0, 0, 0, 0});
        overlay->setHasShadow(false);
        overlay->setIgnoresMouseEvents(true);
        // Far above the window below, which stays at the default level, so the overlay is in front
        // by level and not merely by order.
        overlay->setLevel(1002);
        ViewRef v = View::make(Rect::make(0, 0, 100, 50));
        // Set before the layer is asked for, because root has to point at a real one.
        v->setWantsLayer(true);
        overlay->setContentView(v);
        root = v->layer();
        overlay->orderFront();
    }
};

TEST(ModelCompositor, WindowsAreNumberedByTheirServer) {
    OffscreenWindowServer server;
    Window a(Rect::make(0, 0, 10, 10), StyleMask::borderless, &server);
    Window b(Rect::make(0, 0, 10, 10), StyleMask::borderless, &server);
    Window loose(Rect::make(0, 0, 10, 10), StyleMask::borderless, nullptr);
    EXPECT_GT(a.windowNumber(), 0);
    EXPECT_GT(b.windowNumber(), a.windowNumber());
    // Zero stands for a window that no server has numbered, which is why real numbers start above
    // it.
    EXPECT_EQ(loose.windowNumber(), 0);
    EXPECT_EQ(a.sharingType(), SharingType::readOnly);
    EXPECT_TRUE(server.canSeeThroughClearWindows());
    EXPECT_FALSE(server.compositor().backdropLayers);
    EXPECT_TRUE(server.compositor().filters.empty());
}

TEST(ModelCompositor, OnlyWhatTheTableHasCanBeMade) {
    // A default table has no filters and no backdrop layers, so making either gives an empty
    // result that callers must check.
    CompositorTable none;
    EXPECT_FALSE(none.make(FilterType::multiplyColor));
    EXPECT_FALSE(makeBackdropLayer(none));
    CompositorTable some;
    some.backdropLayers = true;
    some.filters[FilterType::colorMatrix] = FilterDrawing::mangled;
    auto f = some.make(FilterType::colorMatrix);
    ASSERT_TRUE(f);
    // A new filter starts with the identity matrix and changes no colour until its values are set.
    EXPECT_EQ(f->matrix, identityColourMatrix());
    EXPECT_FALSE(some.make(FilterType::multiplyColor));
    LayerRef b = makeBackdropLayer(some);
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->isBackdrop());
    EXPECT_TRUE(b->hasCompositorEffect());
}

TEST(ModelCompositor, FilterTypesRoundTripTheirNames) {
    for (int i = 0; i < kFilterTypeCount; ++i) {
        auto t = static_cast<FilterType>(i);
        EXPECT_EQ(filterTypeNamed(filterTypeName(t)), t);
    }
    EXPECT_EQ(filterTypeNamed("CIMultiplyBlendMode"), FilterType::ciMultiplyBlendMode);
    // Names match by exact case, and an unknown or empty one gives no type.
    EXPECT_FALSE(filterTypeNamed("ciMultiplyBlendMode"));
    EXPECT_FALSE(filterTypeNamed(""));
}

// The backdrop layer halves red where its mask is opaque and acts half as much where the mask
// is half clear (the right half of the screen).
TEST(ModelCompositor, BackdropFiltersAreDrawnAsTheTableSays) {
    struct Case {
        const char *name;
        std::optional<FilterDrawing> drawing; // none: the filter does not exist
        bool backdropLayers;
        Rgb full, half;
    };
    // Halving in linear light decodes first: 0.8 becomes about 0.604, half of that is 0.302, and
    // encoding gives about 0.585. Halving the encoded value gives 0.4, far enough away to tell the
    // two drawings apart.
    const double lr = srgbToLinear(0.8);
    const double linearHalf = linearToSrgb(lr * 0.5);
    // The half column is the mean of the filtered and the untouched colour. For red, encoded gives
    // (0.4 + 0.8) / 2 = 0.6, and mangled, which turns the backdrop white, gives (1 + 0.8) / 2 =
    // 0.9.
    const Case cases[] = {
        {"encoded", FilterDrawing::honouredEncoded, true, {0.4, 0.6, 0.4}, {0.6, 0.6, 0.4}},
        {"linear",
         FilterDrawing::honouredLinear,
         true,
         {linearHalf, 0.6, 0.4},
         {(0.8 + linearHalf) / 2, 0.6, 0.4}},
        {"ignored", FilterDrawing::ignored, true, {0.8, 0.6, 0.4}, {0.8, 0.6, 0.4}},
        {"mangled", FilterDrawing::mangled, true, {1, 1, 1}, {0.9, 0.8, 0.7}},
        {"absent filter", std::nullopt, true, {0.8, 0.6, 0.4}, {0.8, 0.6, 0.4}},
        {"no backdrop layer",
         FilterDrawing::honouredEncoded,
         false,
         {0.8, 0.6, 0.4},
         {0.8, 0.6, 0.4}},
    };
    for (const Case &c : cases) {
        Desk d;
        CompositorTable table;
        table.backdropLayers = c.backdropLayers;
        // With no drawing the type stays out of the table, so the layer asks for a filter that
        // this compositor lacks and the backdrop has to come through unchanged.
        if (c.drawing) table.filters[FilterType::multiplyColor] = *c.drawing;
        d.server.setCompositor(table);
        LayerRef b = plainLayer(Rect::make(0, 0, 100, 50));
        b->setBackdrop(true);
        b->setFilters({Filter{FilterType::multiplyColor, {0.5, 1, 1, 1}}});
        LayerRef mask = plainLayer(Rect::make(0, 0, 100, 50));
        // Two pixels stretched over the whole layer. The samples at x 5 and 95 keep well away from
        // the middle, where scaling may blend the two alphas.
        auto px = std::make_shared<Surface>(2, 1, 1);
        {
            Canvas canvas(*px);
            canvas.fillRect(Rect::make(0, 0, 1, 1), {1, 1, 1, 1});
            canvas.fillRect(Rect::make(1, 0, 1, 1), {1, 1, 1, 0.5});
        }
        mask->setContents(Image::fromSurface(px));
        b->setMask(mask);
        d.root->addSublayer(b);
        Surface s = d.server.compose();
        expectNear(rgbAt(s, 5, 25), c.full, 2 * kCode, std::string(c.name) + " full");
        expectNear(rgbAt(s, 95, 25), c.half, 2 * kCode, std::string(c.name) + " half");
    }
}

TEST(ModelCompositor, MatrixAndBlurActOnTheBackdrop) {
    Desk d;
    d.server.setCompositor(CompositorTable::all(FilterDrawing::honouredEncoded));
    Filter blueOnly{FilterType::colorMatrix};
    // The matrix has rows of five, so entry 12 is row 2, column 2: blue's share of blue. 0.4 ×
    // 0.25 is the 0.1 expected below.
    blueOnly.matrix[12] = 0.25f;
    LayerRef b = plainLayer(Rect::make(0, 0, 50, 50));
    b->setBackdrop(true);
    b->setFilters({blueOnly});
    d.root->addSublayer(b);
    Surface s = d.server.compose();
    expectNear(rgbAt(s, 10, 10), {0.8, 0.6, 0.1}, 2 * kCode, "matrix");
    expectNear(rgbAt(s, 70, 10), {0.8, 0.6, 0.4}, kCode, "outside the layer");

    // A blur over a sharp edge of the window below softens it.
    Desk e;
    e.server.setCompositor(CompositorTable::all(FilterDrawing::honouredEncoded));
    // Narrowed to the left half, which leaves a sharp edge at x 50 against the black passed to
    // compose.
    e.below->setFrame(Rect::make(0, 0, 50, 50));
    LayerRef blur = plainLayer(Rect::make(0, 0, 100, 50));
    blur->setBackdrop(true);
    blur->setFilters({Filter{FilterType::gaussianBlur, {1, 1, 1, 1}, identityColourMatrix(), 4}});
    e.root->addSublayer(blur);
    Surface t = e.server.compose({0, 0, 0, 1});
    double edge = rgbAt(t, 50, 25).r;
    // A blurred edge lies near the mean of 0.8 and 0, about 0.4. The samples at 10 and 90 are 40
    // points away, out of reach of a radius of 4, and keep their colours.
    EXPECT_GT(edge, 0.2);
    EXPECT_LT(edge, 0.6);
    EXPECT_NEAR(rgbAt(t, 10, 25).r, 0.8, 2 * kCode);
    EXPECT_NEAR(rgbAt(t, 90, 25).r, 0, 2 * kCode);
}

// A layer of premultiplied (0, 0.2, 0.1, 0.2): a multiply by (0.8, 1, 0.9), or a tint when the
// filter is ignored.
TEST(ModelCompositor, CompositingFiltersBlendAsTheTableSays) {
    const Rgb B{0.8, 0.6, 0.4};
    auto lin = [](double v) { return srgbToLinear(v); };
    const double a = 0.2;
    // Expected value for a multiply in linear light. The premultiplied c is divided by alpha,
    // decoded and multiplied by alpha again, because the curve applies to the plain colour. A
    // channel of 0 then leaves 0.8 of the light beneath, and one equal to alpha leaves it whole.
    auto linearMultiply = [&](double under, double c) {
        double cl = c > 0 ? lin(std::min(1.0, c / a)) * a : 0;
        return linearToSrgb(lin(under) * (1 - a) + cl * lin(under));
    };
    struct Case {
        const char *name;
        FilterDrawing drawing;
        Rgb want;
    };
    // Encoded multiplies by 1 − a + c, so red keeps 0.8, green 1 and blue 0.9. Ignored is ordinary
    // drawing over, where green becomes 0.2 + 0.6 × 0.8 = 0.68. Mangled acts like a white layer of
    // the same alpha and adds 0.2 to each channel.
    const Case cases[] = {
        {"encoded", FilterDrawing::honouredEncoded, {B.r * 0.8, B.g, B.b * 0.9}},
        {"linear",
         FilterDrawing::honouredLinear,
         {linearMultiply(B.r, 0), linearMultiply(B.g, 0.2), linearMultiply(B.b, 0.1)}},
        {"ignored", FilterDrawing::ignored, {B.r * 0.8, 0.2 + B.g * 0.8, 0.1 + B.b * 0.8}},
        {"mangled", FilterDrawing::mangled, {B.r * 0.8 + a, B.g * 0.8 + a, B.b * 0.8 + a}},
    };
    for (FilterType type : {FilterType::multiplyBlendMode, FilterType::ciMultiplyCompositing}) {
        for (const Case &c : cases) {
            Desk d;
            CompositorTable table;
            // The single entry is the type under test, so both multiply filters have to be looked
            // up by their own type.
            table.filters[type] = c.drawing;
            d.server.setCompositor(table);
            LayerRef l = plainLayer(Rect::make(0, 0, 100, 50));
            l->setCompositingFilter(Filter{type});
            // A uniform image, so stretching 4 × 2 pixels over the layer cannot change the colour
            // sampled.
            l->setContents(solid(4, 2, {0, 1, 0.5, 0.2}));
            d.root->addSublayer(l);
            Surface s = d.server.compose();
            expectNear(rgbAt(s, 50, 25), c.want, 2 * kCode,
                       std::string(filterTypeName(type)) + " " + c.name);
        }
    }
}

TEST(ModelCompositor, CapturesLeaveOutUnsharedMissedAndExcludedWindows) {
    OffscreenWindowServer server;
    // At scale 2 a capture of 20 × 10 points comes back as 40 × 20 pixels.
    server.setScreens({{Rect::make(0, 0, 100, 50), Rect::make(0, 0, 100, 50), 2, "s"}});
    server.setDesktop({0, 0, 0, 1});
    auto make = [&](const Rect &frame, Colour c, int level) {
        auto w = std::make_unique<Window>(frame, StyleMask::borderless, &server);
        w->setBackgroundColour(c);
        w->setHasShadow(false);
        w->setLevel(level);
        w->orderFront();
        // The caller owns the window and has to keep it for as long as captures should find it.
        return w;
    };
    // Top half (y-up 25…50) red, bottom half green; a blue window at level 1002 over all.
    auto red = make(Rect::make(0, 25, 100, 25), {1, 0, 0, 1}, 0);
    auto green = make(Rect::make(0, 0, 100, 25), {0, 1, 0, 1}, 0);
    auto blue = make(Rect::make(0, 0, 100, 50), {0, 0, 1, 1}, 1002);

    // Global top-left points: y 0…10 is the red top.
    auto all = server.capture(Rect::make(10, 0, 20, 10));
    ASSERT_TRUE(all);
    EXPECT_EQ(all->width(), 40);
    EXPECT_EQ(all->height(), 20);
    expectNear(rgbAt(*all, 5, 5), {0, 0, 1}, 0, "everything");

    // Given a window, the capture takes what lies below it and leaves the window itself out.
    auto under = server.capture(Rect::make(10, 0, 20, 10), blue.get());
    ASSERT_TRUE(under);
    expectNear(rgbAt(*under, 5, 5), {1, 0, 0}, 0, "below the blue window");
    // Capture rectangles count y downwards while window frames count it upwards: 40…50 from the
    // top is 0…10 from the bottom, inside the green window.
    auto low = server.capture(Rect::make(10, 40, 20, 10), blue.get());
    ASSERT_TRUE(low);
    expectNear(rgbAt(*low, 5, 5), {0, 1, 0}, 0, "the green bottom");

    blue->setSharingType(SharingType::none);
    expectNear(rgbAt(*server.capture(Rect::make(10, 0, 20, 10)), 5, 5), {1, 0, 0}, 0, "unshared");
    // Put back before the next case, so that the missed level alone explains why blue is absent
    // there.
    blue->setSharingType(SharingType::readOnly);
    server.setLevelsCapturesMiss({1002});
    expectNear(rgbAt(*server.capture(Rect::make(10, 0, 20, 10)), 5, 5), {1, 0, 0}, 0, "missed");
    server.setLevelsCapturesMiss({});
    // With both windows over this spot excluded by number, the black desktop is what remains.
    auto excluded = server.capture(Rect::make(10, 0, 20, 10), nullptr,
                                   {blue->windowNumber(), red->windowNumber()});
    expectNear(rgbAt(*excluded, 5, 5), {0, 0, 0}, 0, "excluded");
    EXPECT_EQ(server.windowWithNumber(green->windowNumber()), green.get());

    EXPECT_FALSE(server.capture(Rect::make(0, 0, 0, 10)));
    // An empty or NaN rectangle gives no image at all rather than one of zero size.
    EXPECT_FALSE(server.capture(Rect::make(0, 0, NAN, 10)));
    // Not ordered in, so it has no place in the stack and nothing can be said to lie below it.
    Window hidden(Rect::make(0, 0, 10, 10), StyleMask::borderless, &server);
    EXPECT_FALSE(server.capture(Rect::make(0, 0, 10, 10), &hidden));
}

} // namespace
} // namespace mw::ui
