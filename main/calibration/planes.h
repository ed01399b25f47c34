// The photo as the analysis reads it: luma and brightest-channel planes, the brightness at a
// point, and the local bright level on a grid of square blocks.
#pragma once

#include "platform/memory/large_buffer.h"

#include <cstdint>
#include <span>
#include <vector>

namespace corvex::Calibration {

struct Planes {
    std::int64_t width = 0;
    std::int64_t height = 0;
    // The caller's frame, 4 bytes a pixel (R G B A), rows top to bottom; viewed, not copied,
    // so the frame must outlive the planes.
    std::span<const std::uint8_t> rgba;
    // A 12-megapixel photo's planes are 60 MB written once: on huge pages, and not zeroed
    // before the one pass that writes them.
    mw::LargeVector<float> lum;        // 0.3 R + 0.59 G + 0.11 B, in single precision
    mw::LargeVector<std::uint8_t> top; // max(R, G, B)

    Planes() = default;
    // A frame with a negative size, a size that overflows or fewer than 4·width·height bytes
    // gives empty planes (width and height 0).
    Planes(std::int64_t width, std::int64_t height, std::span<const std::uint8_t> rgba);
};

// Median luma of 81 samples on a 9 × 9 lattice around (cx, cy), spaced 1 % of the shorter
// side and clamped to the photo. NaN when the plane does not hold width·height entries.
double centreLevel(std::int64_t width, std::int64_t height, std::span<const float> lum,
                   std::int64_t cx, std::int64_t cy);

struct Blocks {
    std::int64_t size = 8;
    std::int64_t nx = 0;
    std::int64_t ny = 0;
    bool ok = false;
    std::vector<double> high; // brightest block level of the 3 × 3 neighbourhood
    std::vector<double> low;  // darkest block level of the same neighbourhood

    Blocks() = default;
    explicit Blocks(const Planes &planes);
};

// Index into high/low of the block holding (x, y); remainders belong to the last column and
// row. Coordinates are truncated toward zero; values outside the photo are clamped to it.
std::int64_t blockIndex(std::int64_t size, std::int64_t nx, std::int64_t ny, double x, double y);

} // namespace corvex::Calibration
