/*
 * Measures how each candidate layer changes a black and a white square on the built-in screen and
 * turns the readings into verdicts. Control runs from run through perform to trials, which walks
 * variants and calls the measure callback for each one; judge then reduces the before and after
 * samples to a few differences. The expected fall of 0.3 links makeLayer, which builds it into the
 * filters, to judge, which looks for it, so both must read the same constant.
 */
#include "main/probes/keep_black_probe.h"

#include "main/correction/keep_black_layers.h"
#include "main/correction/screen_helpers.h"
#include "main/correction/window_levels.h"
#include "main/probes/probe_layers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace corvex::KeepBlackProbe {

using namespace mw::ui;

int windowLevel(Level level) {
    return level == Level::overlay ? kOverlayWindowLevel : WindowLevel::floating;
}

std::string_view rawValue(Verdict verdict) {
    switch (verdict) {
    case Verdict::unsupported:
        return "unsupported";
    case Verdict::unreadable:
        return "unreadable";
    case Verdict::additive:
        return "additive";
    case Verdict::drawnRaw:
        return "drawnRaw";
    case Verdict::drawnLinear:
        return "drawnLinear";
    case Verdict::notDrawn:
        return "notDrawn";
    case Verdict::wrong:
        return "wrong";
    case Verdict::seen:
        return "seen";
    case Verdict::unseen:
        return "unseen";
    }
    return {};
}

std::string_view rawValue(Filter filter) {
    switch (filter) {
    case Filter::multiplyColor:
        return "multiplyColor";
    case Filter::colorMatrix:
        return "colorMatrix";
    case Filter::control:
        return "control";
    case Filter::backdropControl:
        return "backdropControl";
    }
    return {};
}

std::string_view rawValue(Level level) {
    return level == Level::overlay ? "overlay" : "floating";
}

// The squares share a border, and the edge captures are the strips on either side of it. With a
// screen frame at (0, 0), black spans x 0 to 64 and white 64 to 128, while the edge captures cover
// 60 to 64 and 64 to 68.
PatchLayout::PatchLayout(const Rect &screenFrame, double firstScreenHeight) {
    black = Rect::make(screenFrame.minX(), screenFrame.minY(), side, side);
    white = black.offsetBy(side, 0);
    both = black.unionWith(white);
    blackCapture = captureRect(black, firstScreenHeight);
    whiteCapture = captureRect(white, firstScreenHeight);
    blackEdgeCapture = captureRect(
        Rect::make(white.minX() - edgeWidth, white.minY(), edgeWidth, side), firstScreenHeight);
    whiteEdgeCapture =
        captureRect(Rect::make(white.minX(), white.minY(), edgeWidth, side), firstScreenHeight);
}

// Two filters, with and without a mask, at two levels make eight variants; the two controls bring
// the list to ten and come last.
const std::vector<Variant> &variants() {
    static const std::vector<Variant> list = [] {
        std::vector<Variant> out;
        for (Filter f : {Filter::multiplyColor, Filter::colorMatrix})
            for (bool mask : {true, false})
                for (Level level : {Level::overlay, Level::floating})
                    out.push_back({f, mask, level});
        out.push_back({Filter::control, false, Level::overlay});
        out.push_back({Filter::backdropControl, false, Level::floating});
        return out;
    }();
    return list;
}

double linear(double x) {
    return TrueBlack::linear(x);
}

namespace {

struct Quantities {
    double blackRise, linearBlackRise, whiteFall, linearWhiteFall;
};

// With all four samples present.
std::optional<Quantities> quantities(const Samples &s) {
    if (!s.blackBefore || !s.blackAfter || !s.whiteBefore || !s.whiteAfter) return std::nullopt;
    const RGB &b = *s.blackBefore, &B = *s.blackAfter, &w = *s.whiteBefore, &W = *s.whiteAfter;
    Quantities q;
    // The rises are the largest over the three channels, so a gain in one channel is enough to
    // count as lightening; the falls look at red alone, the channel the filters lower.
    q.blackRise = std::max({B.red - b.red, B.green - b.green, B.blue - b.blue});
    q.linearBlackRise = std::max({linear(B.red) - linear(b.red), linear(B.green) - linear(b.green),
                                  linear(B.blue) - linear(b.blue)});
    q.whiteFall = w.red - W.red;
    q.linearWhiteFall = linear(w.red) - linear(W.red);
    return q;
}

} // namespace

