#include "main/correction/overlay_grid.h"

#include "main/correction/correction_types.h"

#include <algorithm>
#include <cmath>

namespace corvex {

namespace {

// One pixel a cell of the update grid, half the screen's points each way; far beyond any
// screen, and it keeps a bad size from asking for gigabytes.
constexpr long long kMaxImageCells = 1LL << 24;

int truncated(double v) {
    if (!(v > 0)) return 0;
    return v >= 1e9 ? 1'000'000'000 : static_cast<int>(v);
}

} // namespace

GridSize overlayUpdateGrid(mw::ui::Size screen) {
    return {truncated(screen.width * 0.5), truncated(screen.height * 0.5)};
}

GridSize overlaySampleGrid(mw::ui::Size screen) {
    return {std::max(1, truncated(screen.width / 8)), std::max(1, truncated(screen.height / 8))};
}

std::optional<std::vector<std::uint8_t>>
tintImageBytes(std::span<const double> red, std::span<const double> blue, int columns, int rows) {
    if (columns < 1 || rows < 1) return std::nullopt;
    const long long count = static_cast<long long>(columns) * rows;
    if (count > kMaxImageCells) return std::nullopt;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(count) * 4, 0);
    auto byte = [](double v) { return static_cast<std::uint8_t>(std::round(v * 255.0)); };
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        const double r = i < red.size() ? clampedReduction(red[i]) : 0;
        const double b = i < blue.size() ? clampedReduction(blue[i]) : 0;
        const double e = std::max(r, b);
        out[i * 4] = byte(e - r);
        out[i * 4 + 1] = byte(e);
        out[i * 4 + 2] = byte(e - b);
        out[i * 4 + 3] = byte(e);
    }
    return out;
}

} // namespace corvex
