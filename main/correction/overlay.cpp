/*
 * Draws a field of red and blue reductions through the layers of one clear window, and samples the
 * screen to show whether the drawing worked. A full update and a fade step both end in
 * rebuildLayers, which picks one way to draw, takes down what another way left, and records the
 * cells that the checks capture later. It also decides holdsBlack_, which showOrHide reads, so the
 * window is shown or hidden only after a rebuild. A check reads the records of the last rebuild,
 * so it has to run while that field is still on screen.
 */
#include "main/correction/overlay.h"

#include "main/correction/composite_layers.h"
#include "main/correction/field_cells.h"
#include "main/correction/keep_black_layers.h"
#include "main/correction/native_black_layers.h"
#include "main/correction/screen_helpers.h"
#include "platform/ui/view.h"

#include <algorithm>
#include <cstdio>

namespace corvex {

using namespace mw::ui;

namespace {

constexpr double kSampleSide = KeepBlackSupport::sampleSide;

// Starts at 0, so an empty span gives 0. Cells are clamped first, so a stray 1.5 counts as 1 and
// cannot outweigh the other channel.
double largest(std::span<const double> cells) {
    double peak = 0;
    for (double c : cells)
        peak = std::max(peak, clampedReduction(c));
    return peak;
}

// The window is in captures while a check looks at it, and back out of them on every way out.
class SharingForCheck {
  public:
    // was_ is read in the initialiser, before the body changes the type; otherwise the destructor
    // would put back readOnly.
    explicit SharingForCheck(Window &w) : window_(w), was_(w.sharingType()) {
        w.setSharingType(SharingType::readOnly);
    }
    ~SharingForCheck() { window_.setSharingType(was_); }
    SharingForCheck(const SharingForCheck &) = delete;
    SharingForCheck &operator=(const SharingForCheck &) = delete;

