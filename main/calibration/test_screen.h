// The picture shown full screen while the user photographs the display: an even grey field
// with eight dark dots whose layout has no rotational or mirror symmetry.
#pragma once

#include "main/calibration/srgb_image.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace corvex::CalibrationTarget {

struct MarkerPosition {
    double x; // fraction of the width
    double y; // fraction of the height
};

inline constexpr double whiteLevel = 1.0;
inline constexpr double greyLevel = 0.72;

// Index = marker id. Ids 0 … 3 are the corner markers, clockwise from top left; every centre
// lies on a line of the 48 × 27 correction grid.
inline constexpr std::array<MarkerPosition, 8> markers = {{
    {5.0 / 48.0, 5.0 / 27.0},
    {43.0 / 48.0, 5.0 / 27.0},
    {43.0 / 48.0, 22.0 / 27.0},
    {5.0 / 48.0, 22.0 / 27.0},
    {20.0 / 48.0, 5.0 / 27.0},
    {24.0 / 48.0, 22.0 / 27.0},
    {5.0 / 48.0, 13.0 / 27.0},
    {43.0 / 48.0, 13.0 / 27.0},
}};

// The grey byte of a level: 0 at or below 0, else round-half-up of min(level, 1) × 255.
std::uint8_t greyByte(double level);

// One grey byte a pixel, width × height bytes; empty when either side is not positive or the
// byte count does not fit in memory addresses.
std::vector<std::uint8_t> renderTestScreenPixels(std::int64_t width, std::int64_t height,
                                                 double level);

// The same picture as an sRGB image; none for a side that is not positive.
std::optional<SrgbImage> makeTestScreenImage(std::int64_t width, std::int64_t height, double level);

} // namespace corvex::CalibrationTarget
