/*
 * Builds one variant's layers, shows them over three test squares and samples the screen before
 * and after. measure lays out the squares on the built-in screen, has makeLayers build the layers,
 * and puts them in a probe window one level above the squares. It reads stage.capture once with
 * the squares alone and once with the probe window shown, at the same rectangles, so each pair in
 * Samples differs by what the probe window did.
 */
#include "main/probes/native_black_trial.h"

#include "main/correction/composite_layers.h"
#include "main/correction/native_black_layers.h"
#include "main/correction/screen_helpers.h"
#include "main/probes/keep_black_probe.h"
#include "main/probes/probe_harness.h"
#include "main/probes/probe_layers.h"

#include <algorithm>
#include <memory>

namespace corvex::NativeBlackProbe {

using namespace mw::ui;

std::optional<std::vector<LayerRef>> makeLayers(const CompositorTable &table, const Kind &kind,
                                                double width, double height) {
    if (const auto *b = std::get_if<BackdropKind>(&kind)) {
        auto pair = NativeBlack::makeBackdropLayers(table, width, height);
        if (!pair) return std::nullopt;
        // One cell for every two points each way, and at least one: a 101 × 40 window gives
        // int(50.5) = 50 columns and 20 rows. The cells of a grid share one value, 1 minus the
        // gain, so the whole window is treated evenly.
        const int cols = std::max(1, int(width * 0.5));
        const int rows = std::max(1, int(height * 0.5));
        const size_t cells = size_t(cols) * size_t(rows);
        const RGB gain = probeGain();
        const std::vector<double> red(cells, 1 - gain.red), blue(cells, 1 - gain.blue);
        if (!NativeBlack::updateBackdropLayer(table, *(*pair)[0], b->filter, 0, red, cols, rows,
                                              TrueBlack::Space::encoded) ||
            !NativeBlack::updateBackdropLayer(table, *(*pair)[1], b->filter, 2, blue, cols, rows,
                                              TrueBlack::Space::encoded))
            return std::nullopt;
        // Done after the updates, so that no mask set while the layers were made or updated
        // survives in an unmasked variant.
        if (!b->masked)
            for (const LayerRef &l : *pair)
                l->setMask(nullptr);
        return std::vector<LayerRef>{(*pair)[0], (*pair)[1]};
    }
    if (const auto *choice = std::get_if<TrueBlack::Choice>(&kind)) {
        auto layers = TrueBlack::makeLayers(table, *choice, width, height);
        if (!layers || layers->empty()) return std::nullopt;
        auto image = TrueBlackProbe::pixelImage(
            TrueBlackProbe::imageSide,
            TrueBlack::layerPixel(TrueBlack::Space::encoded, probeGain()));
        if (!image) return std::nullopt;
        // Only the last layer carries the pixel image; the empty check above is what makes back()
        // valid.
        layers->back()->setContents(std::move(image));
        return layers;
    }
    if (std::holds_alternative<AdditiveControl>(kind)) {
        // White at half opacity with no filter set here: under plain source-over blending black
        // would read 0.5 and white would stay 1.
        LayerRef l = Layer::make("control");
        l->setActionsEnabled(false);
        l->setFrame(Rect::make(0, 0, width, height));
        l->setBackgroundColor({1, 1, 1, 0.5});
        return std::vector<LayerRef>{l};
    }
    LayerRef blur = KeepBlackProbe::makeLayer(table, KeepBlackProbe::Filter::backdropControl, false,
                                              width, height);
    if (!blur) return std::nullopt;
    return std::vector<LayerRef>{blur};
}

Samples measure(ProbeStage &stage, const Variant &variant) {
    const std::vector<Screen> screens = stage.server.screens();
    const auto screen = builtInScreen(screens);
    // The first screen's height is needed by layout even when the built-in screen is another one.
    // Without a screen nothing is drawn and the samples stay at their defaults.
    if (!screen || screens.empty()) return Samples{};
    const Layout l = layout(screen->visibleFrame, screens.front().frame.height());
    auto layers =
        makeLayers(stage.server.compositor(), variant.kind, l.all.width(), l.all.height());
    // The layers are made before any window, so a failure leaves nothing on screen; built = false
    // marks it apart from a trial that was shown.
    if (!layers) {
        Samples s;
        s.built = false;
        return s;
    }
    const int level = NativeBlack::windowLevel(variant.level);
    WindowServer &server = stage.server;
    // One level below the probe window, so the squares stay under it whatever order the windows
    // are brought forward in.
    auto black = KeepBlackProbe::squareWindow(server, *screen, level - 1, {0, 0, 0, 1}, l.black);
    auto white = KeepBlackProbe::squareWindow(server, *screen, level - 1, {1, 1, 1, 1}, l.white);
    auto grey =
        KeepBlackProbe::squareWindow(server, *screen, level - 1, {0.5, 0.5, 0.5, 1}, l.grey);
    auto probe = KeepBlackProbe::probeWindow(server, *screen, level, l.all);
    TrueBlackProbe::installLayers(*layers, *probe);

    KeepBlackProbe::showNow(*black);
    KeepBlackProbe::showNow(*white);
    KeepBlackProbe::showNow(*grey);
    settle(stage);
    const mw_window_list_image &entry = stage.capture;
    using KeepBlackProbe::centreSample;
    Samples s;
    s.blackBefore = centreSample(entry, l.blackCapture);
    s.whiteBefore = centreSample(entry, l.whiteCapture);
    s.greyBefore = centreSample(entry, l.greyCapture);
    s.blackEdgeBefore = centreSample(entry, l.blackEdgeCapture);
    s.whiteEdgeBefore = centreSample(entry, l.whiteEdgeCapture);
    // The first readings must be finished by now, since from here the variant's layers lie over
    // the squares.
    KeepBlackProbe::showNow(*probe);
    settle(stage);
    s.blackAfter = centreSample(entry, l.blackCapture);
    s.whiteAfter = centreSample(entry, l.whiteCapture);
    s.greyAfter = centreSample(entry, l.greyCapture);
    s.blackEdgeAfter = centreSample(entry, l.blackEdgeCapture);
    s.whiteEdgeAfter = centreSample(entry, l.whiteEdgeCapture);
    probe->close();
    black->close();
    white->close();
    grey->close();
    return s;
}

} // namespace corvex::NativeBlackProbe
