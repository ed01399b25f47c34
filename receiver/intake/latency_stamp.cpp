#include "receiver/intake/latency_stamp.h"

#include <cmath>

int mw_latency_decode_bits(const uint8_t cells[64], uint64_t *out) {
    if (!cells || !out) return -1;
    static const uint8_t start[4] = {1, 0, 1, 0};
    for (int i = 0; i < 4; ++i)
        if ((cells[i] != 0) != (start[i] != 0)) return -1;
    uint64_t v = 0;
    for (int i = 4; i < 48; ++i) v = (v << 1) | (cells[i] ? 1u : 0u);
    uint32_t c = 0;
    for (int i = 48; i < 64; ++i) c = (c << 1) | (cells[i] ? 1u : 0u);
    const uint32_t want = 0xA5A5u ^ uint32_t(v & 0xffff) ^ uint32_t((v >> 16) & 0xffff) ^
                          uint32_t((v >> 32) & 0xfff);
    if (c != want) return -1;
    *out = v;
    return 0;
}

int mw_latency_read_stamp(const uint8_t *luma, size_t bytes_per_row, uint32_t width,
                          uint32_t height, uint64_t *out) {
    if (!luma || !out || bytes_per_row < width || height < 8 || width < 128) return -1;
    const int64_t r = width / 512 ? int64_t(width / 512) : 1;
    const int64_t cy = int64_t(width / 256);
    uint8_t cells[64];
    for (int i = 0; i < 64; ++i) {
        const int64_t cx = int64_t(std::floor((i + 0.5) * double(width) / 128.0));
        uint64_t sum = 0, n = 0;
        for (int64_t y = cy - r; y <= cy + r; ++y) {
            if (y < 0 || y >= int64_t(height)) continue;
            const uint8_t *row = luma + size_t(y) * bytes_per_row;
            for (int64_t x = cx - r; x <= cx + r; ++x) {
                if (x < 0 || x >= int64_t(width)) continue;
                sum += row[x];
                ++n;
            }
        }
        cells[i] = n > 0 && sum / n > 128 ? 1 : 0;
    }
    return mw_latency_decode_bits(cells, out);
}

int64_t mw_latency_unwrap_ms(uint64_t stamp, int64_t now_ms) {
    const uint64_t H = MW_LATENCY_STAMP_PERIOD, half = H / 2;
    const uint64_t now = uint64_t(now_ms);
    const uint64_t c = (now & ~(H - 1)) | (stamp & (H - 1));
    if (now >= H && c > now && c - now > half) return int64_t(c - H);
    if (c < now && now - c > half) return int64_t(c + H);
    return int64_t(c);
}

int mw_latency_stamps_differ(uint64_t top, uint64_t bottom) {
    if (top == 0 || bottom == 0) return -1;
    return top != bottom ? 1 : 0;
}

uint64_t mw_tile_pixel_bytes(uint32_t format, uint32_t width, uint32_t height) {
    const uint64_t n = uint64_t(width) * height;
    return format == 2 ? n * 3 / 2 : n * 4;
}

uint32_t mw_latency_cell_x(uint32_t width, int cell) {
    return uint32_t(std::floor((cell + 0.5) * (double(width) / 128.0)));
}

uint32_t mw_latency_top_y(uint32_t width) {
    return uint32_t(std::floor((double(width) / 128.0) / 2.0));
}

int64_t mw_latency_bottom_y(uint32_t width, uint32_t height) {
    const double s = double(width) / 128.0;
    if (double(height) < 4 * s) return -1;
    return int64_t(std::floor(double(height) - s / 2.0));
}
