// An 8-bit sRGB picture without alpha, as the app hands it to the window layer: 4 bytes a
// pixel (red, green, blue, one ignored byte), rows top to bottom.
#pragma once

#include <cstdint>
#include <vector>

namespace corvex {

struct SrgbImage {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t bytesPerRow = 0;
    int bitsPerComponent = 8;
    int bitsPerPixel = 32;
    // Whether the picture may be smoothed when it is scaled.
    bool interpolate = false;
    std::vector<std::uint8_t> bytes;
};

} // namespace corvex
