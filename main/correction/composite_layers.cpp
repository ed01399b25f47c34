/*
 * Builds the layers and the gain image for multiplying the screen by a compositing filter. The
 * filter comes from the compositor's table, and whatever cannot be made ends the whole attempt
 * with no result, so a caller never gets a partial stack.
 */
#include "main/correction/composite_layers.h"

#include "main/correction/keep_black_layers.h"

namespace corvex::TrueBlack {

using namespace mw::ui;

FilterType filterType(Filter filter) {
    switch (filter) {
    case Filter::multiplyBlendMode:
        return FilterType::multiplyBlendMode;
    case Filter::multiply:
        return FilterType::multiply;
    case Filter::ciMultiplyBlendMode:
        return FilterType::ciMultiplyBlendMode;
    case Filter::ciMultiplyCompositing:
        return FilterType::ciMultiplyCompositing;
    }
    // Reached only by a value outside the enumeration.
    return FilterType::multiplyBlendMode;
}

std::optional<mw::ui::Filter> makeFilter(const CompositorTable &table, Filter filter) {
    return table.make(filterType(filter));
}

std::optional<std::vector<LayerRef>> makeLayers(const CompositorTable &table, const Choice &choice,
                                                double width, double height) {
    std::optional<mw::ui::Filter> filter = makeFilter(table, choice.filter);
    if (!filter) return std::nullopt;
    const Rect frame = Rect::make(0, 0, width, height);
    LayerRef gain = Layer::make("composite");
    gain->setActionsEnabled(false);
    gain->setFrame(frame);
    // The gain image has one pixel a cell, so it must be stretched over the whole frame.
    gain->setContentsGravity(ContentsGravity::resize);
    gain->setCompositingFilter(filter);
    if (choice.structure == Structure::layer) return std::vector<LayerRef>{gain};
    LayerRef backdrop = makeKeepBlackBackdropLayer(table);
    if (!backdrop) return std::nullopt;
    backdrop->setFrame(frame);
    // Clears whatever filters the layer was made with, leaving the multiplying to the gain layer
    // above.
    backdrop->setFilters({});
    // The order matters: callers put the gain image on the last layer.
    return std::vector<LayerRef>{backdrop, gain};
}

std::optional<Image> makeGainImage(std::span<const double> red, std::span<const double> blue,
                                   int columns, int rows, Space space) {
    auto bytes = gainImageBytes(red, blue, columns, rows, space);
    if (!bytes) return std::nullopt;
    return makeRGBA16Image(*bytes, columns, rows);
}

} // namespace corvex::TrueBlack
