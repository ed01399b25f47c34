// Runs of whole-tile copies: scroll copies that share one offset, joined into rectangles so
// that the copy encoders move a few large regions instead of many tiles.
#pragma once

#include "receiver/intake/tile_proto.h"

#include <cstdint>

// A destination rectangle and its source offset: pixel (x + i, y + j) comes from
// (x + dx + i, y + dy + j).
struct mw_copy_run {
    uint32_t x, y, w, h;
    int32_t dx, dy;
};
static_assert(sizeof(mw_copy_run) == 24);

// Joins copies (in entry order) first along rows, then runs of equal x, w and offset that
// stack exactly, row on row. `runs` needs room for `count` runs. Answers the run count.
uint32_t mw_copy_runs_build(const mw_tile_copy *copies, uint32_t count, mw_copy_run *runs);
