#include "main/calibration/planes.h"

#include "main/calibration/statistics.h"

#include <algorithm>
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

// Block levels are selected after counting luma values in quarter units.
constexpr float bucketsPerUnit = 4.0f;
constexpr float lastBucket = 256.0f * bucketsPerUnit;

// A strict weak order on floats that also holds with NaN (sorted last).
bool floatBefore(float a, float b) {
    return a < b || (!std::isnan(a) && std::isnan(b));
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
    const auto n = static_cast<std::size_t>(w * h);
    lum.resize(n);
    top.resize(n);
    const float wr = 0.3f;
    const float wg = 0.59f;
    const float wb = 0.11f;
    const std::uint8_t *p = rgba.data();
    float *l = lum.data();
    std::uint8_t *t = top.data();
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t r = p[4 * i];
        const std::uint8_t g = p[4 * i + 1];
        const std::uint8_t b = p[4 * i + 2];
        l[i] =
            (wr * static_cast<float>(r) + wg * static_cast<float>(g)) + wb * static_cast<float>(b);
        const std::uint8_t rg = r > g ? r : g;
        t[i] = rg > b ? rg : b;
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

    // The 90th percentile needs only the order statistics k and k + 1 of each block. Luma lies
    // in 0 … 255, so a count of the values by quarter units finds the interval that holds rank
    // k, and only the values in that interval (and the least value above it) are ordered
    // exactly: the same two numbers a full sort gives, for two cheap passes over the block.
    const std::size_t n = static_cast<std::size_t>(size * size);
    std::vector<double> level(static_cast<std::size_t>(nx * ny));
    const double a = static_cast<double>(n - 1) * 0.9;
    const auto k = static_cast<std::size_t>(std::floor(a));
    const double frac = a - static_cast<double>(k);
    // Four interleaved counts per bucket, so that runs of equal values do not wait on one
    // counter.
    constexpr std::size_t ways = 4;
    const std::size_t buckets = static_cast<std::size_t>(lastBucket) + 1;
    std::vector<std::uint32_t> counts(buckets * ways);
    std::vector<float> bucket(n);
    // Values below 0 share the first bucket; values from 256 up and NaN, which sorts after
    // every number, share the last.
    auto bucketOf = [](float v) {
        const float x = v * bucketsPerUnit;
        const float clamped =
            x > 0.0f ? (x < lastBucket ? x : lastBucket) : (x <= 0.0f ? 0.0f : lastBucket);
        return static_cast<std::size_t>(clamped);
    };
    auto count = [&](std::size_t b) {
        const std::uint32_t *c = counts.data() + b * ways;
        return c[0] + c[1] + c[2] + c[3];
    };
    for (std::int64_t by = 0; by < ny; ++by) {
        for (std::int64_t bx = 0; bx < nx; ++bx) {
            // Counts are all zero here; only the buckets between the least and the greatest
            // value are touched, and only they are cleared again below.
            std::size_t least = buckets;
            std::size_t greatest = 0;
            for (std::int64_t y = by * size; y < (by + 1) * size; ++y) {
                const float *row = planes.lum.data() + y * width + bx * size;
                std::int64_t x = 0;
                for (; x + 4 <= size; x += 4) {
                    const std::size_t b0 = bucketOf(row[x]);
                    const std::size_t b1 = bucketOf(row[x + 1]);
                    const std::size_t b2 = bucketOf(row[x + 2]);
                    const std::size_t b3 = bucketOf(row[x + 3]);
                    ++counts[b0 * ways];
                    ++counts[b1 * ways + 1];
                    ++counts[b2 * ways + 2];
                    ++counts[b3 * ways + 3];
                    least = std::min({least, b0, b1, b2, b3});
                    greatest = std::max({greatest, b0, b1, b2, b3});
                }
                for (; x < size; ++x) {
                    const std::size_t b0 = bucketOf(row[x]);
                    ++counts[b0 * ways];
                    least = std::min(least, b0);
                    greatest = std::max(greatest, b0);
                }
            }
            // The bucket holding rank k, and the rank within it.
            std::size_t b = least;
            std::size_t below = 0;
            while (below + count(b) <= k)
                below += count(b++);
            const std::size_t rank = k - below;
            const bool nextInside = rank + 1 < count(b);

            // Multiplying by 4 is exact, so bucket b holds exactly the values in [b/4, (b+1)/4)
            // (the first also all below 0, the last all from 256 up and NaN), and the least
            // value above the bucket is the least value from (b+1)/4 up.
            const float lo = static_cast<float>(b) / bucketsPerUnit;
            const float hi = static_cast<float>(b + 1) / bucketsPerUnit;
            const bool first = b == 0;
            const bool last = b + 1 == buckets;
            // Few values fall in the bucket, so the test is rarely true and cheap to predict.
            float *kept = bucket.data();
            std::size_t inside = 0;
            for (std::int64_t y = by * size; y < (by + 1) * size; ++y) {
                const float *row = planes.lum.data() + y * width + bx * size;
                for (std::int64_t x = 0; x < size; ++x) {
                    const float v = row[x];
                    if (last ? !(v < lo) : (v < hi && (first || v >= lo))) kept[inside++] = v;
                }
            }
            // Rank k + 1 lies above the bucket only when rank k is the bucket's greatest; when
            // only NaN lies above, it is NaN.
            float nextMin = std::numeric_limits<float>::quiet_NaN();
            if (!nextInside) {
                bool found = false;
                float smallest = std::numeric_limits<float>::infinity();
                for (std::int64_t y = by * size; y < (by + 1) * size; ++y) {
                    const float *row = planes.lum.data() + y * width + bx * size;
                    for (std::int64_t x = 0; x < size; ++x) {
                        if (row[x] >= hi) {
                            found = true;
                            smallest = row[x] < smallest ? row[x] : smallest;
                        }
                    }
                }
                if (found) nextMin = smallest;
            }
            float *nth = kept + rank;
            std::nth_element(kept, nth, kept + inside, floatBefore);
            const double vk = *nth;
            double vk1 = vk;
            if (k + 1 < n) {
                vk1 = nextInside ? *std::min_element(nth + 1, kept + inside, floatBefore) : nextMin;
            }
            level[static_cast<std::size_t>(by * nx + bx)] = vk + frac * (vk1 - vk);
            std::fill(counts.begin() + static_cast<std::ptrdiff_t>(least * ways),
                      counts.begin() + static_cast<std::ptrdiff_t>((greatest + 1) * ways), 0u);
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
