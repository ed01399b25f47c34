// Copies of pixels between GPU textures made by intake. This part holds the CPU-side planning
// that decides which scroll copies are applied and whether each goes to the blit or the
// compute encoder; the encoders themselves sit beside it.
#pragma once

#include "receiver/intake/copy_runs.h"
#include "receiver/intake/tile_proto.h"

#include <cstdint>

// How scroll copies between pool planes are encoded (the pool's `pool_copies`).
inline constexpr int MW_POOL_COPIES_COMPUTE = 0;
inline constexpr int MW_POOL_COPIES_BLIT = 1;
inline constexpr int MW_POOL_COPIES_HYBRID = 2;
inline constexpr int32_t MW_POOL_BLIT_NEVER = -1; // blit minimum that never blits

// When several copies name the same destination tile only the last in entry order is kept;
// `kept` (room for `count`) receives the survivors in entry order. -1 when the scratch map
// cannot be made or the grid is empty; copies outside the columns x rows grid are dropped.
int mw_copy_keep_last_per_tile(const mw_tile_copy *copies, uint32_t count, uint32_t columns,
                               uint32_t rows, uint32_t tile, mw_tile_copy *kept,
                               uint32_t *kept_count);

// Hybrid plan: the last copy per destination tile, joined into runs; a run of at least
// `blit_min` tiles stays a run for the blit encoder, a smaller one is cut back into tile
// copies (at most tile x tile, clipped at the run's edges) for the compute encoder. With
// blit_min -1 nothing is blitted. `runs` and `tile_copies` each need room for `count`.
int mw_copy_plan_hybrid(const mw_tile_copy *copies, uint32_t count, uint32_t columns, uint32_t rows,
                        uint32_t tile, int32_t blit_min, mw_copy_run *runs, uint32_t *run_count,
                        mw_tile_copy *tile_copies, uint32_t *tile_count);

// ---- GPU copy encoders ---------------------------------------------------------------------
// Each records into the caller's command buffer; none waits.

struct mw_gpu_command_buffer;
struct mw_gpu_texture;
struct mw_gpu_pipeline;
struct mw_gpu_device;
struct mw_tile_stage_samples;

// One blit a run from (x + dx, y + dy) of src to (x, y) of dst; src and dst must differ.
// Answers the pixels copied, or -1 (same texture, or a region outside a texture).
int64_t mw_encode_copy_runs_direct(mw_gpu_command_buffer *cb, mw_gpu_texture *src,
                                   mw_gpu_texture *dst, const mw_copy_run *runs, uint32_t count);
// copy_tiles over the copies (requantised to the destination's codes). Pixels copied, or -1.
int64_t mw_encode_copy_tiles(mw_gpu_command_buffer *cb, mw_gpu_device *device,
                             mw_gpu_pipeline *pipeline, mw_gpu_texture *src, mw_gpu_texture *dst,
                             const mw_tile_copy *copies, uint32_t count, uint32_t tile);
// Runs inside one texture: every source region into the scratch first, then back. With
// `stage`, the way out and the way back are sampled as their own stages.
int64_t mw_encode_copy_runs_via_scratch(mw_gpu_command_buffer *cb, mw_gpu_texture *texture,
                                        mw_gpu_texture *scratch, const mw_copy_run *runs,
                                        uint32_t count,
                                        const mw_tile_stage_samples *stage = nullptr);
// Each residual's base block from (x + dx, y + dy) of src to (x, y) of dst, neighbours on one
// row with one offset merged. 0, or -1 when a blit cannot be encoded.
int mw_encode_residual_base_copies(mw_gpu_command_buffer *cb, mw_gpu_texture *src,
                                   mw_gpu_texture *dst, const mw_tile_batch *batch);
