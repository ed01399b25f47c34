/*
 * Plans scroll copies on the CPU and records texture copies into a caller's command buffer. The
 * hybrid plan first drops copies that a later one overwrites, then joins the rest into runs and
 * splits those between a blit list and a compute list. The encoders take such lists and answer the
 * pixels copied, with -1 for failure, so a caller can total the work. Distinct source and
 * destination textures are required throughout; copies within one texture go by way of a scratch.
 */
#include "receiver/intake/tile_copy_gpu.h"

#include "platform/gpu/gpu.h"
#include "receiver/intake/colour_shader.h"
#include "receiver/intake/stage_samples.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// Marks a grid cell no copy has named. It can't be mistaken for an entry, as indices stay below a
// uint32_t count.
constexpr uint32_t kNoEntry = UINT32_MAX;

} // namespace

// Two passes over the entries: the first notes the last index to name each cell, the second keeps
// an entry only if its index is the one noted. The grid is checked before the count, so an empty
// grid fails even with no copies.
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
    // Maps a copy to its row-major cell, or to `cells`, one past the end, when it lies outside the
    // grid. With tile 64 and 4 columns, x 130, y 70 is column 2, row 1, so cell 6.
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

// Both counts stay 0 until the whole plan is done, so a failure part way reads as an empty plan
// whatever the arrays hold.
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
    // Also rejects a tile size of 0, which the divisions and the loop steps below rely on.
    if (mw_copy_keep_last_per_tile(copies, count, columns, rows, tile, kept, &kept_n) != 0) {
        std::free(kept);
        return -1;
    }
    const uint32_t built = mw_copy_runs_build(kept, kept_n, runs);
    std::free(kept);

    uint32_t blits = 0, pieces = 0;
    for (uint32_t i = 0; i < built; ++i) {
        const mw_copy_run r = runs[i];
        // Tiles covered, rounded up on each axis: a 100 x 64 run with tile 64 counts as 2 x 1. The
        // sums are 64-bit so that adding tile - 1 can't wrap.
        const uint64_t tiles =
            ((uint64_t(r.w) + tile - 1) / tile) * ((uint64_t(r.h) + tile - 1) / tile);
        // The sign is tested first because a negative minimum cast to unsigned would be huge by
        // accident, not by rule. A minimum of 0 blits every run.
        if (blit_min >= 0 && tiles >= uint64_t(blit_min)) {
            runs[blits++] = r; // in place: never after its own position
            continue;
        }
        // 64-bit counters, so stepping past a run near the top of the 32-bit range ends the loop
        // instead of wrapping.
        for (uint64_t y = r.y; y < uint64_t(r.y) + r.h; y += tile) {
            for (uint64_t x = r.x; x < uint64_t(r.x) + r.w; x += tile) {
                if (pieces >= count) return -1; // runs of whole tiles never get here
                // Every piece keeps the run's offset. A run at x 64, 100 wide, with tile 64 gives
                // pieces at 64 (64 wide) and 128 (36 wide).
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

// ---- GPU copy encoders ---------------------------------------------------------------------

int64_t mw_encode_copy_runs_direct(mw_gpu_command_buffer *cb, mw_gpu_texture *src,
                                   mw_gpu_texture *dst, const mw_copy_run *runs, uint32_t count) {
    if (count == 0) return 0;
    if (src == dst || !runs) return -1; // direct copy requires disjoint resources
    int64_t pixels = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const mw_copy_run &r = runs[i];
        // Summed as signed 64-bit, so x 0 with dx -1 is seen as -1 and refused rather than
        // wrapping to a large coordinate. A failure here leaves the earlier runs already recorded
        // in the command buffer.
        const int64_t sx = int64_t(r.x) + r.dx, sy = int64_t(r.y) + r.dy;
        if (sx < 0 || sy < 0 ||
            mw_gpu_encode_copy_texture(cb, src, uint32_t(sx), uint32_t(sy), r.w, r.h, dst, r.x,
                                       r.y) != 0)
            return -1;
        pixels += int64_t(r.w) * r.h;
    }
    return pixels;
}

int64_t mw_encode_copy_tiles(mw_gpu_command_buffer *cb, mw_gpu_device *device,
                             mw_gpu_pipeline *pipeline, mw_gpu_texture *src, mw_gpu_texture *dst,
                             const mw_tile_copy *copies, uint32_t count, uint32_t tile) {
    if (count == 0) return 0;
    if (src == dst || !copies || !pipeline) return -1; // pool copy requires disjoint generations
    // 16 bytes a record: x, y, dx and dy at 4 bytes each. Width and height aren't passed on; they
    // only feed the pixel count.
    mw_gpu_buffer *buf = mw_gpu_buffer_new(device, size_t(count) * 16, MW_GPU_STORAGE_SHARED);
    if (!buf) return -1;
    auto *records = static_cast<mw_gpu_copy_tile *>(mw_gpu_buffer_contents(buf));
    int64_t pixels = 0;
    for (uint32_t i = 0; i < count; ++i) {
        records[i] = {int32_t(copies[i].x), int32_t(copies[i].y), copies[i].dx, copies[i].dy};
        pixels += int64_t(copies[i].w) * copies[i].h;
    }
    // Highest code of a colour channel: 10 bits give 1023, 8 bits give 255.
    const float codes = mw_gpu_texture_format(dst) == MW_GPU_BGR10A2_UNORM ? 1023.0f : 255.0f;
    mw_gpu_dispatch d;
    d.pipeline = pipeline;
    d.textures[0] = src;
    d.textures[1] = dst;
    d.buffers[0] = buf;
    mw_gpu_dispatch_set_bytes(&d, 1, &codes, 4);
    mw_gpu_dispatch_set_bytes(&d, 2, &tile, 4);
    // Enough 16 x 16 groups to cover a tile, rounded up (64 gives 4, 40 gives 3), with one layer
    // of groups per copy.
    d.groups[0] = d.groups[1] = (tile + 15) / 16;
    d.groups[2] = count;
    d.threads[0] = d.threads[1] = 16;
    const int rc = mw_gpu_encode_compute(cb, &d);
    mw_gpu_buffer_release(buf);
    return rc == 0 ? pixels : -1;
}

// All sources are read before any destination is written, so runs whose regions overlap still copy
// the original pixels.
int64_t mw_encode_copy_runs_via_scratch(mw_gpu_command_buffer *cb, mw_gpu_texture *texture,
                                        mw_gpu_texture *scratch, const mw_copy_run *runs,
                                        uint32_t count, const mw_tile_stage_samples *stage) {
    if (count == 0) return 0;
    if (texture == scratch || !runs) return -1;
    const int64_t pixels =
        mw_tile_stage_encode(stage, cb, MW_STAGE_COPY_OUT, MW_GPU_ENCODER_BLIT, [&]() -> int64_t {
            int64_t n = 0;
            for (uint32_t i = 0; i < count; ++i) {
                const mw_copy_run &r = runs[i];
                // Pixels land in the scratch at their destination coordinates, so the offset is
                // applied once and the way back uses x, y on both sides.
                const int64_t sx = int64_t(r.x) + r.dx, sy = int64_t(r.y) + r.dy;
                if (sx < 0 || sy < 0 ||
                    mw_gpu_encode_copy_texture(cb, texture, uint32_t(sx), uint32_t(sy), r.w, r.h,
                                               scratch, r.x, r.y) != 0)
                    return -1;
                n += int64_t(r.w) * r.h;
            }
            return n;
        });
    // Stops before the texture is written if any run failed on the way out.
    if (pixels < 0) return -1;
    return mw_tile_stage_encode(stage, cb, MW_STAGE_COPY_BACK, MW_GPU_ENCODER_BLIT,
                                [&]() -> int64_t {
                                    for (uint32_t i = 0; i < count; ++i) {
                                        const mw_copy_run &r = runs[i];
                                        if (mw_gpu_encode_copy_texture(cb, scratch, r.x, r.y, r.w,
                                                                       r.h, texture, r.x, r.y) != 0)
                                            return -1;
                                    }
                                    // Each pixel moves twice but is counted once.
                                    return pixels;
                                });
}

int mw_encode_residual_base_copies(mw_gpu_command_buffer *cb, mw_gpu_texture *src,
                                   mw_gpu_texture *dst, const mw_tile_batch *batch) {
    if (!batch || batch->residual_count == 0 || !batch->residuals) return 0;
    std::vector<mw_copy_run> runs;
    for (uint32_t i = 0; i < batch->count; ++i) {
        const mw_tile_residual &res = batch->residuals[i];
        // A base of 0 means nothing to copy for this block.
        if (res.base == 0) continue;
        const mw_tile_desc &d = batch->descs[i];
        if (!runs.empty()) {
            mw_copy_run &last = runs.back();
            // Only the latest run can grow, so merging depends on entry order. Blocks at x 64 and
            // x 128, both 64 wide, become one run 128 wide; a skipped block between two others
            // leaves a gap that fails the x test.
            if (last.y == d.y && last.h == d.h && last.dx == res.dx && last.dy == res.dy &&
                last.x + last.w == d.x) {
                last.w += d.w;
                continue;
            }
        }
        runs.push_back({d.x, d.y, d.w, d.h, res.dx, res.dy});
    }
    // With no runs the encoder returns 0 before it looks at its other arguments, so a batch
    // without base blocks succeeds.
    return mw_encode_copy_runs_direct(cb, src, dst, runs.data(), uint32_t(runs.size())) < 0 ? -1
                                                                                            : 0;
}
