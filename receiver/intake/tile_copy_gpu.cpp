#include "receiver/intake/tile_copy_gpu.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr uint32_t kNoEntry = UINT32_MAX;

} // namespace

int mw_copy_keep_last_per_tile(const mw_tile_copy *copies, uint32_t count, uint32_t columns,
                               uint32_t rows, uint32_t tile, mw_tile_copy *kept,
                               uint32_t *kept_count) {
    if (kept_count) *kept_count = 0;
    if (!kept_count || tile == 0 || columns == 0 || rows == 0) return -1;
    if (count == 0) return 0;
    if (!copies || !kept) return -1;
    const size_t cells = size_t(columns) * rows;
    uint32_t *last = static_cast<uint32_t *>(std::malloc(cells * sizeof(uint32_t)));
    if (!last) return -1;
    std::fill(last, last + cells, kNoEntry);
    auto cell = [&](const mw_tile_copy &c) -> size_t {
        const uint32_t col = c.x / tile, row = c.y / tile;
        return (col < columns && row < rows) ? size_t(row) * columns + col : cells;
    };
    for (uint32_t i = 0; i < count; ++i)
        if (size_t at = cell(copies[i]); at < cells) last[at] = i;
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (size_t at = cell(copies[i]); at < cells && last[at] == i) kept[n++] = copies[i];
    std::free(last);
    *kept_count = n;
    return 0;
}

int mw_copy_plan_hybrid(const mw_tile_copy *copies, uint32_t count, uint32_t columns, uint32_t rows,
                        uint32_t tile, int32_t blit_min, mw_copy_run *runs, uint32_t *run_count,
                        mw_tile_copy *tile_copies, uint32_t *tile_count) {
    if (run_count) *run_count = 0;
    if (tile_count) *tile_count = 0;
    if (!run_count || !tile_count) return -1;
    if (count == 0) return 0;
    if (!runs || !tile_copies) return -1;
    mw_tile_copy *kept = static_cast<mw_tile_copy *>(std::malloc(count * sizeof(mw_tile_copy)));
    if (!kept) return -1;
    uint32_t kept_n = 0;
    if (mw_copy_keep_last_per_tile(copies, count, columns, rows, tile, kept, &kept_n) != 0) {
        std::free(kept);
        return -1;
    }
    const uint32_t built = mw_copy_runs_build(kept, kept_n, runs);
    std::free(kept);

    uint32_t blits = 0, pieces = 0;
    for (uint32_t i = 0; i < built; ++i) {
        const mw_copy_run r = runs[i];
        const uint64_t tiles =
            ((uint64_t(r.w) + tile - 1) / tile) * ((uint64_t(r.h) + tile - 1) / tile);
        if (blit_min >= 0 && tiles >= uint64_t(blit_min)) {
            runs[blits++] = r; // in place: never after its own position
            continue;
        }
        for (uint64_t y = r.y; y < uint64_t(r.y) + r.h; y += tile) {
            for (uint64_t x = r.x; x < uint64_t(r.x) + r.w; x += tile) {
                if (pieces >= count) return -1; // runs of whole tiles never get here
                tile_copies[pieces++] =
                    mw_tile_copy{uint32_t(x),
                                 uint32_t(y),
                                 uint32_t(std::min<uint64_t>(tile, uint64_t(r.x) + r.w - x)),
                                 uint32_t(std::min<uint64_t>(tile, uint64_t(r.y) + r.h - y)),
                                 r.dx,
                                 r.dy};
            }
        }
    }
    *run_count = blits;
    *tile_count = pieces;
    return 0;
}
