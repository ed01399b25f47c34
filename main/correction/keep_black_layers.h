// Keep black's drawing blocks: the multiply-colour filter, the backdrop layer it rides on, the
// premultiplied RGBA images the overlay shows, and the mask that spreads a backdrop filter's
// strength over the cells. What exists is the window server's business (its compositor table);
// where it has none of it, keep black through a backdrop is simply not available.
#pragma once

#include "platform/ui/filter.h"
#include "platform/ui/image.h"
#include "platform/ui/layer.h"

#include <cstdint>
#include <optional>
#include <span>

namespace corvex {

// A filter that multiplies what lies behind its layer by `colour`; none where the server has
// no such filter.
std::optional<mw::ui::Filter> makeMultiplyColorFilter(const mw::ui::CompositorTable &table,
                                                      mw::ui::Colour colour);
// A backdrop layer (no filters yet); none unless the server has both the layer and the
// multiply-colour filter (the layer would be useless without it).
mw::ui::LayerRef makeKeepBlackBackdropLayer(const mw::ui::CompositorTable &table);
bool keepBlackAvailable(const mw::ui::CompositorTable &table);

// An image of width × height pixels from premultiplied RGBA bytes (4 a pixel, rows of
// 4 × width); none for an empty size or bytes short of it.
std::optional<mw::ui::Image> makeRGBAImage(std::span<const std::uint8_t> bytes, int width,
                                           int height);
// The same from 16-bit components (red, green, blue, alpha, little-endian), as the gain image
// is made; the screen here has 8 bits, so each is rounded to its nearest 8-bit code.
std::optional<mw::ui::Image> makeRGBA16Image(std::span<const std::uint8_t> bytes, int width,
                                             int height);
// cellMaskBytes as an image.
std::optional<mw::ui::Image> cellMaskImage(std::span<const double> cells, int columns, int rows,
                                           double peak);

} // namespace corvex
