/*
 * Converts an RGBA picture into the tightly packed, opaque BGRA that a Surface is built from,
 * after checking that its sizes and buffer agree.
 */
#include "main/calibrationflow/srgb_ui_image.h"

#include "platform/ui/surface.h"

#include <limits>
#include <memory>

namespace corvex {

std::optional<mw::ui::Image> uiImage(const SrgbImage &picture, double scale) {
    const std::int64_t w = picture.width, h = picture.height, stride = picture.bytesPerRow;
    constexpr std::int64_t side = 16384;
    if (w <= 0 || h <= 0 || w > side || h > side || stride < w * 4) return std::nullopt;
    // Row padding counts, on the last row too: 50 rows of 512 bytes need 25,600 bytes even at a
    // width of 100.
    if (static_cast<std::uint64_t>(stride) * static_cast<std::uint64_t>(h) > picture.bytes.size())
        return std::nullopt;
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(w * h * 4));
    for (std::int64_t y = 0; y < h; ++y) {
        const std::uint8_t *row = picture.bytes.data() + y * stride;
        std::uint8_t *out = bgra.data() + y * w * 4;
        for (std::int64_t x = 0; x < w; ++x) {
            // Red and blue swap places; the source's fourth byte is ignored.
            out[x * 4 + 0] = row[x * 4 + 2];
            out[x * 4 + 1] = row[x * 4 + 1];
            out[x * 4 + 2] = row[x * 4 + 0];
            out[x * 4 + 3] = 255;
        }
    }
    auto surface = std::make_shared<mw::ui::Surface>(
        mw::ui::Surface::fromBgra(bgra.data(), static_cast<int>(w), static_cast<int>(h),
                                  static_cast<std::size_t>(w * 4), scale));
    return mw::ui::Image::fromSurface(std::move(surface));
}

} // namespace corvex
