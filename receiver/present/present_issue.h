// The present issue: one ready frame onto the glass. Takes a drawable from the drawing layer,
// encodes the output pass into a command buffer, presents the drawable (at once or at a
// planned time), commits, and leaves the completed and presented handlers behind. Every
// present route ends here.
#pragma once

#include "receiver/present/tile_present.h"

#include <cstdint>
#include <memory>

struct mw_tm_decision;

struct mw_tile_issue {
    mw_gpu_texture *frame = nullptr; // the frame (ignored in pool kinds: the claim names it)
    uint32_t width = 0, height = 0;
    uint64_t ready_ticket = 0;
    uint64_t claim = 0;
    double a = 0; // present-at time
    double b = 0; // target as planned
    double c = 0; // target
    uint64_t capture_ms = 0, capture_ns = 0;
    int64_t reference_ms = 0;
    bool planned = false;
    uint32_t sequence = 0;
    bool keep_warm = false;
    // The caller holds the display's sleeper while it works (a present thread): its wait for a
    // drawable and its no-straddle sleep park holding, so a simulation does not run time on
    // while it issues.
    bool holding = false;
    // The output colour to apply (ignored in pool kinds: the claim carries it); null shows the
    // codes as they are.
    mw_output_colour_ref colour;
    // The planner's decision for the timing model (null: no plan), the configuration generation
    // it was made under and whether the configuration changed while it was made.
    const mw_tm_decision *decision = nullptr;
    uint64_t plan_generation = 0;
    bool plan_config_changed = false;
    // A reference on `frame` while the issue runs, taken under the lock that found it: a
    // snapshot texture may be retired by a new geometry as soon as that lock is let go.
    std::shared_ptr<mw_gpu_texture> frame_ref;
};

// A reference on `texture` (null for none) released with the last copy of the pointer; the
// caller holds the lock that makes `texture` valid.
std::shared_ptr<mw_gpu_texture> mw_tile_frame_ref(mw_gpu_texture *texture);
// Sets issue->frame to `texture` and keeps a reference on it for the issue's life (the caller
// holds the lock that makes `texture` valid).
void mw_tile_issue_keep_frame(mw_tile_issue *issue, mw_gpu_texture *texture);

// The queue a present of a frame runs on. With two queues a frame with a ready ticket (a
// snapshot, a pool plane) is read on the present queue once snapshot_event reaches the ticket;
// a frame without one is the frame texture itself (the pool's compatibility writer, a frame
// whose snapshot could not be made), which only the tiles queue orders behind its writes and
// before the next batch's.
mw_gpu_queue *mw_tile_present_queue_for(const mw_tile_presenter *presenter, uint64_t ready_ticket);

// True when the frame was encoded and committed (also a keep-warm present), false when the
// attempt ended early (no drawable, a stale claim, no command buffer).
bool mw_tile_present_issue(mw_tile_presenter *presenter, const mw_tile_issue *issue);

// The output pass of one frame into a drawable, into cb: 0, or -1 when nothing could be drawn.
// identity: the frame's ready ticket (0: the whole frame); colour null: the codes as they are.
int mw_tile_output_into(mw_tile_presenter *presenter, mw_gpu_command_buffer *cb,
                        mw_gpu_texture *frame, mw_drawable *drawable, uint32_t width,
                        uint32_t height, uint64_t identity, const OutputColour *colour = nullptr);
