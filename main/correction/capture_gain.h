// The gain texture of capture multiply: one RGBA16 texel a cell of the correction field, the
// multiplier 1 − reduction in red and blue, and the pixel formats of the captured frames.
#pragma once

#include "platform/gpu/gpu.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corvex {

struct CaptureGain {
    // 'l10r': 10-bit packed ARGB, little-endian; 'BGRA': 8-bit.
    static constexpr std::uint32_t deepPixelFormat = 0x6C313072;
    static constexpr std::uint32_t normalPixelFormat = 0x42475241;

    static constexpr std::uint32_t streamPixelFormat(bool deep) {
        return deep ? deepPixelFormat : normalPixelFormat;
    }
    // The texture format a captured frame is read as; none for any other frame format.
    static std::optional<mw_gpu_format> metalFormat(std::uint32_t pixelFormat);
    // The band layers' format.
    static constexpr mw_gpu_format outputFormat(bool deep) {
        return deep ? MW_GPU_BGR10A2_UNORM : MW_GPU_BGRA8_UNORM;
    }

    // Texels row by row, red, green, blue, alpha each: red = 1 − red[i] and blue = 1 − blue[i]
    // as 16-bit codes (rounded half away from zero), green and alpha 65535. Reductions outside
    // 0…1 are clamped first, one that is not finite counts as 0; a cell past the end of the blue
    // array has blue 65535. None when width or height is below 1 or red does not hold exactly
    // width × height values.
    static std::optional<std::vector<std::uint16_t>>
    texels(std::span<const double> red, std::span<const double> blue, int width, int height);
};

} // namespace corvex
