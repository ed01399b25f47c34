/*
 * Builds and updates the two backdrop layers that darken red and blue. The pair is made once with
 * empty masks; each update reduces the cells to one peak, sets a filter for it on the layer, and
 * puts the differences between cells into the mask. The filter comes from a colour matrix or a
 * multiply colour, and both leave the other channels at full strength.
 */
#include "main/correction/native_black_layers.h"

#include "main/correction/correction_types.h"
#include "main/correction/keep_black_layers.h"

#include <algorithm>
#include <cmath>

namespace corvex::NativeBlack {

using namespace mw::ui;

namespace {

double unit(double v) {
    if (!(v > 0)) return 0; // also a value that is not a number
    return std::min(v, 1.0);
}

} // namespace

std::optional<std::array<LayerRef, 2>> makeBackdropLayers(const CompositorTable &table,
                                                          double width, double height) {
    std::array<LayerRef, 2> pair{makeKeepBlackBackdropLayer(table),
                                 makeKeepBlackBackdropLayer(table)};
    // One layer alone would correct a single channel and tint the screen, so a half-made pair is
    // dropped.
    if (!pair[0] || !pair[1]) return std::nullopt;
    for (const LayerRef &l : pair) {
        l->setFrame(Rect::make(0, 0, width, height));
        LayerRef mask = Layer::make("mask");
        mask->setActionsEnabled(false);
        mask->setFrame(l->bounds());
        mask->setContentsGravity(ContentsGravity::resize);
        l->setMask(mask);
    }
    return pair;
}

bool updateBackdropLayer(const CompositorTable &table, Layer &layer, BackdropFilter kind,
                         int channel, std::span<const double> cells, int columns, int rows,
                         TrueBlack::Space space) {
    double peak = 0;
    for (double c : cells)
        peak = std::max(peak, clampedReduction(c));
    // An early return leaves the old filter and mask on the hidden layer; the next call with a
    // positive peak replaces them.
    layer.setHidden(peak <= 0);
    if (peak <= 0) return true;
    // With reductions 0.4 and 0.2 the peak is 0.4 and the filter factor 0.6, before any conversion
    // to linear light.
    double value = 1 - peak;
    if (space == TrueBlack::Space::linear) value = TrueBlack::linear(value);
    std::optional<Filter> filter = makeBackdropFilter(table, kind, channel, value);
    if (!filter) {
        layer.setFilters({});
        return false;
    }
    layer.setFilters({*filter});
    if (const LayerRef &mask = layer.mask())
        mask->setContents(cellMaskImage(cells, columns, rows, peak));
    return true;
}

std::optional<Filter> makeBackdropFilter(const CompositorTable &table, BackdropFilter kind,
                                         int channel, double value) {
    const double v = unit(value);
    if (kind == BackdropFilter::multiplyColor) {
        // White multiplies by one, so only the chosen channel changes.
        Colour c{1, 1, 1, 1};
        (channel == 2 ? c.b : c.r) = v;
        return makeMultiplyColorFilter(table, c);
    }
    std::optional<Filter> f = table.make(FilterType::colorMatrix);
    if (f) f->matrix = channelMatrix(channel, v);
    return f;
}

ColourMatrix channelMatrix(int channel, double value) {
    ColourMatrix m = identityColourMatrix();
    m[channel == 2 ? 12 : 0] = float(unit(value));
    return m;
}

} // namespace corvex::NativeBlack
