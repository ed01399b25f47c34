/*
 * Turns each strip position into a light level and that level into a PQ code, then writes the code
 * to all three colour fields, so the picture is neutral grey.
 */
#include "receiver/present/edr_strip.h"

#include <algorithm>
#include <cmath>

uint32_t mw_pq_code(double nits) {
    constexpr double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128;
    constexpr double c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
    const double y = std::clamp(nits / 10000.0, 0.0, 1.0);
    const double p = std::pow(y, m1);
    const double e = std::clamp(std::pow((c1 + c2 * p) / (1 + c3 * p), m2), 0.0, 1.0);
    return uint32_t(std::lround(e * 1023));
}

double mw_edr_strip_nits(uint32_t x, uint32_t y) {
    static const double kBlocks[6] = {100, 150, 188, 250, 400, 1000};
    // Dividing by the width less one lets the last column, x = 1599, reach exactly 1000 nits.
    if (y < MW_EDR_STRIP_HEIGHT / 2) return double(x) * 1000.0 / (MW_EDR_STRIP_WIDTH - 1);
    // Blocks are about 267 pixels wide: 266 * 6 / 1600 is 0, 267 gives 1.
    return kBlocks[std::min<uint32_t>(x * 6 / MW_EDR_STRIP_WIDTH, 5)];
}

void mw_edr_strip_fill(uint32_t *pixels) {
    for (uint32_t y = 0; y < MW_EDR_STRIP_HEIGHT; ++y)
        for (uint32_t x = 0; x < MW_EDR_STRIP_WIDTH; ++x) {
            const uint32_t c = mw_pq_code(mw_edr_strip_nits(x, y));
            pixels[y * MW_EDR_STRIP_WIDTH + x] = c | c << 10 | c << 20 | 3u << 30;
        }
}
