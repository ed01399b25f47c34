/*
 * Encodes the correction field as 16-bit gain texels and maps captured frame formats to the
 * texture formats they are read as.
 */
#include "main/correction/capture_gain.h"

#include "main/correction/correction_types.h"

#include <cmath>

namespace corvex {

namespace {

// A reduction of 0.25 gives 0.75 × 65535 = 49151.25, stored as 49151.
std::uint16_t gainCode(double reduction) {
    return static_cast<std::uint16_t>(std::round((1 - clampedReduction(reduction)) * 65535.0));
}

} // namespace

std::optional<mw_gpu_format> CaptureGain::metalFormat(std::uint32_t pixelFormat) {
    if (pixelFormat == normalPixelFormat) return MW_GPU_BGRA8_UNORM;
    if (pixelFormat == deepPixelFormat) return MW_GPU_BGR10A2_UNORM;
    return std::nullopt;
}

std::optional<std::vector<std::uint16_t>> CaptureGain::texels(std::span<const double> red,
                                                              std::span<const double> blue,
                                                              int width, int height) {
    // Tested before the casts below, where a negative size would wrap to a huge count.
    if (width < 1 || height < 1) return std::nullopt;
    const auto cells = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (red.size() != cells) return std::nullopt;
    // Prefilled with gain 1, so green, alpha and any blue not written below leave the content
    // unchanged.
    std::vector<std::uint16_t> out(cells * 4, 65535);
    for (std::size_t i = 0; i < cells; ++i) {
        out[i * 4] = gainCode(red[i]);
        if (i < blue.size()) out[i * 4 + 2] = gainCode(blue[i]);
    }
    return out;
}

} // namespace corvex
