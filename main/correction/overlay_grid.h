// The overlay's grids and its tint image: the field is worked out on half the screen's points
// each way for a full update and on an eighth for fades and checks, and shown as a tint where
// nothing multiplies.
#pragma once

#include "platform/ui/geometry.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corvex {

struct GridSize {
    int columns = 0;
    int rows = 0;
    bool operator==(const GridSize &) const = default;
};

// Half the screen's points each way, truncated (a screen under 2 points gives no cells).
GridSize overlayUpdateGrid(mw::ui::Size screen);
// An eighth of the screen's points each way, truncated, at least 1.
GridSize overlaySampleGrid(mw::ui::Size screen);

// The tint image: per cell with e = max(r, b), (e − r, e, e − b, e) × 255 rounded half away
// from zero, premultiplied RGBA, row by row. Over white it gives (1 − r, 1, 1 − b); over black
// it lifts to (e − r, e, e − b). Reductions outside 0…1 are clamped first, one that is not
// finite counts as 0; cells missing from a short array count as 0. None when columns or rows
// is below 1 or the image would be unreasonably large.
std::optional<std::vector<std::uint8_t>>
tintImageBytes(std::span<const double> red, std::span<const double> blue, int columns, int rows);

} // namespace corvex