  private:
    Window &window_;
    SharingType was_;
};

// The string stays in a local because the span borrows its bytes until meanColour returns.
std::optional<KeepBlackSupport::MeanColour> meanOf(const std::optional<Surface> &s) {
    if (!s) return std::nullopt;
    std::string bytes = s->rgbaBytes();
    return KeepBlackSupport::meanColour(
        std::span(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()), s->width(),
        s->height());
}

// Anything but 2 reads as red; the probe only carries 0 or 2.
double channelOf(const KeepBlackSupport::MeanColour &m, int channel) {
    return channel == 2 ? m.blue : m.red;
}

TrueBlack::RGB rgbOf(const KeepBlackSupport::MeanColour &m) {
    return {m.red, m.green, m.blue};
}

} // namespace

std::optional<Image> tintImage(std::span<const double> red, std::span<const double> blue,
                               int columns, int rows) {
    auto bytes = tintImageBytes(red, blue, columns, rows);
    if (!bytes) return std::nullopt;
    return makeRGBAImage(*bytes, columns, rows);
}

Overlay::Overlay(WindowServer &server, const Screen &screen,
                 std::optional<NativeBlack::Route> route, OverlayEnvironment environment)
    : server_(server), screen_(screen), route_(std::move(route)), env_(std::move(environment)) {
    // The route parameter has been moved from by now, so the level comes from route_.
    const int level = route_ ? NativeBlack::windowLevel(route_->level()) : windowLevel;
    window_ = makeScreenWindow(server_, screen_, level);
    window_->setOpaque(false);
    window_->setBackgroundColour({0, 0, 0, 0});
    window_->setIgnoresMouseEvents(true);
    // Keeps the window out of captures; SharingForCheck lifts this only while a check runs.
    window_->setSharingType(SharingType::none);

    ViewRef content = View::make(Rect::make(0, 0, screen_.frame.width(), screen_.frame.height()));
    content->setWantsLayer(true);
    root_ = content->layer();
    root_->setActionsEnabled(false);
    // The tint has one pixel per cell, so it must stretch: on a screen 1440 points wide a full
    // update gives an image 720 pixels wide.
    root_->setContentsGravity(ContentsGravity::resize);

    // The pair's order matters: rebuildLayers gives the first layer the red cells and the second
    // the blue.
    if (route_ && route_->backdrop()) {
        if (auto pair = NativeBlack::makeBackdropLayers(server_.compositor(), screen_.frame.width(),
                                                        screen_.frame.height())) {
            for (const LayerRef &l : *pair) {
                root_->addSublayer(l);
                reducers_.push_back(l);
            }
        }
    }
    // True here means only that the backdrop pair is not used; rebuildLayers may still choose a
    // composite or capture multiply before the tint.
    usesBlendedTint_ = reducers_.size() != 2;
    if (reducers_.size() == 2 && env_.compositeSwitch &&
        TrueBlack::Choice::parseStored(env_.compositeSwitch())) {
        // The composite override wins over the backdrop.
        usesBlendedTint_ = true;
        // Walks a copy, because removing a layer changes the root's own list. reducers_ keeps its
        // two entries, so its size alone does not tell that the backdrop is in use.
        for (const LayerRef &l : std::vector<LayerRef>(root_->sublayers()))
            l->removeFromSuperlayer();
    }
    if (env_.captureFactory) captureMultiply_ = env_.captureFactory(screen_);
    window_->setContentView(content);
}

// Members are destroyed in reverse order, so the window would go before the capture engine that
// was given its number; the engine is stopped first.
Overlay::~Overlay() {
    stopCapture();
    if (window_) window_->orderOut();
}

// Coverage is worked out without the Night Shift gains, on the same grid as the field. Clearing
// fadeShown_ marks that a full field has replaced any fade frame.
void Overlay::update(const Settings &settings, const std::optional<NightShiftGains> &gains) {
    const GridSize grid = overlayUpdateGrid(screen_.frame.size);
    CorrectionField field = settings.correctionField(grid.columns, grid.rows, gains);
    CorrectionField coverage = settings.coverageField(grid.columns, grid.rows);
    rebuildLayers(field.red, field.blue, grid.columns, grid.rows, coverage.red, coverage.blue);
    fadeShown_.reset();
    showOrHide(true);
}

// Tries the backdrop pair, then a composite, then capture multiply, then the tint, and returns
// from the first that takes the field. The coverage spans reach only the capture engine.
void Overlay::rebuildLayers(std::span<const double> red, std::span<const double> blue, int columns,
                            int rows, std::span<const double> coverageRed,
                            std::span<const double> coverageBlue) {
    // Only the last fallback sets this again, so every other way leaves the window free to show.
    holdsBlack_ = false;
    const bool tint = tintAllowed && tintAllowed();
    const CompositorTable &table = server_.compositor();

    // False only when the constructor found exactly two reducers, and nothing sets it back to
    // false later, so indexes 0 and 1 exist here.
    if (!usesBlendedTint_) {
        stopCapture();
        const NativeBlack::BackdropRoute route =
            route_ && route_->backdrop() ? *route_->backdrop() : NativeBlack::BackdropRoute{};
        NativeBlack::updateBackdropLayer(table, *reducers_[0], route.filter, 0, red, columns, rows,
                                         route.space);
        NativeBlack::updateBackdropLayer(table, *reducers_[1], route.filter, 2, blue, columns, rows,
                                         route.space);
        const double peakRed = largest(red), peakBlue = largest(blue);
        // The check looks at the more strongly reduced channel, red on a tie: peaks of 0.3 red and
        // 0.6 blue give channel 2. With both peaks at 0 there is nothing to measure and the probe
        // is cleared.
        const int channel = peakRed >= peakBlue ? 0 : 2;
        std::span<const double> cells = channel == 0 ? red : blue;
        if (std::max(peakRed, peakBlue) > 0) {
            Probe probe{channel, {}};
            for (const auto &p :
                 KeepBlackSupport::samplePoints(cells, columns, KeepBlackSupport::sampleCount))
                probe.cells.push_back({KeepBlackSupport::sampleRect(p.column, p.row, columns, rows,
                                                                    screen_.frame, kSampleSide),
                                       p.value});
            probe_ = std::move(probe);
        } else {
            probe_.reset();
        }
        redraw();
        return;
    }

    // Evaluated left to right, so readiness and permission are asked about only when capture is
    // wanted. An unset callback counts as no.
    const bool capture = env_.captureSwitch && env_.captureSwitch() && env_.captureReady &&
                         env_.captureReady() && env_.captureAllowed && env_.captureAllowed() &&
                         captureMultiply_;
    std::optional<TrueBlack::Choice> choice;
    // A stored override comes before the route's own choice; after a refusal neither is looked at.
    if (!compositeRefused_) {
        if (env_.compositeSwitch) choice = TrueBlack::Choice::parseStored(env_.compositeSwitch());
        if (!choice && route_ && route_->composite()) choice = route_->composite()->choice;
    }

    if (choice) {
        LayerRef gainLayer;
        // The same choice keeps its layers, so a fade step only swaps the gain image.
        // compositeBuilt_ says what the layers were made for, composite_ what is on screen.
        if (compositeBuilt_ == choice && !compositeLayers_.empty()) {
            gainLayer = compositeLayers_.back();
        } else {
            // The old layers must leave the root before the list is overwritten, or they would
            // stay there with nothing left to remove them by.
            removeCompositeLayersQuietly();
            if (auto layers = TrueBlack::makeLayers(table, *choice, screen_.frame.width(),
                                                    screen_.frame.height());
                layers && !layers->empty()) {
                for (const LayerRef &l : *layers)
                    root_->addSublayer(l);
                compositeLayers_ = std::move(*layers);
                compositeBuilt_ = choice;
                gainLayer = compositeLayers_.back();
            }
        }
        if (gainLayer) {
            // Capture, tint contents and probe belong to the other ways; left in place they would
            // act on top of the composite or be checked against it.
            stopCapture();
            root_->setContents(std::nullopt);
            probe_.reset();
            gainLayer->setContents(
                TrueBlack::makeGainImage(red, blue, columns, rows, choice->space));
            composite_ = choice;
            compositeCells_.clear();
            for (const TrueBlack::SampleCell &c : TrueBlack::sampleCells(
                     red, blue, columns, TrueBlack::strongSampleCount, TrueBlack::clearSampleCount))
                compositeCells_.push_back(
                    {KeepBlackSupport::sampleRect(c.column, c.row, columns, rows, screen_.frame,
                                                  kSampleSide),
                     c.gain});
            redraw();
            return;
        }
        // No composite layers this time: the tint, and the next rebuild tries again.
    } else {
        // Layers from an earlier choice would go on changing the screen beneath the next way.
        // Capture is tried only without a choice: a composite that could not be built goes
        // straight to the tint.
        removeCompositeLayersQuietly();
        if (capture) {
            // An allowed tint is drawn along with the capture engine. Without it the root is
            // empty, but holdsBlack_ stays false and the window remains up.
            root_->setContents(tint ? tintImage(red, blue, columns, rows) : std::nullopt);
            probe_.reset();
            CorrectionField field{
                columns, rows, {red.begin(), red.end()}, {blue.begin(), blue.end()}};
            CorrectionField coverage{columns,
                                     rows,
                                     {coverageRed.begin(), coverageRed.end()},
                                     {coverageBlue.begin(), coverageBlue.end()}};
            captureMultiply_->apply(field, coverage,
                                    {static_cast<std::uint32_t>(window_->windowNumber())});
            redraw();
            return;
        }
    }

    stopCapture();
    root_->setContents(tint ? tintImage(red, blue, columns, rows) : std::nullopt);
    // With no tint allowed the root is empty, and this makes showOrHide take the window off the
    // screen.
    holdsBlack_ = !tint;
    probe_.reset();
    redraw();
}

// A 1440 × 900 screen gives 180 × 112 cells, as 112.5 is truncated.
GridSize Overlay::sampleGrid() const {
    return overlaySampleGrid(screen_.frame.size);
}

CorrectionField Overlay::sampleField(const Settings &settings,
                                     const std::optional<NightShiftGains> &gains) const {
    const GridSize grid = sampleGrid();
    return settings.correctionField(grid.columns, grid.rows, gains);
}

// The spans must be laid out on sampleGrid(), whose columns and rows are used to draw them.
void Overlay::fadeStep(std::span<const double> fromRed, std::span<const double> fromBlue,
                       std::span<const double> toRed, std::span<const double> toBlue, double t) {
    RedBlueCells shown = lerpField(fromRed, fromBlue, toRed, toBlue, t);
    fadeShown_ = Cells{shown.red, shown.blue};
    // At 0 or below, or for NaN, the frame is only recorded in fadeShown_ and the layers stay as
    // they are.
    if (!(t > 0)) return;
    // Coverage is taken from both ends of the fade, not from the frame shown, so it stays the same
    // at every t.
    std::vector<double> coverRed = maxCells(fromRed, toRed);
    std::vector<double> coverBlue = maxCells(fromBlue, toBlue);
    const GridSize grid = sampleGrid();
    rebuildLayers(shown.red, shown.blue, grid.columns, grid.rows, coverRed, coverBlue);
    showOrHide(false);
}

// Layers and their contents stay in place, so a later update can reuse composite layers already
// built.
void Overlay::stop() {
    fadeShown_.reset();
    stopCapture();
    window_->orderOut();
}

// Leaves out the redraw, for callers that go on to draw something else. compositeRefused_ is not
// touched.
void Overlay::removeCompositeLayersQuietly() {
    for (const LayerRef &l : compositeLayers_)
        l->removeFromSuperlayer();
    compositeLayers_.clear();
    compositeBuilt_.reset();
    composite_.reset();
    compositeCells_.clear();
}

void Overlay::removeCompositeLayers() {
    removeCompositeLayersQuietly();
    redraw();
}

// Only takes the layers down; another way is chosen at the next rebuildLayers.
void Overlay::refuseComposite() {
    compositeRefused_ = true;
    removeCompositeLayers();
}

// Empties the root without drawing a replacement, so a rebuild has to follow before a correction
// shows again.
void Overlay::useBlendedTint() {
    usesBlendedTint_ = true;
    removeCompositeLayersQuietly();
    for (const LayerRef &l : std::vector<LayerRef>(root_->sublayers()))
        l->removeFromSuperlayer();
    probe_.reset();
    redraw();
}

bool Overlay::backdropActive() const {
    if (reducers_.size() != 2 || usesBlendedTint_) return false;
    // A hidden reducer passes without a filter; a visible one must have its filter.
    return std::all_of(reducers_.begin(), reducers_.end(),
                       [](const LayerRef &l) { return l->hidden() || !l->filters().empty(); });
}

// Calls each with the rectangle's index, and only when both captures gave a colour, so indexes can
// skip and callers must not count calls. Without a window number, a capture function or a screen
// it is never called.
template <class Each> void Overlay::captureCells(std::span<const Rect> rects, Each each) {
    if (window_->windowNumber() <= 0 || !env_.capture) return;
    const std::vector<Screen> screens = server_.screens();
    if (screens.empty()) return;
    const double top = screens.front().frame.maxY();
    SharingForCheck sharing(*window_);
    window_->updateBacking();
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const Rect &r = rects[i];
        // Turns y-up screen coordinates into y-down ones from the first screen's top: with top
        // 900, a rectangle from y 100 to 120 starts at 780.
        const Rect global = Rect::make(r.minX(), top - r.maxY(), r.width(), r.height());
        auto below = meanOf(env_.capture(global, window_.get()));
        auto with = meanOf(env_.capture(global, nullptr));
        if (below && with) each(i, *below, *with);
    }
}

