// The composite multiply's layers: a plain layer whose compositing filter multiplies the screen
// under it by the gain image it shows, alone or above a filterless backdrop layer, and that
// gain image. Made only where the window server has the filter (and the backdrop layer).
#pragma once

#include "main/correction/true_black.h"
#include "platform/ui/filter.h"
#include "platform/ui/image.h"
#include "platform/ui/layer.h"

#include <optional>
#include <span>
#include <vector>

namespace corvex::TrueBlack {

mw::ui::FilterType filterType(Filter filter);
// The compositing filter; none where the server has none of that type.
std::optional<mw::ui::Filter> makeFilter(const mw::ui::CompositorTable &table, Filter filter);
// Bottom first; the last layer carries the gain image. None when a part cannot be made.
std::optional<std::vector<mw::ui::LayerRef>>
makeLayers(const mw::ui::CompositorTable &table, const Choice &choice, double width, double height);
// gainImageBytes as an image, one pixel a cell; none when the sizes do not match.
std::optional<mw::ui::Image> makeGainImage(std::span<const double> red,
                                           std::span<const double> blue, int columns, int rows,
                                           Space space);

} // namespace corvex::TrueBlack
