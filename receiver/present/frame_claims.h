// Frame claims and pending presents. In the pool kinds a frame is presented through a claim: a
// numbered hold on the slot's frame so the writer cannot reuse it while the GPU still reads
// it, made before the present is scheduled, confirmed just before encoding and released when
// the GPU is done. Outside the pool kinds a claim is only a number that orders presents.
#pragma once

#include "receiver/present/tile_present.h"

#include <cstdint>

// A claim number for the slot's frame, 0 when refused (kind 3, stale view, full claim table,
// quiescing). The claim counter rises either way. The caller holds pending_lock.
uint64_t mw_tile_claim_frame_view(mw_tile_presenter *presenter, int32_t slot);
// Whether the claim may be presented; marks it committed.
bool mw_tile_claim_confirm(mw_tile_presenter *presenter, uint64_t claim);
// 1 when an unconfirmed claim was dropped, 0 when unknown or already confirmed.
int mw_tile_claim_cancel(mw_tile_presenter *presenter, uint64_t claim);
// Whether the claim was known; ok false when the GPU work failed.
bool mw_tile_claim_release(mw_tile_presenter *presenter, uint64_t claim, bool ok);
// The completion of a command buffer that only signals present_event with the claim.
void mw_tile_claim_done(mw_tile_presenter *presenter, uint64_t claim);
// A pool write has to wait for a claim in flight: watches the newest claim given out, unless
// one is watched already.
void mw_tile_watch_claim(mw_tile_presenter *presenter);
// A completion of `claim`: at or above the watched claim it counts the time since the watch
// began and ends the watch.
void mw_tile_serve_watched_claim(mw_tile_presenter *presenter, uint64_t claim);
// Raises the highest finished claim to `claim`, never lowering it.
void mw_tile_raise_finished_claim(mw_tile_presenter *presenter, uint64_t claim);
// Forgets every slot's ready frame and the queued presents: the pool starts over. In
// pool-motion the intake forgets its motion base and kept screens at its next batch.
void mw_tile_release_pool_holds(mw_tile_presenter *presenter);
// Drops the pacer's queued drawable and frame record and raises the queue generation.
void mw_tile_forget_queued(mw_tile_presenter *presenter);
// Raises snapshot_event to the highest ready ticket given out when it is lower, so no GPU
// work waits for a frame that will never be written.
void mw_tile_raise_tiles_ready(mw_tile_presenter *presenter);
// Keeps a frame's pending record until it is shown or settled (ticket 0: no slot).
void mw_tile_keep_pending(mw_tile_presenter *presenter, uint64_t ticket,
                          mw_tile_pending_present record);
// Settles a pending record once: counted, and trace line U with the replacing sequence.
void mw_tile_settle_present(mw_tile_presenter *presenter, mw_tile_pending_present *record,
                            uint32_t replacing);
