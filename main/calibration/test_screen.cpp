/*
 * Draws the test screen as a grey field with black dots, first as one byte a pixel, then spread
 * over the four bytes of an image pixel. Dot edges are softened by counting how many of 16 sample
 * points in a pixel fall inside the circle. Both renderers check their sizes for overflow before
 * they allocate.
 */
#include "main/calibration/test_screen.h"

#include "main/calibration/calibration_limits.h"

#include <algorithm>
#include <cmath>

namespace corvex::CalibrationTarget {

namespace {

// Tests that the whole buffer at bytesPerPixel fits in 64 bits, but hands back the number of
// pixels, not bytes. On failure count is left as it was.
bool pixelCount(std::int64_t width, std::int64_t height, std::int64_t bytesPerPixel,
                std::size_t &count) {
    if (width <= 0 || height <= 0) return false;
    std::int64_t pixels = 0;
    std::int64_t bytes = 0;
    if (__builtin_mul_overflow(width, height, &pixels)) return false;
    if (__builtin_mul_overflow(pixels, bytesPerPixel, &bytes)) return false;
    count = static_cast<std::size_t>(pixels);
    return true;
}

} // namespace

std::uint8_t greyByte(double level) {
    // Written as a negation so that a NaN level gives 0 too. A level of 0.72 gives floor(183.6 +
    // 0.5) = 184.
    if (!(level > 0)) return 0;
    return static_cast<std::uint8_t>(std::floor(std::min(level, 1.0) * 255.0 + 0.5));
}

std::vector<std::uint8_t> renderTestScreenPixels(std::int64_t width, std::int64_t height,
                                                 double level) {
    std::size_t count = 0;
    if (!pixelCount(width, height, 1, count)) return {};
    const std::uint8_t g = greyByte(level);
    std::vector<std::uint8_t> pixels(count, g);

    const double r = Calibration::Limits::markerRadius * static_cast<double>(height);
    const double rr = r * r;
    // Centres of four equal strips of a pixel; used in both directions they give a 4 × 4 sample
    // grid.
    constexpr std::array<double, 4> sub = {0.125, 0.375, 0.625, 0.875};
    for (const MarkerPosition &m : markers) {
        const double cx = m.x * static_cast<double>(width);
        const double cy = m.y * static_cast<double>(height);
        // The box around the dot gets one spare pixel on each side and is clipped to the picture,
        // so the writes below stay in bounds.
        const auto x0 =
            std::max<std::int64_t>(static_cast<std::int64_t>(std::floor(cx - r)) - 1, 0);
        const auto x1 =
            std::min<std::int64_t>(static_cast<std::int64_t>(std::ceil(cx + r)) + 1, width - 1);
        const auto y0 =
            std::max<std::int64_t>(static_cast<std::int64_t>(std::floor(cy - r)) - 1, 0);
        const auto y1 =
            std::min<std::int64_t>(static_cast<std::int64_t>(std::ceil(cy + r)) + 1, height - 1);
        for (std::int64_t j = y0; j <= y1; ++j) {
            for (std::int64_t k = x0; k <= x1; ++k) {
                int n = 0;
                for (double b : sub) {
                    for (double a : sub) {
                        double dx = static_cast<double>(k) + a - cx;
                        double dy = static_cast<double>(j) + b - cy;
                        if (dx * dx + dy * dy <= rr) ++n;
                    }
                }
                // Mixes the field grey with black by coverage, adding 8 to round. With g = 184, n
                // = 4 gives 138, n = 16 gives 0 and n = 0 gives 184 again, so box pixels outside
                // the circle keep the field's grey.
                pixels[static_cast<std::size_t>(j * width + k)] =
                    static_cast<std::uint8_t>((g * (16 - n) + 8) / 16);
            }
        }
    }
    return pixels;
}

std::optional<SrgbImage> makeTestScreenImage(std::int64_t width, std::int64_t height,
                                             double level) {
    std::size_t count = 0;
    // A size that passes at four bytes a pixel also passes the one-byte check inside the renderer,
    // so grey holds exactly count entries.
    if (!pixelCount(width, height, 4, count)) return std::nullopt;
    std::vector<std::uint8_t> grey = renderTestScreenPixels(width, height, level);
    SrgbImage image;
    image.width = width;
    image.height = height;
    image.bytesPerRow = 4 * width;
    image.interpolate = false;
    // The fill leaves 255 in the fourth byte, which the loop skips.
    image.bytes.assign(count * 4, 255);
    for (std::size_t i = 0; i < count; ++i) {
        image.bytes[4 * i] = grey[i];
        image.bytes[4 * i + 1] = grey[i];
        image.bytes[4 * i + 2] = grey[i];
    }
    return image;
}

} // namespace corvex::CalibrationTarget
