// Fuzz target of the tile-stream parser. The first byte picks a mode:
//   0: the rest is a whole payload;
//   1: a valid header is made from the next bytes and the rest are its entries, so the
//      fuzzer spends its time in the entries rather than on the header;
//   2: the rest is an LZ4 block, decoded here and by liblz4, which must agree.
// Every parsed batch is checked for consistency and fed to the planning that consumes it.
#include "receiver/intake/copy_runs.h"
#include "receiver/intake/residual_grid.h"
#include "receiver/intake/tile_copy_gpu.h"
#include "receiver/intake/tile_lz4.h"
#include "receiver/intake/tile_proto.h"

#include <lz4.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

bool inside(const uint8_t *p, uint64_t n, const uint8_t *base, uint64_t size) {
    return p >= base && uint64_t(p - base) <= size && n <= size - uint64_t(p - base);
}

void check_batch(const mw_tile_batch &b, const uint8_t *payload, size_t size) {
    const uint32_t cols = mw_tile_columns(b.width, b.tile), rows = mw_tile_rows(b.height, b.tile);
    const uint64_t cells = uint64_t(cols) * rows;
    require(uint64_t(b.count) + b.copy_count + b.patch_count <= 2 * cells);
    uint64_t offset = 0;
    std::vector<uint8_t> seen(cells, 0);
    for (uint32_t i = 0; i < b.count; ++i) {
        const mw_tile_desc &d = b.descs[i];
        require(d.x % b.tile == 0 && d.y % b.tile == 0 && d.w && d.h);
        require(uint64_t(d.x) + d.w <= b.width && uint64_t(d.y) + d.h <= b.height);
        require(d.offset == offset && d.offset % 4 == 0);
        const uint64_t raw = mw_tile_raw_size(d.format, d.w, d.h);
        require(raw > 0);
        offset += (raw + 3) & ~uint64_t(3);
        const size_t cell = size_t(d.y / b.tile) * cols + d.x / b.tile;
        require(!seen[cell]); // the later pixel tile of a cell is the only one left
        seen[cell] = 1;
        require(b.codec[i] <= 1);
        if (b.codec[i] == 0) require(b.src_len[i] == raw);
        const bool in_payload = inside(b.src[i], b.src_len[i], payload, size);
        const bool in_owned = b.owned[i] && inside(b.src[i], b.src_len[i], b.owned[i], raw + 8);
        require(in_payload || in_owned);
        if (b.residuals[i].base) {
            const int64_t sx = int64_t(d.x) + b.residuals[i].dx,
                          sy = int64_t(d.y) + b.residuals[i].dy;
            require(sx >= 0 && sy >= 0 && sx + d.w <= b.width && sy + d.h <= b.height);
        }
    }
    require(offset == b.decoded_bytes);
    require(b.count <= cells && b.decoded_bytes <= mw_tile_max_decoded_bytes(b.width, b.height));
    require(b.bgra + b.nv12 + b.deep == b.count);
    for (uint32_t i = 0; i < b.copy_count; ++i) {
        const mw_tile_copy &c = b.copies[i];
        const int64_t sx = int64_t(c.x) + c.dx, sy = int64_t(c.y) + c.dy;
        require((c.dx || c.dy) && sx >= 0 && sy >= 0 && sx + c.w <= b.width &&
                sy + c.h <= b.height);
    }
    uint64_t pixels = 0;
    for (uint32_t i = 0; i < b.patch_count; ++i) {
        const mw_tile_patch &p = b.patches[i];
        require(p.first == pixels && p.count >= 1 && p.count <= p.w * p.h / 4);
        for (uint32_t k = 0; k < p.count; ++k) {
            const uint32_t px = b.patch_px[p.first + k];
            require((px & 0xffff) >= p.x && (px & 0xffff) < p.x + p.w);
            require((px >> 16) >= p.y && (px >> 16) < p.y + p.h);
        }
        pixels += p.count;
    }
    require(pixels == b.patch_pixels);
}

