// The ready path: the hand-over from the batch apply to presentation. For every finished frame
// it presents inline in the frame's own command buffer (no planner), or aims the frame at a
// refresh and hands it to the planner, or holds it for the next refresh; in every case it
// commits the command buffer exactly once and keeps the per-batch statistics.
#pragma once

#include "receiver/intake/tile_ready.h"
#include "receiver/present/tile_present.h"

// The intake's frame_ready: called once per finished frame on the packet thread.
void mw_tile_frame_ready(mw_tile_presenter *presenter, const mw_tile_ready_frame *frame);

// The refresh a frame ready now should flip at (media s), 0 when the refresh grid is unknown.
// capture_ms is the capture in wall ms (0 unknown); schedule_delay NaN when not scheduled.
double mw_tile_present_target_time(mw_tile_presenter *presenter, uint64_t capture_ms, double now,
                                   double capture_media, double gpu_estimate,
                                   double schedule_delay);

// Forgets the planned and held frames (settling their records): a new picture geometry, the
// way in, a watch return.
void mw_tile_reset_planning(mw_tile_presenter *presenter);
