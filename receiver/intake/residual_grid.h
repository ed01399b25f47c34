// The residual history grid: for every tile of the receiver's exact picture, the format in
// which it holds exact pixel words. Residual tiles are checked against it before any GPU work.
#pragma once

#include "receiver/intake/tile_proto.h"

#include <cstdint>
#include <cstdio>

struct mw_tile_grid {
    uint32_t width, height, tile;
    uint8_t *cells; // one per tile, row-major: 1, 3 or 4 exact; 0 (or 2 for NV12) not exact
    uint32_t rejects_logged;
};

// Frees old cells and makes zeroed ones for the geometry; -1 when that fails.
int mw_tile_grid_init(mw_tile_grid *grid, uint32_t width, uint32_t height, uint32_t tile);
// Frees the cells and zeroes the geometry; rejects_logged stays.
void mw_tile_grid_free(mw_tile_grid *grid);

// nullptr when every residual tile's source is exact in its base format.
const char *mw_residual_check(const mw_tile_grid *grid, const mw_tile_batch *batch);

// Writes the reject line of the first failing residual tile while *reject_counter is at most
// 4, counting it: at most five such lines in the counter's life.
void mw_residual_reject_log(const mw_tile_grid *grid, const mw_tile_batch *batch,
                            uint32_t *reject_counter, FILE *log);

// The check, then the grid takes the batch: copies move their source's value, then every
// desc's tile takes its format.
const char *mw_residual_history_update(mw_tile_grid *grid, const mw_tile_batch *batch);