// The order of the tests decides the verdict: a layer that was not built outranks missing samples,
// and lightened black outranks whatever white did.
Verdict judge(const Samples &samples, Filter filter) {
    if (!samples.built) return Verdict::unsupported;
    const auto q = quantities(samples);
    if (!q) return Verdict::unreadable;
    // The blur must move both strips by more than 0.05, darkening white and lightening black; the
    // expected fall plays no part here.
    if (filter == Filter::backdropControl)
        return q->whiteFall > 0.05 && q->blackRise > 0.05 ? Verdict::seen : Verdict::unseen;
    // A quarter of 0.3 is 0.075, so falls from 0.225 to 0.375 pass. White's red going from 1 to
    // 0.7 falls by 0.3 and is drawnRaw; a red that misses that range but whose linear value fell
    // by 0.3 is drawnLinear.
    constexpr double tolerance = expectedFall / 4;
    if (q->blackRise > 0.02) return Verdict::additive;
    if (std::fabs(q->whiteFall - expectedFall) <= tolerance) return Verdict::drawnRaw;
    if (std::fabs(q->linearWhiteFall - expectedFall) <= tolerance) return Verdict::drawnLinear;
    if (std::fabs(q->whiteFall) < 0.01) return Verdict::notDrawn;
    return Verdict::wrong;
}

std::string variantLine(const Variant &variant, const Samples &samples, Verdict verdict) {
    std::string rise = "nil/nil", fall = "nil/nil";
    if (const auto q = samples.built ? quantities(samples) : std::nullopt) {
        rise = pairText(q->blackRise, q->linearBlackRise);
        fall = pairText(q->whiteFall, q->linearWhiteFall);
    }
    return "[corvex] keep-black probe: variant=" + std::string(rawValue(variant.filter)) +
           " mask=" + (variant.mask ? "y" : "n") +
           " level=" + std::string(rawValue(variant.level)) + " blackRise=" + rise +
           " whiteFall=" + fall + " verdict=" + std::string(rawValue(verdict));
}

std::string headerLine(const std::string &osVersion, bool backdropLayerPresent,
                       bool filterPresent) {
    return "[corvex] keep-black probe: os=" + osVersion +
           " CABackdropLayer=" + (backdropLayerPresent ? "y" : "n") +
           " CAFilter=" + (filterPresent ? "y" : "n");
}

std::string refusedLine(const std::string &reasons) {
    return "[corvex] keep-black probe refused: " + reasons;
}

// Status 0 needs the plain control judged additive and the blurring one judged seen; the verdicts
// of the filter variants reach the lines but not the status.
TrialsResult trials(const std::function<Samples(const Variant &)> &measure) {
    TrialsResult out;
    bool controlAdditive = false, backdropSeen = false;
    for (const Variant &v : variants()) {
        const Samples samples = measure(v);
        const Verdict verdict = judge(samples, v.filter);
        if (v.filter == Filter::control) controlAdditive = verdict == Verdict::additive;
        if (v.filter == Filter::backdropControl) backdropSeen = verdict == Verdict::seen;
        out.lines.push_back(variantLine(v, samples, verdict));
    }
    out.status = controlAdditive && backdropSeen ? 0 : 3;
    return out;
}

