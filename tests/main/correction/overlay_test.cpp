/*
 * Drives an overlay against an offscreen window server and checks which way it applies a red and
 * blue reduction: backdrop filters, a multiply composite, capture bands, a plain tint, or nothing
 * while black is held. Desk supplies the screen, a coloured window beneath and the switches, and
 * gives the overlay callbacks that read them, so a test sets the switches and the compositor table
 * before it calls update(). Results are read back from the layer tree, the composed pixels or the
 * recorded capture calls. The last two tests call the backdrop layer functions directly.
 */
#include "main/correction/native_black_layers.h"
#include "main/correction/overlay.h"
#include "platform/ui/compositor.h"
#include "platform/ui/offscreen_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace corvex {
namespace {

using namespace mw::ui;
using NativeBlack::BackdropFilter;
using NativeBlack::BackdropRoute;
using NativeBlack::CompositeRoute;
using NativeBlack::Route;

// One step of an 8-bit channel, the tolerance for colours read back from composed pixels.
constexpr double kCode = 1 / 255.0;

// What the overlay asked of its capture engine.
struct CaptureCalls {
    int applies = 0;
    int stops = 0;
    // Each apply() overwrites this set and the coverage, while the two counts add up.
    std::set<std::uint32_t> excluded;
    std::optional<CorrectionField> coverage;
};

// Replaces the capture engine: it draws nothing, records each call and tracks whether it is
// active. The record is shared because the overlay owns the engine, while the test still has to
// read the calls.
class RecordingCapture : public CaptureMultiplyPort {
  public:
    explicit RecordingCapture(std::shared_ptr<CaptureCalls> calls) : calls_(std::move(calls)) {}
    void apply(const CorrectionField &, const std::optional<CorrectionField> &coverage,
               const std::set<std::uint32_t> &excluded) override {
        ++calls_->applies;
        calls_->excluded = excluded;
        calls_->coverage = coverage;
        active_ = true;
    }
    void stop() override {
        ++calls_->stops;
        active_ = false;
    }
    bool isActive() const override { return active_; }
    bool failed() const override { return false; }

  private:
    std::shared_ptr<CaptureCalls> calls_;
    bool active_ = false;
};

// A screen with one opaque window under the overlay, and the switches the overlay reads.
struct Desk {
    // Must stay declared before the window below, which is given a pointer to it: members are
    // destroyed in reverse order, so the window goes first.
    OffscreenWindowServer server;
    Screen screen;
    std::unique_ptr<Window> below;
    std::shared_ptr<CaptureCalls> calls = std::make_shared<CaptureCalls>();
    // Empty means no override, which leaves the choice to the route.
    std::optional<mw::DefaultsValue> override_;
    // Capture needs both captureOn and access. With engine false the factory returns null, as if
    // no engine could be made.
    bool captureOn = false, access = false, engine = true;
    std::vector<std::string> lines;

    explicit Desk(Size size = {200, 100}, Colour colour = {1, 1, 1, 1}) {
        screen = {Rect::make(0, 0, size.width, size.height),
                  Rect::make(0, 0, size.width, size.height),
                  1,
                  "panel",
                  7,
                  true};
        server.setScreens({screen});
        below = std::make_unique<Window>(screen.frame, StyleMask::borderless, &server);
        below->setBackgroundColour(colour);
        below->setHasShadow(false);
        below->orderFront();
    }

    OverlayEnvironment environment() {
        // The callbacks hold this and read the switches when they are called, so the Desk has to
        // outlive the overlay and must not be moved or copied while one uses it.
        OverlayEnvironment env;
        env.compositeSwitch = [this] { return override_; };
        env.captureSwitch = [this] { return captureOn; };
        env.captureReady = [] { return true; };
        env.captureAllowed = [this] { return access; };
        env.captureFactory = [this](const Screen &) -> std::unique_ptr<CaptureMultiplyPort> {
            if (!engine) return nullptr;
            return std::make_unique<RecordingCapture>(calls);
        };
        env.capture = [this](const Rect &r, const Window *w) { return server.capture(r, w); };
        env.log = [this](const std::string &l) { lines.push_back(l); };
        return env;
    }

    std::unique_ptr<Overlay> overlay(std::optional<Route> route, bool tint = false) {
        auto o = std::make_unique<Overlay>(server, screen, route, environment());
        // The tint switch is a member of the overlay and not part of the environment, so it is set
        // after construction and before the first update.
        o->tintAllowed = [tint] { return tint; };
        return o;
    }