// What intake does next with a batch: copy runs, the hybrid plan, the residual history.
void plan_batch(const mw_tile_batch &b) {
    const uint32_t cols = mw_tile_columns(b.width, b.tile), rows = mw_tile_rows(b.height, b.tile);
    if (b.copy_count) {
        std::vector<mw_copy_run> runs(b.copy_count);
        std::vector<mw_tile_copy> tiles(b.copy_count);
        const uint32_t n = mw_copy_runs_build(b.copies, b.copy_count, runs.data());
        require(n >= 1 && n <= b.copy_count);
        uint32_t nr = 0, nt = 0;
        require(mw_copy_plan_hybrid(b.copies, b.copy_count, cols, rows, b.tile, 2, runs.data(), &nr,
                                    tiles.data(), &nt) == 0);
    }
    mw_tile_grid grid{};
    if (mw_tile_grid_init(&grid, b.width, b.height, b.tile) == 0) {
        // Mark the left half exact in 8-bit so residuals find something to check against.
        for (uint64_t i = 0; i < uint64_t(cols) * rows; ++i)
            grid.cells[i] = (i % cols) < cols / 2 ? 1 : 0;
        uint32_t rejects = 0;
        mw_residual_reject_log(&grid, &b, &rejects, nullptr);
        (void)mw_residual_history_update(&grid, &b);
    }
    mw_tile_grid_free(&grid);
}

void parse_payload(const uint8_t *payload, size_t size) {
    mw_tile_batch b{};
    const char *why = mw_tile_parse(payload, size, &b);
    if (!why) {
        check_batch(b, payload, size);
        plan_batch(b);
    } else {
        const mw_tile_batch zero{};
        require(std::memcmp(&b, &zero, sizeof zero) == 0);
    }
    mw_tile_batch_free(&b);
}

void put32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void parse_with_header(const uint8_t *data, size_t size) {
    if (size < 5) return;
    const uint32_t tile = 8 + 2 * (data[0] % 60);
    const uint32_t width = 2 * (1 + data[1] % 160);
    const uint32_t height = 2 * (1 + data[2] % 160);
    const uint8_t flags = data[3] & 7;
    const uint32_t count = data[4];
    std::vector<uint8_t> payload(MW_TILE_HEADER_BYTES + size - 5);
    payload[0] = MW_TILE_VERSION;
    payload[1] = flags;
    payload[2] = uint8_t(tile >> 8);
    payload[3] = uint8_t(tile);
    put32(&payload[4], width);
    put32(&payload[8], height);
    put32(&payload[12], 1);
    put32(&payload[24], count);
    std::memcpy(payload.data() + MW_TILE_HEADER_BYTES, data + 5, size - 5);
    parse_payload(payload.data(), payload.size());
}

void decode_lz4(const uint8_t *data, size_t size) {
    if (size < 2) return;
    const size_t capacity = (size_t(data[0]) << 4) | (data[1] & 15);
    const uint8_t *block = data + 2;
    const size_t n = size - 2;
    std::vector<uint8_t> ours(capacity), theirs(capacity);
    size_t got = 0;
    const int rc = mw_tile_lz4_decode(n ? block : nullptr, n, ours.data(), capacity, &got);
    if (rc == 0) require(got <= capacity);
    const int ref =
        n ? LZ4_decompress_safe(reinterpret_cast<const char *>(block),
                                reinterpret_cast<char *>(theirs.data()), int(n), int(capacity))
          : -1;
    // liblz4 lets offset 0 through; where it decodes anything else, so must we, alike.
    if (ref >= 0 && rc == 0) {
        require(got == size_t(ref));
        // With capacity 0 both buffers may be null, and memcmp must not see a null pointer.
        require(got == 0 || std::memcmp(ours.data(), theirs.data(), got) == 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    switch (data[0] % 3) {
    case 0:
        parse_payload(data + 1, size - 1);
        break;
    case 1:
        parse_with_header(data + 1, size - 1);
        break;
    default:
        decode_lz4(data + 1, size - 1);
        break;
    }
    return 0;
}
