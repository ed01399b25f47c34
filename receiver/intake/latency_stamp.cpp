/*
 * Turns the bar code in a picture back into a time. One reader averages boxes of a luma plane, the
 * other takes single pixels from the tiles of a batch, and both hand 64 cells to the same decoder,
 * which tests the start pattern and the check word. The value has lost its upper bits, so the
 * unwrap step restores them from the local clock. Nothing is kept between calls.
 */
#include "receiver/intake/latency_stamp.h"

#include "receiver/intake/tile_proto.h"

#include <cmath>
#include <vector>

int mw_latency_decode_bits(const uint8_t cells[64], uint64_t *out) {
    if (!cells || !out) return -1;
    static const uint8_t start[4] = {1, 0, 1, 0};
    for (int i = 0; i < 4; ++i)
        if ((cells[i] != 0) != (start[i] != 0)) return -1;
    uint64_t v = 0;
    // The first cell is the most significant bit.
    for (int i = 4; i < 48; ++i)
        v = (v << 1) | (cells[i] ? 1u : 0u);
    uint32_t c = 0;
    for (int i = 48; i < 64; ++i)
        c = (c << 1) | (cells[i] ? 1u : 0u);
    // The check word folds the value's 16, 16 and 12 bit pieces together with a constant: 0x10002
    // gives 0xA5A5 ^ 2 ^ 1 = 0xA5A6.
    const uint32_t want =
        0xA5A5u ^ uint32_t(v & 0xffff) ^ uint32_t((v >> 16) & 0xffff) ^ uint32_t((v >> 32) & 0xfff);
    if (c != want) return -1;
    *out = v;
    return 0;
}

int mw_latency_read_stamp(const uint8_t *luma, size_t bytes_per_row, uint32_t width,
                          uint32_t height, uint64_t *out) {
    if (!luma || !out || bytes_per_row < width || height < 8 || width < 128) return -1;
    // The box grows with the picture but stays inside its cell: at width 2560 a cell is 20 pixels
    // wide, r is 5 and cell 0 has its centre at 10, so columns 5 to 15 are averaged. Below width
    // 1024 the box is 3 by 3.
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
        // The mean is a whole number, so it must reach 129 to count as white. A box wholly outside
        // the picture has n = 0 and reads as black, without a division by zero.
        cells[i] = n > 0 && sum / n > 128 ? 1 : 0;
    }
    return mw_latency_decode_bits(cells, out);
}

int64_t mw_latency_unwrap_ms(uint64_t stamp, int64_t now_ms) {
    const uint64_t H = MW_LATENCY_STAMP_PERIOD, half = H / 2;
    const uint64_t now = uint64_t(now_ms);
    // The stamp's low bits are joined to the upper bits of now, then moved by one period if that
    // lands more than half a period away. With a period of 16 for illustration, now 33 and stamp
    // 15 give 47, which is 14 ahead, so the answer is 31.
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
    // Width 1920 makes a cell 15 pixels, so the height must be at least 60; at height 1080 the row
    // is floor(1080 - 7.5) = 1072.
    if (double(height) < 4 * s) return -1;
    return int64_t(std::floor(double(height) - s / 2.0));
}

int mw_latency_read_tile_row(const mw_tile_desc *descs, uint32_t count, const uint8_t *staging,
                             size_t staging_len, uint32_t width, uint32_t height, bool bottom,
                             uint64_t *out) {
    if (!descs || !staging || !out || width < 128 || height < 8) return -1;
    const int64_t row = bottom ? mw_latency_bottom_y(width, height) : mw_latency_top_y(width);
    if (row < 0 || uint64_t(row) >= height) return -1;
    const uint32_t y = uint32_t(row);
    // Only the tiles across the row are looked through for each cell.
    std::vector<const mw_tile_desc *> across;
    for (uint32_t i = 0; i < count; ++i) {
        const mw_tile_desc &d = descs[i];
        // Testing d.y <= y first keeps the unsigned subtraction from wrapping.
        if (d.format >= MW_TILE_FMT_BGRA && d.format <= MW_TILE_FMT_DEEP_PQ && d.y <= y &&
            y - d.y < d.h)
            across.push_back(&d);
    }
    uint8_t cells[64];
    for (int c = 0; c < 64; ++c) {
        const uint32_t x = mw_latency_cell_x(width, c);
        const mw_tile_desc *tile = nullptr;
        for (const mw_tile_desc *d : across)
            if (d->x <= x && x - d->x < d->w) tile = d; // a later tile of the batch wins
        if (!tile) return -1;
        const uint64_t lx = x - tile->x, ly = y - tile->y;
        const uint64_t bytes = mw_tile_pixel_bytes(tile->format, tile->w, tile->h);
        // The whole tile must lie inside the staging bytes before a pixel is read; the sum is made
        // in 64 bits so that it can't wrap.
        if (uint64_t(tile->offset) + bytes > staging_len) return -1;
        const uint8_t *px = staging + tile->offset;
        if (tile->format == MW_TILE_FMT_NV12) {
            cells[c] = px[ly * tile->w + lx] > 128 ? 1 : 0;
        } else if (tile->format == MW_TILE_FMT_BGRA) {
            const uint8_t *p = px + (ly * tile->w + lx) * 4;
            cells[c] = 0.2126 * p[2] + 0.7152 * p[1] + 0.0722 * p[0] > 128.0 ? 1 : 0;
        } else {
            cells[c] = (px[(ly * tile->w + lx) * 4 + 2] & 0x0E) ? 1 : 0;
        }
    }
    return mw_latency_decode_bits(cells, out);
}