    Pixel at(double x, double yFromTop) {
        // Composes over opaque black, so a spot that no window covers reads as black.
        Surface s = server.compose({0, 0, 0, 1});
        return s.pixel(int(x), int(yFromTop));
    }
};

Settings corrected() {
    Settings s;
    s.enabled = true;
    s.lessRed = 0.3;
    s.lessBlue = 0.2;
    return s;
}

// Offers the multiply blend as the only filter, drawn as asked, so a composite is possible but the
// backdrop's own filters are not there.
CompositorTable onlyComposite(FilterDrawing drawing) {
    CompositorTable t;
    t.filters[FilterType::multiplyBlendMode] = drawing;
    return t;
}

const Route kBackdrop = BackdropRoute{BackdropFilter::colorMatrix};
const Route kComposite = CompositeRoute{TrueBlack::Choice::standard()};
// The backdrop structure builds two layers, where the standard choice above builds one; the path
// table tells the two apart by that count.
const Route kBackdropComposite =
    CompositeRoute{{TrueBlack::Structure::backdrop, TrueBlack::Filter::multiplyBlendMode}};

TEST(OverlayWindow, TakesItsPlaceOverTheScreen) {
    Desk d;
    auto o = d.overlay(std::nullopt);
    // Before any update the window is placed and configured but not shown.
    Window &w = o->window();
    EXPECT_EQ(w.frame(), d.screen.frame);
    EXPECT_EQ(w.level(), Overlay::windowLevel);
    EXPECT_FALSE(w.isOpaque());
    EXPECT_TRUE(w.ignoresMouseEvents());
    EXPECT_EQ(w.sharingType(), SharingType::none);
    EXPECT_FALSE(w.hasShadow());
    EXPECT_FALSE(w.isVisible());
    // A backdrop route can carry its own level, which then replaces the default one.
    Route floating = BackdropRoute{BackdropFilter::colorMatrix, NativeBlack::Level::floating};
    EXPECT_EQ(d.overlay(floating)->window().level(),
              NativeBlack::windowLevel(NativeBlack::Level::floating));
}

// Which way the field reaches the screen: route × override × capture switch × access × tint ×
// what the server has.
TEST(OverlayWindow, PathTable) {
    // One row of the table: the inputs first, then what the layer tree, the capture record and the
    // window must show after a single update.
    struct Case {
        const char *name;
        std::optional<Route> route;
        std::optional<mw::DefaultsValue> override_;
        bool captureOn, access, tint;
        CompositorTable table;
        // expected
        int reducersInTree, compositeLayers, applies;
        bool probe, shown, contents;
    };
    // How the filters are drawn does not decide the way; only what exists does.
    for (FilterDrawing drawing :
         {FilterDrawing::honouredEncoded, FilterDrawing::ignored, FilterDrawing::mangled}) {
        SCOPED_TRACE(int(drawing));
        const auto all = CompositorTable::all(drawing);
        CompositorTable noBackdrop = all;
        noBackdrop.backdropLayers = false;
        // A stored override that parses wins over the route; one that does not parse leaves the
        // route's choice standing. A composite wins over capture, and capture needs both the
        // switch and access. An allowed tint is drawn along with capture, so that row expects an
        // image as well as one apply(). When no way is left, the window is hidden and black is
        // held.
        const Case cases[] = {
            {"nothing: black held",
             std::nullopt,
             {},
             false,
             false,
             false,
             {},
             0,
             0,
             0,
             false,
             false,
             false},
            {"nothing, tint allowed",
             std::nullopt,
             {},
             false,
             false,
             true,
             {},
             0,
             0,
             0,
             false,
             true,
             true},
            {"backdrop route", kBackdrop, {}, false, false, false, all, 2, 0, 0, true, true, false},
            {"backdrop route, no backdrop layer",
             kBackdrop,
             {},
             false,
             false,
             false,
             noBackdrop,
             0,
             0,
             0,
             false,
             false,
             false},
            {"override wins over the backdrop", kBackdrop, mw::DefaultsValue(true), false, false,
             false, all, 0, 1, 0, false, true, false},
            {"unparsable override keeps the backdrop", kBackdrop, mw::DefaultsValue("bogus"), false,
             false, false, all, 2, 0, 0, true, true, false},
            {"composite route",
             kComposite,
             {},
             false,
             false,
             false,
             all,
             0,
             1,
             0,
             false,
             true,
             false},
            {"unparsable override takes the route's choice", kBackdropComposite,
             mw::DefaultsValue("bogus"), false, false, false, all, 0, 2, 0, false, true, false},
            {"composite route without the filter",
             kComposite,
             {},
             false,
             false,
             false,
             {},
             0,
             0,
             0,
             false,
             false,
             false},
            {"override without a route", std::nullopt, mw::DefaultsValue("layer:multiply"), false,
             false, false, all, 0, 1, 0, false, true, false},
            {"capture", std::nullopt, {}, true, true, false, {}, 0, 0, 1, false, true, false},
            {"capture with tint",
             std::nullopt,
             {},
             true,
             true,
             true,
             {},
             0,
             0,
             1,
             false,
             true,
             true},
            {"capture without access",
             std::nullopt,
             {},
             true,
             false,
             false,
             {},
             0,
             0,
             0,
             false,
             false,
             false},
            {"capture not wanted",
             std::nullopt,
             {},
             false,
             true,
             false,
             {},
             0,
             0,
             0,
             false,
             false,
             false},
            {"a composite goes before capture",
             kComposite,
             {},
             true,
             true,
             false,
             all,
             0,
             1,
             0,
             false,
             true,
             false},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            // A fresh Desk for each row keeps the counts and the chosen way of one row out of the
            // next.
            Desk d;
            d.server.setCompositor(c.table);
            d.override_ = c.override_;
            d.captureOn = c.captureOn;
            d.access = c.access;
            auto o = d.overlay(c.route, c.tint);
            o->update(corrected(), std::nullopt);
            int reducers = 0;
            // Counts the backdrop layers right under the root that carry exactly one filter. The
            // two-layer composite is expected to add none.
            for (const LayerRef &l : o->root().sublayers())
                reducers += l->isBackdrop() && l->filters().size() == 1;
            EXPECT_EQ(reducers, c.reducersInTree);
            EXPECT_EQ(int(o->compositeLayers().size()), c.compositeLayers);
            EXPECT_EQ(o->composite().has_value(), c.compositeLayers > 0);
            EXPECT_EQ(d.calls->applies, c.applies);
            EXPECT_EQ(o->probe().has_value(), c.probe);
            EXPECT_EQ(o->window().isVisible(), c.shown);
            // In these rows a hidden window and held black go together. They can differ, as on a
            // server where clear windows are not seen through.
            EXPECT_EQ(o->holdsBlack(), !c.shown);
            EXPECT_EQ(o->root().model().contents.has_value(), c.contents);
            EXPECT_EQ(o->backdropActive(), c.reducersInTree == 2);
            if (c.applies) {
                // The overlay's own window has to be the one number left out, so the engine does
                // not capture what the overlay draws.
                EXPECT_EQ(d.calls->excluded,
                          std::set<std::uint32_t>{std::uint32_t(o->window().windowNumber())});
                ASSERT_TRUE(d.calls->coverage);
                // The coverage comes on the update grid, one column for every two points: 200 / 2
                // = 100.
                EXPECT_EQ(d.calls->coverage->columns, 100);
            }
        }
    }
}

// Stored records can hold any number: out of range or not a number, every way draws without
// reading past a cell or turning such a value into a pixel.
TEST(OverlayWindow, ReductionsOutOfRangeAreClampedOnEveryPath) {
    // Four cells for a 2 × 2 grid, with values below 0, above 1, infinite and not a number in both
    // channels.
    const std::vector<double> red{-0.2, 1.5, NAN, 0.3}, blue{INFINITY, 0.1, -INFINITY, 2};
    const std::optional<Route> routes[] = {kBackdrop, kComposite, std::nullopt};
    for (const auto &route : routes) {
        Desk d({20, 10});
        d.server.setCompositor(CompositorTable::all(FilterDrawing::honouredEncoded));
        auto o = d.overlay(route, true);
        // The arrays go in directly, past update(), so the window has to be ordered in by hand
        // before composing.
        o->rebuildLayers(red, blue, 2, 2, red, blue);
        o->window().orderFront();
        Surface s = d.server.compose({0, 0, 0, 1});
        // Getting a surface of the right size is the whole check here; the pixels are not
        // compared.
        EXPECT_EQ(s.width(), 20);
    }
    // The backdrop's strongest cell is the clamped 1: red is taken away there entirely.
    Desk d({20, 10});
    d.server.setCompositor(CompositorTable::all(FilterDrawing::honouredEncoded));
    auto o = d.overlay(kBackdrop);
    o->rebuildLayers(red, blue, 2, 2, red, blue);
    ASSERT_EQ(o->reducers()[0]->filters().size(), 1u);
    // Entry 0 scales red by 1 − peak, and 1.5 counts as 1, so the scale is 1 − 1 = 0.
    EXPECT_FLOAT_EQ(o->reducers()[0]->filters()[0].matrix[0], 0.f);
}

TEST(OverlayWindow, CaptureWithoutAnEngineFallsBackToTheTint) {
    Desk d;
    d.captureOn = d.access = true;
    d.engine = false;
    // The tint is not allowed on this overlay, so once the factory returns null no way is left and
    // black is held.
    auto o = d.overlay(std::nullopt);
    o->update(corrected(), std::nullopt);
    EXPECT_TRUE(o->holdsBlack());
    EXPECT_FALSE(o->window().isVisible());
}

TEST(OverlayWindow, StopTakesTheBandsAndTheWindowAway) {
    Desk d;
    d.captureOn = d.access = true;
    auto o = d.overlay(std::nullopt);
    o->update(corrected(), std::nullopt);
    ASSERT_TRUE(o->window().isVisible());
    o->stop();
    EXPECT_FALSE(o->window().isVisible());
    // At least one, because the overlay may stop the engine more than once. The engine object is
    // still there afterwards and reports itself inactive.
    EXPECT_GE(d.calls->stops, 1);
    EXPECT_FALSE(o->captureMultiply()->isActive());
}

// Without a compositing desktop a clear window would black the screen out: it stays hidden.
TEST(OverlayWindow, StaysHiddenWhereClearWindowsAreNotSeenThrough) {
    struct OpaqueServer : OffscreenWindowServer {
        bool canSeeThroughClearWindows() override { return false; }
    };
    OpaqueServer server;
    Screen screen{Rect::make(0, 0, 200, 100), Rect::make(0, 0, 200, 100), 1, "s", 1, true};
    server.setScreens({screen});
    std::vector<std::string> lines;
    OverlayEnvironment env;
    env.log = [&](const std::string &l) { lines.push_back(l); };
    Overlay o(server, screen, std::nullopt, env);
    o.tintAllowed = [] { return true; };
    o.update(corrected(), std::nullopt);
    // The second update is there for the log: the reason for staying hidden is written once, not
    // on every update.
    o.update(corrected(), std::nullopt);
    // The tint was allowed, so black does not count as held; only the window is kept back.
    EXPECT_FALSE(o.holdsBlack());
    EXPECT_FALSE(o.window().isVisible());
    EXPECT_EQ(lines.size(), 1u);

    // The bands are windows of their own: they still correct.
    auto calls = std::make_shared<CaptureCalls>();
    // One lambda is assigned to all three switches through the chain. The changed environment
    // reaches only the overlay built after it.
    env.captureSwitch = env.captureReady = env.captureAllowed = [] { return true; };
    env.captureFactory = [calls](const Screen &) {
        return std::make_unique<RecordingCapture>(calls);
    };
    Overlay banded(server, screen, std::nullopt, env);
    banded.update(corrected(), std::nullopt);
    EXPECT_EQ(calls->applies, 1);
    EXPECT_FALSE(banded.window().isVisible());
}

// The tint over white gives (1 − r, 1, 1 − b) and lifts black to (e − r, e, e − b).
TEST(OverlayWindow, TintOverWhiteAndBlack) {
    const double red = 0.2, blue = 0.1;
    // With 0.2 and 0.1, e is 0.2: white becomes (0.8, 1, 0.9) and black becomes (0, 0.2, 0.1).
    for (Colour under : {Colour{1, 1, 1, 1}, Colour{0, 0, 0, 1}}) {
        Desk d({200, 100}, under);
        auto o = d.overlay(std::nullopt, true);
        std::vector<double> r{red}, b{blue};
        o->rebuildLayers(r, b, 1, 1, r, b);
        o->window().orderFront();
        Pixel p = d.at(100, 50);
        const double e = std::max(red, blue);
        const double want[3] = {under.r > 0 ? 1 - red : e - red, under.r > 0 ? 1 : e,
                                under.r > 0 ? 1 - blue : e - blue};
        EXPECT_NEAR(p.r / 255.0, want[0], kCode);
        EXPECT_NEAR(p.g / 255.0, want[1], kCode);
        EXPECT_NEAR(p.b / 255.0, want[2], kCode);
    }
    // A grid without columns yields no image.
    EXPECT_FALSE(tintImage({}, {}, 0, 1));
}

TEST(OverlayWindow, SampleGridOfANarrowScreen) {
    Desk d({6, 100});
    auto o = d.overlay(std::nullopt);
    // 6 / 8 is below one column and is raised to 1, while 100 / 8 = 12.5 drops to 12 rows. The
    // sampled field then has 1 × 12 values per channel.
    EXPECT_EQ(o->sampleGrid(), (GridSize{1, 12}));
    EXPECT_EQ(o->sampleField(corrected(), std::nullopt).red.size(), 12u);
}

TEST(OverlayWindow, FadeStepsAtTheEnds) {
    Desk d;
    auto o = d.overlay(std::nullopt, true);
    const GridSize g = o->sampleGrid();
    // Default settings give the empty end of the fade and the corrected ones the full end, both on
    // the sample grid of 25 × 12 cells.
    CorrectionField from = o->sampleField(Settings{}, std::nullopt);
    CorrectionField to = o->sampleField(corrected(), std::nullopt);
    ASSERT_EQ(int(to.red.size()), g.columns * g.rows);

    // At 0 the shown field equals the start exactly. There is nothing to draw yet, so the window
    // stays hidden and no image is set.
    o->fadeStep(from.red, from.blue, to.red, to.blue, 0);
    ASSERT_TRUE(o->fadeShown());
    EXPECT_EQ(o->fadeShown()->red, from.red);
    EXPECT_FALSE(o->window().isVisible());
    EXPECT_FALSE(o->root().model().contents);

    // At 1 the shown field has to equal the target exactly, not just closely, and the image has
    // one pixel per sample column.
    o->fadeStep(from.red, from.blue, to.red, to.blue, 1);
    EXPECT_EQ(o->fadeShown()->red, to.red);
    EXPECT_EQ(o->fadeShown()->blue, to.blue);
    EXPECT_TRUE(o->window().isVisible());
    ASSERT_TRUE(o->root().model().contents);
    EXPECT_EQ(o->root().model().contents->pixels()->width(), g.columns);

    // A full update ends the fade and drops the field it was showing.
    o->update(corrected(), std::nullopt);
    EXPECT_FALSE(o->fadeShown());
}

TEST(OverlayWindow, ZeroFieldOnTheBackdropHidesBothReducers) {
    Desk d;
    d.server.setCompositor(CompositorTable::all(FilterDrawing::honouredEncoded));
    auto o = d.overlay(kBackdrop);
    Settings off = corrected();
    // Correction stays enabled; only the amounts are zero.
    off.lessRed = off.lessBlue = 0;
    o->update(off, std::nullopt);
    ASSERT_EQ(o->reducers().size(), 2u);
    EXPECT_TRUE(o->reducers()[0]->hidden());
    EXPECT_TRUE(o->reducers()[1]->hidden());
    // With no reduced cell there is nowhere to measure, so no probe is chosen. The backdrop still
    // counts as active, because that tells which way is in use and not whether anything is drawn.
    EXPECT_FALSE(o->probe());
    EXPECT_TRUE(o->backdropActive());
}

TEST(OverlayWindow, ProbeTakesTheStrongerChannelRedOnATie) {
    Desk d;
    d.server.setCompositor(CompositorTable::all(FilterDrawing::honouredEncoded));
    auto o = d.overlay(kBackdrop);
    // Both channels peak at 0.3, in different cells, so the choice rests on the tie rule alone.
    std::vector<double> a{0.1, 0.3, 0.0, 0.0}, b{0.3, 0.0, 0.0, 0.1};
    o->rebuildLayers(a, b, 2, 2, a, b);
    ASSERT_TRUE(o->probe());
    EXPECT_EQ(o->probe()->channel, 0);
    std::vector<double> weak{0.1, 0, 0, 0};
    // Red now peaks at 0.1 against blue's 0.3, so the probe moves to channel 2, which is blue. The
    // choice is made again on each rebuild.
    o->rebuildLayers(weak, b, 2, 2, weak, b);
    EXPECT_EQ(o->probe()->channel, 2);
    // Each probe cell has to lie within the 200 × 100 screen, as its rectangle is what gets
    // captured.
    for (const auto &c : o->probe()->cells) {
        EXPECT_GE(c.rect.minX(), 0);
        EXPECT_LE(c.rect.maxX(), 200);
        EXPECT_GE(c.rect.minY(), 0);
        EXPECT_LE(c.rect.maxY(), 100);
    }
}

TEST(OverlayWindow, UseBlendedTintLeavesTheBackdropForGood) {
    Desk d;
    d.server.setCompositor(CompositorTable::all(FilterDrawing::honouredEncoded));
    auto o = d.overlay(kBackdrop);
    o->update(corrected(), std::nullopt);
    o->useBlendedTint();
    EXPECT_TRUE(o->usesBlendedTint());
    // The reducers leave the tree but the overlay keeps them, so reducers() still has two while
    // backdropActive() is false.
    EXPECT_TRUE(o->root().sublayers().empty());
    EXPECT_EQ(o->reducers().size(), 2u);
    EXPECT_FALSE(o->backdropActive());
    // A later update must not bring the backdrop back. The tint is not allowed here, so the
    // overlay holds black instead.
    o->update(corrected(), std::nullopt);
    EXPECT_TRUE(o->holdsBlack());
}

// A second update with the same choice keeps the layers and only replaces their image.
TEST(OverlayWindow, CompositeLayersAreReused) {
    Desk d;
    d.server.setCompositor(CompositorTable::all(FilterDrawing::honouredEncoded));
    auto o = d.overlay(kBackdropComposite);
    o->update(corrected(), std::nullopt);
    ASSERT_EQ(o->compositeLayers().size(), 2u);
    // Copies the references, so the comparison after the second update is between layer identities
    // and not just their number.
    const std::vector<LayerRef> first = o->compositeLayers();
    const Surface *image = first.back()->model().contents->pixels();
    Settings more = corrected();
    more.lessRed = 0.5;
    o->update(more, std::nullopt);
    EXPECT_EQ(o->compositeLayers(), first);
    ASSERT_TRUE(first.back()->model().contents);
    EXPECT_NE(first.back()->model().contents->pixels(), image);
    // Still two: reuse must not add the same layers to the root again.
    EXPECT_EQ(o->root().sublayers().size(), 2u);

    o->refuseComposite();
    EXPECT_TRUE(o->compositeRefused());
    EXPECT_TRUE(o->compositeLayers().empty());
    EXPECT_TRUE(o->root().sublayers().empty());
    // The refusal outlasts the call: this update has the same route and filters, yet it builds no
    // composite and, without a tint, holds black.
    o->update(more, std::nullopt);
    EXPECT_FALSE(o->composite());
    EXPECT_TRUE(o->holdsBlack());
}

// The backdrop check from captures, as the table draws the filter; the window leaves the
// captures again afterwards.
TEST(OverlayWindow, VerifyBackdrop) {
    // The check has three answers: true when the filter is drawn as asked, false when it is not,
    // and empty when there was nothing to judge.
    struct Case {
        const char *name;
        FilterDrawing drawing;
        std::optional<bool> want;
    };
    const Case cases[] = {
        {"honoured", FilterDrawing::honouredEncoded, true},
        {"honoured in linear light", FilterDrawing::honouredLinear, true},
        {"ignored", FilterDrawing::ignored, false},
        {"mangled", FilterDrawing::mangled, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Desk d;
        d.server.setCompositor(CompositorTable::all(c.drawing));
        auto o = d.overlay(kBackdrop);
        o->update(corrected(), std::nullopt);
        EXPECT_EQ(o->verifyBackdrop(), c.want);
        // The check has to make the window visible to captures while it looks, so this confirms
        // the setting is put back on both the true and the false answer.
        EXPECT_EQ(o->window().sharingType(), SharingType::none);
    }
    // Nothing to look at: no probe, or captures that never come.
    Desk d;
    d.server.setCompositor(CompositorTable::all(FilterDrawing::honouredEncoded));
    auto o = d.overlay(kBackdrop);
    // Zero amounts leave the overlay without a probe, so the check ends with no answer although
    // captures would work.
    Settings off = corrected();
    off.lessRed = off.lessBlue = 0;
    o->update(off, std::nullopt);
    EXPECT_EQ(o->verifyBackdrop(), std::nullopt);
    OverlayEnvironment blind = d.environment();
    // An empty capture callback gives no images to compare. The answer must then be empty and not
    // false, since false would mean the filter was seen to fail.
    blind.capture = nullptr;
    Overlay b(d.server, d.screen, kBackdrop, blind);
    b.update(corrected(), std::nullopt);
    EXPECT_EQ(b.verifyBackdrop(), std::nullopt);
    EXPECT_EQ(b.window().sharingType(), SharingType::none);
}

// The composite check's looks judged: a true multiply, a plain tint, something else.
TEST(OverlayWindow, CompositeJudgedFromCaptures) {
    struct Case {
        const char *name;
        FilterDrawing drawing;
        TrueBlack::Seen want;
    };
    const Case cases[] = {
        {"honoured", FilterDrawing::honouredEncoded, TrueBlack::Seen::multiply},
        {"ignored", FilterDrawing::ignored, TrueBlack::Seen::tint},
        {"mangled", FilterDrawing::mangled, TrueBlack::Seen::wrong},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The colour under the overlay must not be white, where a multiply and a tint look the
        // same. With reductions 0.3 and 0.2, green 0.7 stays 0.7 under a multiply but becomes 0.3
        // + 0.7 × 0.7 = 0.79 under a tint.
        Desk d({200, 100}, {0.8, 0.7, 0.6, 1});
        d.server.setCompositor(onlyComposite(c.drawing));
        auto o = d.overlay(kComposite);
        o->update(corrected(), std::nullopt);
        // Takes one look for each composite cell and leaves the window out of captures again when
        // it is done.
        std::vector<TrueBlack::Look> looks = o->captureCompositeLooks();
        EXPECT_EQ(looks.size(), o->compositeCells().size());
        EXPECT_FALSE(looks.empty());
        EXPECT_EQ(TrueBlack::judge(looks, TrueBlack::Space::encoded), c.want);
        EXPECT_EQ(o->window().sharingType(), SharingType::none);
    }
    Desk d;
    auto o = d.overlay(std::nullopt);
    o->update(corrected(), std::nullopt);
    // Without a composite there are no cells, so no looks are taken.
    EXPECT_TRUE(o->captureCompositeLooks().empty());
}

// Where the mask is opaque the channel is scaled by 1 − peak; elsewhere the filtered and plain
// screen mix so that each cell keeps 1 − r of its channel. One cell a pixel, so nothing is
// interpolated between them.
TEST(OverlayWindow, EachBackdropCellKeepsOneMinusItsReduction) {
    // The screen has as many points as the grid has cells, which gives each cell one pixel.
    const int w = 40, h = 20;
    for (BackdropFilter filter : {BackdropFilter::colorMatrix, BackdropFilter::multiplyColor}) {
        SCOPED_TRACE(std::string(rawValue(filter)));
        Desk d({double(w), double(h)});
        d.server.setCompositor(CompositorTable::all(FilterDrawing::honouredEncoded));
        auto o = d.overlay(Route(BackdropRoute{filter}));
        std::vector<double> red(w * h), blue(w * h);
        for (int i = 0; i < w * h; ++i) {
            // Multiplying by 37 modulo 101 scatters the values from 0 to 0.35, so neighbouring
            // cells differ and a shifted or flipped mask would show. Blue is scattered the same
            // way from 0 to 0.2.
            red[i] = 0.35 * double((i * 37) % 101) / 100;
            blue[i] = 0.2 * double((i * 53) % 97) / 96;
        }
        o->rebuildLayers(red, blue, w, h, red, blue);
        o->window().orderFront();
        Surface s = d.server.compose({0, 0, 0, 1});
        int worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                Pixel p = s.pixel(x, y);
                const int i = y * w + x;
                // Cell 1 has red 0.35 × 0.37 = 0.1295. Its mask is 0.37 of opaque, so 0.37 × 0.65
                // + 0.63 × 1 = 0.8705 remains, which is 222 of 255.
                worst = std::max(worst, std::abs(int(p.r) - int(std::lround(255 * (1 - red[i])))));
                worst = std::max(worst, std::abs(int(p.b) - int(std::lround(255 * (1 - blue[i])))));
                EXPECT_EQ(p.g, 255);
            }
        // One step of error is allowed, since both the mask and the result are rounded to bytes.
        EXPECT_LE(worst, 1);
    }
}

TEST(NativeBlackLayers, FilterFromThePeak) {
    const auto table = CompositorTable::all(FilterDrawing::honouredEncoded);
    auto pair = NativeBlack::makeBackdropLayers(table, 100, 50);
    ASSERT_TRUE(pair);
    // Refers into the pair, which has to stay alive for the rest of the test. The same layer goes
    // through every update below, so each check also covers what the previous one left behind.
    Layer &l = *(*pair)[0];
    ASSERT_TRUE(l.mask());
    EXPECT_EQ(l.mask()->frame(), Rect::make(0, 0, 100, 50));

    std::vector<double> cells{0.2, 0.1};
    ASSERT_TRUE(NativeBlack::updateBackdropLayer(table, l, BackdropFilter::colorMatrix, 0, cells, 2,
                                                 1, TrueBlack::Space::encoded));
    ASSERT_EQ(l.filters().size(), 1u);
    // The peak is 0.2, so red is scaled by 0.8 and blue, at entry 12, stays at 1. The mask holds
    // each cell's share of the peak: 0.2 / 0.2 gives 255, and 0.1 / 0.2 gives 127.5, rounded to
    // 128.
    EXPECT_FLOAT_EQ(l.filters()[0].matrix[0], 0.8f);
    EXPECT_FLOAT_EQ(l.filters()[0].matrix[12], 1.0f);
    ASSERT_TRUE(l.mask()->model().contents);
    EXPECT_EQ(l.mask()->model().contents->pixels()->pixel(0, 0).a, 255);
    EXPECT_EQ(l.mask()->model().contents->pixels()->pixel(1, 0).a, 128);

    ASSERT_TRUE(NativeBlack::updateBackdropLayer(table, l, BackdropFilter::multiplyColor, 2, cells,
                                                 2, 1, TrueBlack::Space::linear));
    // In linear space the factor 1 − 0.2 = 0.8 is converted first, to about 0.604. The channels
    // not asked for keep 1.
    EXPECT_NEAR(l.filters()[0].colour.b, TrueBlack::linear(0.8), 1e-9);
    EXPECT_EQ(l.filters()[0].colour.r, 1);
    EXPECT_NEAR(TrueBlack::linear(0.8), 0.604, 0.001);

    // All zero: hidden, the rest left as it was.
    std::vector<double> zero{0, 0};
    ASSERT_TRUE(NativeBlack::updateBackdropLayer(table, l, BackdropFilter::colorMatrix, 0, zero, 2,
                                                 1, TrueBlack::Space::encoded));
    // A zero field is a success, not a failure. The filter from the last update stays on the
    // hidden layer.
    EXPECT_TRUE(l.hidden());
    EXPECT_EQ(l.filters().size(), 1u);

    // A filter the server lacks: no filters, and false.
    CompositorTable noMatrix = table;
    noMatrix.filters.erase(FilterType::colorMatrix);
    // A missing filter also undoes the hiding left by the zero field, so the layer ends up visible
    // but without filters.
    EXPECT_FALSE(NativeBlack::updateBackdropLayer(noMatrix, l, BackdropFilter::colorMatrix, 0,
                                                  cells, 2, 1, TrueBlack::Space::encoded));
    EXPECT_TRUE(l.filters().empty());
    EXPECT_FALSE(l.hidden());

    CompositorTable noBackdrop = table;
    noBackdrop.backdropLayers = false;
    EXPECT_FALSE(NativeBlack::makeBackdropLayers(noBackdrop, 100, 50));
}

TEST(NativeBlackLayers, ChannelMatrixTouchesOneEntry) {
    struct Case {
        int channel;
        double value;
        int entry;
        float want;
    };
    // Channel 2 goes to entry 12 and the other numbers tried, 1 and 5 among them, go to entry 0.
    // Values are held within 0 to 1, with NaN taken as 0.
    const Case cases[] = {{0, 0.7, 0, 0.7f}, {2, 0.7, 12, 0.7f}, {1, 0.7, 0, 0.7f},
                          {5, 0.7, 0, 0.7f}, {2, -1, 12, 0.f},   {0, 1.5, 0, 1.f},
                          {0, NAN, 0, 0.f}};
    for (const Case &c : cases) {
        ColourMatrix m = NativeBlack::channelMatrix(c.channel, c.value);
        // The whole matrix is compared, so a change to any entry besides the expected one fails
        // too.
        ColourMatrix want = identityColourMatrix();
        want[c.entry] = c.want;
        EXPECT_EQ(m, want) << c.channel << " " << c.value;
    }
}

} // namespace
} // namespace corvex
