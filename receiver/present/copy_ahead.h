// Copy-ahead: after a present, the same frame is copied into the next drawable at once, so the
// present of the following frame finds a drawable that already holds almost everything and
// copies only the rows that changed since. It moves the whole-frame copy off the path between
// a frame's arrival and its flip. Only with two queues (the copy reads the frame's snapshot),
// outside the pool kinds, without a colour, one present in flight, and more than two drawables
// (the slot keeps one out of the layer's pool).
//
// The slot holds at most one drawable; the next present consumes or clears it. Everything here
// is under the presenter's ahead_lock.
#pragma once

#include "platform/display/display.h"
#include "platform/gpu/gpu.h"
#include "receiver/present/present_helpers.h"

#include <cstdint>

struct mw_tile_presenter;
struct mw_tile_issue;

struct mw_tile_ahead_stats {
    uint64_t armed = 0, copies = 0, pixels = 0;     // ahead copies encoded, and their pixels
    uint64_t uses = 0, partial = 0, whole = 0;      // presents into an ahead drawable
    uint64_t used_pixels = 0;                       // pixels those presents copied
    uint64_t skips_dirty = 0, skips_unknown = 0;    // the percentage test refused
    uint64_t unusable = 0, failed = 0;              // no drawable or a wrong one; failed buffers
    uint64_t wait_count = 0, wait_sum_us = 0, wait_max_us = 0; // next drawable for the copy
    uint64_t gpu_count = 0, gpu_sum_us = 0;
};

struct mw_tile_ahead {
    mw_copy_ahead_record slot;  // on, frame identity, drawable, width (x), height (y), format
    mw_drawable *drawable = nullptr; // one reference while the slot is on
    uint64_t generation = 0;    // band-history generation of the slot's identity
    uint64_t claim = 0;         // the ahead copy signals present_event with it when done
    uint64_t done_claim = 0;    // the claim of the last ahead copy that completed without error
    uint64_t last_identity = 0, last_generation = 0; // the last frame that decided an ahead
    uint64_t event_counter = 0; // ahead_event's next value
    mw_tile_ahead_stats stats;
};

// What the present issue took from the slot: a drawable that holds frame `from` (0: unknown,
// copy the whole frame) and whose ahead copy signals present_event with `claim`.
struct mw_tile_ahead_taken {
    mw_drawable *drawable = nullptr; // one reference, the caller's
    uint64_t from = 0;
    uint64_t claim = 0;
};

// Whether this present may use and arm a copy-ahead (the issue's eligibility test).
bool mw_tile_ahead_eligible(mw_tile_presenter *presenter, const mw_tile_issue *issue,
                            bool colour, double present_at);
// Takes the slot's drawable when the present is eligible and it matches the frame (size and
// format), else drops it; the slot is empty afterwards either way.
mw_tile_ahead_taken mw_tile_ahead_take(mw_tile_presenter *presenter, bool eligible,
                                       uint32_t width, uint32_t height, mw_gpu_format format,
                                       uint64_t identity);
// The output into an ahead drawable: the rows changed since its frame, or the whole frame, by
// blit; checked (aheadcheck) partial copies are compared on the GPU and then copied whole.
void mw_tile_ahead_encode(mw_tile_presenter *presenter, mw_gpu_command_buffer *cb,
                          mw_gpu_texture *frame, const mw_tile_ahead_taken &taken,
                          uint32_t width, uint32_t height, uint64_t identity);
// Decides, after an eligible present was encoded into cb, whether the frame is copied ahead:
// the drawable format equals the frame's and the dirty share since the last ahead is below the
// mode's percentage (when one is given). Armed: cb signals ahead_event with *value, and the
// claim is the ahead copy's to release.
bool mw_tile_ahead_arm(mw_tile_presenter *presenter, mw_gpu_command_buffer *cb,
                       mw_gpu_format drawable_format, mw_gpu_format frame_format,
                       uint64_t identity, uint64_t *value);
// The ahead copy, after the present's commit: the next drawable, a command buffer on `queue`
// that waits for ahead_event, copies the whole frame, signals present_event with the claim;
// a usable drawable goes into the slot with the frame's identity.
void mw_tile_ahead_copy(mw_tile_presenter *presenter, mw_gpu_queue *queue, mw_gpu_texture *frame,
                        uint32_t width, uint32_t height, uint64_t identity, uint64_t claim,
                        uint64_t value, uint32_t sequence);
// Drops the slot's drawable (a mode change, the presenter's end).
void mw_tile_ahead_clear(mw_tile_presenter *presenter);
