// Layers the probes lay over their squares: the small premultiplied image a composite layer
// shows, and the hosting of a layer list in a probe window.
#pragma once

#include "main/correction/true_black.h"
#include "platform/ui/image.h"
#include "platform/ui/layer.h"
#include "platform/ui/window.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace corvex::TrueBlackProbe {

inline constexpr int imageSide = 8;

// side × side pixels of red, green, blue, alpha as 16-bit little-endian codes, each the
// channel clamped to 0…1 times 65535, rounded half away from zero; none for side ≤ 0 or a side
// too large for a probe.
std::optional<std::vector<std::uint8_t>> pixelImageBytes(int side,
                                                         const TrueBlack::LayerPixel &pixel);
std::optional<mw::ui::Image> pixelImage(int side, const TrueBlack::LayerPixel &pixel);

// The layers, in order, in a root layer that fills the window's content view.
void installLayers(const std::vector<mw::ui::LayerRef> &layers, mw::ui::Window &window);

} // namespace corvex::TrueBlackProbe
