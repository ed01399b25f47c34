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