// Compares one channel only, the probe's. No active backdrop or no probe gives none, which is not
// the same as a failed check.
std::optional<bool> Overlay::verifyBackdrop() {
    if (!backdropActive() || !probe_) return std::nullopt;
    std::vector<Rect> rects;
    for (const ProbeCell &c : probe_->cells)
        rects.push_back(c.rect);
    std::vector<KeepBlackSupport::Look> looks;
    const int channel = probe_->channel;
    captureCells(rects, [&](std::size_t i, const auto &below, const auto &with) {
        looks.push_back(
            {channelOf(below, channel), channelOf(with, channel), probe_->cells[i].amount});
    });
    return KeepBlackSupport::multiplies(looks);
}

// Empty when no composite is on screen, and shorter than compositeCells_ when a capture failed.
std::vector<TrueBlack::Look> Overlay::captureCompositeLooks() {
    std::vector<TrueBlack::Look> looks;
    if (!composite_) return looks;
    std::vector<Rect> rects;
    for (const CompositeCell &c : compositeCells_)
        rects.push_back(c.rect);
    captureCells(rects, [&](std::size_t i, const auto &below, const auto &with) {
        looks.push_back({rgbOf(below), rgbOf(with), compositeCells_[i].gain});
    });
    return looks;
}

void Overlay::stopCapture() {
    if (captureMultiply_) captureMultiply_->stop();
}

void Overlay::showOrHide(bool raise) {
    if (holdsBlack_) {
        if (window_->isVisible()) window_->orderOut();
        return;
    }
    // Runs on every fade step, so the flag keeps the line to one per overlay.
    if (!server_.canSeeThroughClearWindows()) {
        // A clear window over the whole screen would black it out and take its clicks.
        if (!loggedNotSeenThrough_) {
            log("[corvex] overlay: clear windows are not seen through here (no compositing "
                "manager); the overlay window stays hidden");
            loggedNotSeenThrough_ = true;
        }
        if (window_->isVisible()) window_->orderOut();
        return;
    }
    // A fade step passes false and leaves a visible window where it is in the order.
    if (raise || !window_->isVisible()) window_->orderFront();
}

void Overlay::redraw() {
    if (const ViewRef &v = window_->contentView()) v->setNeedsDisplay(true);
    window_->setNeedsDisplay();
}

void Overlay::log(const std::string &line) const {
    if (env_.log) {
        env_.log(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

} // namespace corvex
