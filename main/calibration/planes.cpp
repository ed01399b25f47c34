#include "main/calibration/planes.h"

#include "main/calibration/statistics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace corvex::Calibration {

namespace {

bool frameFits(std::int64_t width, std::int64_t height, std::size_t bytes) {
    if (width < 0 || height < 0) return false;
    std::int64_t pixels = 0;
    std::int64_t needed = 0;
    if (__builtin_mul_overflow(width, height, &pixels)) return false;
    if (__builtin_mul_overflow(pixels, std::int64_t{4}, &needed)) return false;
    return static_cast<std::uint64_t>(needed) <= bytes;
}

// A coordinate truncated toward zero and limited to 0 … last; NaN counts as 0.
std::int64_t clampedIndex(double v, std::int64_t last) {
    if (!(v > 0)) return 0;
    if (v >= static_cast<double>(last)) return last;
    return static_cast<std::int64_t>(v);
}

} // namespace

Planes::Planes(std::int64_t w, std::int64_t h, std::span<const std::uint8_t> frame) {
    if (!frameFits(w, h, frame.size()) || w == 0 || h == 0) return;
    width = w;
    height = h;
    rgba = frame.first(static_cast<std::size_t>(w * h * 4));
    auto n = static_cast<std::size_t>(w * h);
    lum.resize(n);
    top.resize(n);
    const float wr = 0.3f;
    const float wg = 0.59f;
    const float wb = 0.11f;
    const std::uint8_t *p = rgba.data();
    for (std::size_t i = 0; i < n; ++i, p += 4) {
        float r = p[0];
        float g = p[1];
        float b = p[2];
        lum[i] = (wr * r + wg * g) + wb * b;
        top[i] = std::max({p[0], p[1], p[2]});
    }
}

double centreLevel(std::int64_t width, std::int64_t height, std::span<const float> lum,
                   std::int64_t cx, std::int64_t cy) {
    if (width <= 0 || height <= 0 ||
        lum.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        return std::nan("");
    }
    auto step = static_cast<std::int64_t>(
        std::floor(0.01 * static_cast<double>(std::min(width, height)) + 0.5));
    step = std::max<std::int64_t>(1, step);
    std::array<double, 81> samples{};
    std::size_t n = 0;
    for (std::int64_t dy = -4; dy <= 4; ++dy) {
        for (std::int64_t dx = -4; dx <= 4; ++dx) {
            std::int64_t x = std::clamp<std::int64_t>(cx + dx * step, 0, width - 1);
            std::int64_t y = std::clamp<std::int64_t>(cy + dy * step, 0, height - 1);
            samples[n++] = lum[static_cast<std::size_t>(y * width + x)];
        }
    }
    return median(samples);
}

Blocks::Blocks(const Planes &planes) {
    const std::int64_t width = planes.width;
    const std::int64_t height = planes.height;
    size = static_cast<std::int64_t>(
        std::floor(static_cast<double>(std::max(width, height)) / 64.0 + 0.5));
    if (size < 8) size = 8;
    nx = width / size;
    ny = height / size;
    if (nx < 3 || ny < 3) return;
    if (planes.lum.size() != static_cast<std::size_t>(width * height)) return;

    // One scratch buffer refilled per block; the 90th percentile needs only two order
    // statistics, so a selection replaces the sort.
    const std::size_t n = static_cast<std::size_t>(size * size);
    std::vector<float> scratch(n);
    std::vector<double> level(static_cast<std::size_t>(nx * ny));
    const double a = static_cast<double>(n - 1) * 0.9;
    const auto k = static_cast<std::size_t>(std::floor(a));
    const std::size_t k1 = std::min(n - 1, k + 1);
    const double frac = a - static_cast<double>(k);
    for (std::int64_t by = 0; by < ny; ++by) {
        for (std::int64_t bx = 0; bx < nx; ++bx) {
            std::size_t m = 0;
            for (std::int64_t y = by * size; y < (by + 1) * size; ++y) {
                const float *row = planes.lum.data() + y * width + bx * size;
                std::copy(row, row + size, scratch.begin() + static_cast<std::ptrdiff_t>(m));
                m += static_cast<std::size_t>(size);
            }
            auto nth = scratch.begin() + static_cast<std::ptrdiff_t>(k);
            std::nth_element(scratch.begin(), nth, scratch.end());
            double vk = *nth;
            double vk1 = vk;
            if (k1 > k) vk1 = *std::min_element(nth + 1, scratch.end());
            level[static_cast<std::size_t>(by * nx + bx)] = vk + frac * (vk1 - vk);
        }
    }

    high.assign(level.size(), 0.0);
    low.assign(level.size(), 0.0);
    for (std::int64_t by = 0; by < ny; ++by) {
        for (std::int64_t bx = 0; bx < nx; ++bx) {
            double hi = -std::numeric_limits<double>::infinity();
            double lo = std::numeric_limits<double>::infinity();
            for (std::int64_t r = std::max<std::int64_t>(0, by - 1); r <= std::min(ny - 1, by + 1);
                 ++r) {
                for (std::int64_t c = std::max<std::int64_t>(0, bx - 1);
                     c <= std::min(nx - 1, bx + 1); ++c) {
                    double v = level[static_cast<std::size_t>(r * nx + c)];
                    hi = std::max(hi, v);
                    lo = std::min(lo, v);
                }
            }
            high[static_cast<std::size_t>(by * nx + bx)] = hi;
            low[static_cast<std::size_t>(by * nx + bx)] = lo;
        }
    }
    ok = true;
}

std::int64_t blockIndex(std::int64_t size, std::int64_t nx, std::int64_t ny, double x, double y) {
    if (size <= 0 || nx <= 0 || ny <= 0) return 0;
    std::int64_t column = std::min(nx - 1, clampedIndex(x, nx * size) / size);
    std::int64_t row = std::min(ny - 1, clampedIndex(y, ny * size) / size);
    return row * nx + column;
}

} // namespace corvex::Calibration
