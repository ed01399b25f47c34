// The colour and pool frame-store kinds in presentation. In the pool kinds every frame lives in
// a plane of its own and holds the exact picture: presentation shows it through a claim on the
// slot's frame view, with the output colour (gain texture and warmth) applied by the output
// pass. In the colour kinds and in the pool's compatibility writer the frame texture holds
// corrected codes and is shown as it is.
#pragma once

#include "receiver/present/present_issue.h"
#include "receiver/present/tile_present.h"

// Pool kinds: the pool guard and group, and the tuning values read once with their log line.
void mw_tile_pool_setup(mw_tile_presenter *presenter, const char *env_copies,
                        const char *env_blit_min);
// Drops what setup made (the kind fell back to legacy).
void mw_tile_pool_teardown(mw_tile_presenter *presenter);

// The output colour a frame written now is shown with: the gain texture in force, the warmth
// gains while the tint is on, and the frame's largest code.
mw_output_colour_ref mw_tile_frame_colour(mw_tile_presenter *presenter, bool deep);

// The ready path's record of a frame the batch apply committed into a pool slot: its view
// token, kind, output colour and a new output epoch. The caller holds pending_lock.
void mw_tile_slot_take_frame(mw_tile_presenter *presenter, int32_t slot,
                             const mw_tile_batch *batch);

// What a present of the planned frame shows, filled in `issue` under pending_lock: in the pool
// kinds a claim on the planned slot's frame, else the frame texture `frame`. False when the
// planned slot's frame can no longer be shown (kind 3, a stale view, quiescing): the plan is
// dropped and a newer frame brings the next one.
bool mw_tile_issue_source(mw_tile_presenter *presenter, mw_gpu_texture *frame,
                          mw_tile_issue *issue);

// The pool moving to its compatibility writer: encodes materialize of the exact picture `raw`
// (the frame of `slot`) into `frame` with the colour that frame is shown with (the colour in
// force for a frame not yet handed over). 0, or -1 without the pipeline.
int mw_tile_pool_materialize(mw_tile_presenter *presenter, mw_gpu_command_buffer *cb,
                             mw_gpu_texture *raw, mw_gpu_texture *frame, int32_t slot);

// The allocation line, once per raise of the presenter's log_allocation flag (a new frame
// geometry raises it): "[tile] allocation: warmth=%d %ux%u textures=%.3f MiB buffers=%.3f MiB
// raw=%.3f MiB scratch=%.3f MiB device=%.3f MiB". Runs on the packet thread.
void mw_tile_log_allocation(mw_tile_presenter *presenter);
