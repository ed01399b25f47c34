// Glue between intake and the present queue: queueing a present plan, and the guard that
// keeps every block on the present queue inside the pool's lifetime.
#pragma once

#include <functional>

struct mw_tile_intake;

// A block that runs `block` only while the pool's lifetime admits it (leaving it afterwards,
// also when the block throws). Without a lifetime the block itself.
std::function<void()> mw_tile_guarded_block(mw_tile_intake *intake, std::function<void()> block);
// Queues the planner on the present queue, guarded. Nothing without a queue or a planner.
void mw_tile_schedule_plan(mw_tile_intake *intake);