LayerRef makeLayer(const CompositorTable &table, Filter filter, bool mask, double width,
                   double height) {
    LayerRef layer;
    switch (filter) {
    case Filter::multiplyColor: {
        layer = makeKeepBlackBackdropLayer(table);
        // Red is multiplied by 1 - 0.3 = 0.7 and the other components by 1, so black stays at 0
        // and only white's red drops.
        auto f = makeMultiplyColorFilter(table, Colour{1 - expectedFall, 1, 1, 1});
        if (!layer || !f) return nullptr;
        layer->setFilters({*f});
        break;
    }
    case Filter::colorMatrix: {
        layer = makeKeepBlackBackdropLayer(table);
        auto f = table.make(FilterType::colorMatrix);
        if (!layer || !f) return nullptr;
        f->matrix = identityColourMatrix();
        f->matrix[0] = float(1 - expectedFall);
        layer->setFilters({*f});
        break;
    }
    case Filter::control:
        layer = Layer::make("control");
        layer->setActionsEnabled(false);
        // White at half opacity over black gives 0.5, far above the 0.02 that judge takes for
        // additive.
        layer->setBackgroundColor({1, 1, 1, 0.5});
        break;
    case Filter::backdropControl: {
        layer = makeKeepBlackBackdropLayer(table);
        auto f = table.make(FilterType::gaussianBlur);
        if (!layer || !f) return nullptr;
        f->radius = blurRadius;
        layer->setFilters({*f});
        break;
    }
    }
    // The frame has to be set before the mask is made, because the mask takes its own frame from
    // the layer's bounds.
    layer->setFrame(Rect::make(0, 0, width, height));
    if (!mask) return layer;
    // The mask is uniform, each cell 1.0, so a masked variant tests the filter with a mask
    // attached rather than a pattern. The grid has half the layer's width and height, at least one
    // cell each way: 128 by 64 gives 64 by 32, and the resize gravity stretches it over the layer.
    const int cols = std::max(1, int(width * 0.5));
    const int rows = std::max(1, int(height * 0.5));
    const std::vector<double> cells(size_t(cols) * size_t(rows), 1.0);
    auto image = cellMaskImage(cells, cols, rows, 1);
    if (!image) return nullptr;
    LayerRef maskLayer = Layer::make("mask");
    maskLayer->setActionsEnabled(false);
    maskLayer->setFrame(layer->bounds());
    maskLayer->setContentsGravity(ContentsGravity::resize);
    maskLayer->setContents(std::move(image));
    layer->setMask(maskLayer);
    return layer;
}

Samples measure(ProbeStage &stage, const Variant &variant) {
    const std::vector<Screen> screens = stage.server.screens();
    const auto screen = builtInScreen(screens);
    // No screen leaves built at true with the samples empty, which judge calls unreadable; built
    // set to false, below, gives unsupported.
    if (!screen || screens.empty()) return Samples{};
    const PatchLayout layout(screen->frame, screens.front().frame.height());
    LayerRef layer = makeLayer(stage.server.compositor(), variant.filter, variant.mask,
                               layout.both.width(), layout.both.height());
    if (!layer) {
        Samples s;
        s.built = false;
        return s;
    }
    // A blur shows at the border, and the squares' centres lie 32 points from it against a radius
    // of 8, so the control reads the strips instead.
    const bool edges = variant.filter == Filter::backdropControl;
    const Rect blackRect = edges ? layout.blackEdgeCapture : layout.blackCapture;
    const Rect whiteRect = edges ? layout.whiteEdgeCapture : layout.whiteCapture;

    auto black =
        squareWindow(stage.server, *screen, WindowLevel::normal, {0, 0, 0, 1}, layout.black);
    auto white =
        squareWindow(stage.server, *screen, WindowLevel::normal, {1, 1, 1, 1}, layout.white);
    auto probe = probeWindow(stage.server, *screen, windowLevel(variant.level), layout.both);
    TrueBlackProbe::installLayers({layer}, *probe);

    // The squares must be up and settled before the first samples, and the probe window is shown
    // only afterwards, so that the before and after readings differ by the layer alone.
    showNow(*black);
    showNow(*white);
    settle(stage);
    Samples s;
    s.blackBefore = centreSample(stage.capture, blackRect);
    s.whiteBefore = centreSample(stage.capture, whiteRect);
    showNow(*probe);
    settle(stage);
    s.blackAfter = centreSample(stage.capture, blackRect);
    s.whiteAfter = centreSample(stage.capture, whiteRect);
    probe->close();
    black->close();
    white->close();
    return s;
}

std::int32_t perform(const Inputs &inputs, ProbeLog &log, ProbeStage &stage) {
    if (auto reasons = refusalReasons(inputs.otherCorVex, inputs.receiverRunning,
                                      inputs.receiverCovers, inputs.canCapture)) {
        log.line(refusedLine(*reasons));
        return 2;
    }
    log.line(headerLine(inputs.osVersion, inputs.backdropLayerPresent, inputs.filterPresent));
    // The lines come back together and are logged after the last trial, so during the trials the
    // log has only the header of this run.
    TrialsResult result = trials([&](const Variant &v) { return measure(stage, v); });
    for (const std::string &l : result.lines)
        log.line(l);
    return result.status;
}

void run() {
    const int status = runOnLiveStage([](ProbeStage &stage) {
        const Inputs inputs = gatherInputs(stage.server);
        ProbeLog log(homePath("Library/Logs/CorVex-keep-black-probe.txt"));
        return int(perform(inputs, log, stage));
    });
    std::exit(status);
}

} // namespace corvex::KeepBlackProbe
