// Snapshot slots of two-queue operation outside the pool kinds. The tiles are written into the
// one frame texture on `queue`, while presents run on `present_queue`: so that a present never
// reads a frame that the next batch is writing, each finished frame is copied, in the batch's
// own command buffer, into one of `snapshot_count` snapshot textures, and the copy signals
// `snapshot_event` with the frame's ready ticket. A present of the frame reads its snapshot and
// waits for that ticket; it signals `present_event` with its claim, and a later copy into the
// same slot first waits for that claim, so a slot is never written while it is read.
//
// The per-slot data of presentation (`mw_tile_presenter::slots[i]`: ready ticket, sequence,
// capture times, entry count, pending record, last claim, frame_complete as the ready flag)
// describe snapshot i; this record adds the textures and the two-queue thread's
// `last_shown_sequence`. Everything here is under the intake pool's `pending_lock`.
//
// For the two-queue present thread (playout and de-jitter): the candidates are the slots with
// `frame_complete` set and a sequence newer than `last_shown_sequence`; a present takes the
// slot's texture with `mw_tile_snapshot_texture`, its ready ticket and a claim from
// `mw_tile_claim_frame_view(presenter, slot)` (which remembers the claim as the slot's reader).
#pragma once

#include "platform/gpu/gpu.h"
#include "receiver/present/output_pass.h"

#include <cstdint>
#include <map>

struct mw_tile_presenter;

inline constexpr int MW_TILE_SNAPSHOTS_MAX = 7;

struct mw_tile_snapshots {
    mw_gpu_texture *textures[MW_TILE_SNAPSHOTS_MAX] = {};
    // The textures of the geometry before: a present that took one just before the change may
    // still be encoding from it, so they go only at the next change or the presenter's end.
    mw_gpu_texture *retired[MW_TILE_SNAPSHOTS_MAX] = {};
    int32_t count = 0; // textures made, the presenter's snapshot_count
    uint32_t width = 0, height = 0;
    mw_gpu_format format = MW_GPU_BGRA8_UNORM;
    uint64_t ticket_counter = 0;                  // ready tickets, one per frame
    uint64_t written[MW_TILE_SNAPSHOTS_MAX] = {}; // the ticket each slot holds (least recent first)
    uint32_t last_shown_sequence = 0;             // the two-queue present thread's
    uint64_t last_shown_ticket = 0;               // its ready ticket (sequences restart)
    // Claims whose presents may still read a snapshot, and the slot each reads: a slot with a
    // reader is not written. present_event alone cannot tell, as it keeps only the highest
    // claim signalled and presents on different routes finish out of claim order.
    std::map<uint64_t, int32_t> reading;
    // The ticket whose picture each slot holds (0: unknown, the next copy is whole), and the
    // band-history generation those tickets belong to: the frame's dirty bands are committed
    // under each ready ticket, so a slot takes only the rows changed since its picture.
    uint64_t content[MW_TILE_SNAPSHOTS_MAX] = {};
    uint64_t band_generation = 0;
    // The colour each slot is shown with: set when it holds the raw picture of a raw-only
    // frame, null when it holds the corrected frame. A slot never mixes the two: a copy from
    // the other source is whole.
    mw_output_colour_ref colour[MW_TILE_SNAPSHOTS_MAX];
    // Statistics: copies made (whole and partial; a partial copy of nothing counts too), the
    // pixels copied, copies that had to wait for a present still reading, and snapshot verify
    // failures.
    uint64_t copies = 0, whole_copies = 0, partial_copies = 0, copied_pixels = 0, read_waits = 0;
    uint32_t verify_failures = 0;
    // A frame whose copy waits for its first reader (the picture window was still drawing an
    // earlier one when it came): its slot and ticket, -1 and 0 for none. The frame texture holds
    // it until the next batch commits writes into it, which drops it unshown; a slot whose frame
    // was dropped so is marked until it is written again. Statistics: frames whose copy waited,
    // and those of them dropped.
    int32_t deferred_slot = -1;
    uint64_t deferred_ticket = 0;
    bool dropped[MW_TILE_SNAPSHOTS_MAX] = {};
    uint64_t deferrals = 0, drops = 0;
};

// Whether frames go through snapshot slots: two-queue operation with its events, outside the
// pool kinds (whose planes are the snapshots).
bool mw_tile_snapshots_on(const mw_tile_presenter *presenter);

// The ready path of a finished frame: picks a slot (the least recently written), makes the
// textures for the frame's size and format when they differ, commits the frame's dirty bands
// under the new ticket, and encodes into `cb` (the batch's, on `queue`, not yet committed) the
// wait for the slot's last reader, the copy of `frame` (only the rows changed since the slot's
// picture while `snapshot_dirty` is on and the history can tell), the snapshot verify when
// `snapshot_verify` is on ("[tile] snapshot verify: %u px differ (slot %d, frame %llu from
// %llu, %d rects)" and a count) and the signal of `snapshot_event` with the new ticket. 0 with
// *slot and *ticket set, or -1 (no texture, no encoder): the frame then goes on without a slot.
// `colour`: the raw picture of a raw-only frame is copied, shown with this colour; null: the
// corrected frame, shown as it is.
// `defer` (the corrected frame only): nothing is encoded into `cb`; the copy is made from the
// frame texture in a buffer of its own on `queue` when the frame is first read, unless the next
// batch's writes come first (mw_tile_snapshot_drop_deferred). A frame that is never shown then
// costs no copy.
int mw_tile_snapshot_write(mw_tile_presenter *presenter, mw_gpu_command_buffer *cb,
                           mw_gpu_texture *frame, int32_t *slot, uint64_t *ticket,
                           const mw_output_colour_ref &colour = {}, bool defer = false);

// The frame texture is about to take writes that are not the deferred frame's: that frame is
// dropped (its slot names no frame, and is marked). Takes pending_lock; call it before the
// writes' buffer is committed, so that a copy made before it is committed ahead of them.
void mw_tile_snapshot_drop_deferred(mw_tile_presenter *presenter);
// Whether the slot's frame was dropped before its copy was made (under pending_lock).
bool mw_tile_snapshot_dropped(const mw_tile_presenter *presenter, int32_t slot);

// The snapshot texture of a slot to show, or nullptr (also for a dropped frame). A deferred
// frame's copy is committed on `queue` first, signalling snapshot_event with its ticket as the
// batch's copy would. The caller holds pending_lock; retain the texture to keep it past the
// lock.
mw_gpu_texture *mw_tile_snapshot_texture(mw_tile_presenter *presenter, int32_t slot);
// The colour a slot's picture is shown with (null: as it is), under pending_lock with its
// texture: a present takes both at once.
mw_output_colour_ref mw_tile_snapshot_colour(const mw_tile_presenter *presenter, int32_t slot);

// Frees the textures and forgets every slot (the presenter's end, a new geometry).
void mw_tile_snapshots_release(mw_tile_presenter *presenter);
