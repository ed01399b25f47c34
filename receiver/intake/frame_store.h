// Bookkeeping of the GPU frame store: seven slots standing one to one for the pool's planes.
// It chooses the plane the next frame is written into, remembers which tiles the frame's own
// packets wrote, plans the tiles copied forward from the frame's base, commits frames under
// new generations and hands out view tokens that name one committed frame. No GPU object and
// no I/O: every call runs under the presenter's pending_lock, taken by the caller.
#pragma once

#include "receiver/intake/dirty_bands.h"

#include <cstdint>

inline constexpr int32_t MW_FS_SLOTS = 7;
inline constexpr int32_t MW_FS_CLAIMS = 64;
inline constexpr int32_t MW_FS_REF_KINDS = 7;
inline constexpr uint32_t MW_FS_MAX_TILES_SIDE = 256; // columns and rows

// Reference kinds: a slot with any count above zero is never reused.
inline constexpr int32_t MW_FS_REF_PLANNED = 0;     // planned present not yet issued
inline constexpr int32_t MW_FS_REF_READY_HELD = 1;  // frame held by the ready path
inline constexpr int32_t MW_FS_REF_PACING = 2;      // latest present queued on a pacing thread
inline constexpr int32_t MW_FS_REF_BASE = 5;        // base of the open frame
inline constexpr int32_t MW_FS_REF_MOTION_BASE = 6; // exact base kept for motion video

// Names one committed frame. The empty token is all zero with slot -1.
struct mw_fs_view {
    uint64_t epoch;
    uint64_t identity;
    uint64_t generation;
    int32_t slot;
};

struct mw_fs_header {
    uint32_t sequence;
    uint32_t width, height, tile;
    uint32_t depth;  // 1: 8-bit, 2: 10-bit
    uint32_t full;   // a whole frame
    uint32_t colour; // colour-space flag
    uint64_t capture_ns;
    uint64_t expected_generation;
};

struct mw_fs_slot {
    mw_fs_header header;
    uint64_t identity;
    uint64_t generation; // 0 while open, and for a motion output slot
    uint64_t ready;      // 0 until committed or published
    uint32_t refs[MW_FS_REF_KINDS];
    uint32_t in_flight; // command buffers writing the slot, not yet completed
    uint32_t committed;
    uint32_t pending;
    uint32_t writes_done;
};

struct mw_fs_claim {
    mw_fs_view view;
    uint64_t claim; // 0: the entry is free
    uint64_t submit;
    uint64_t ready_at_claim;
    uint32_t waitable;
    uint32_t submitted;
};

// A rectangle of tiles to copy forward from the base, in pixels.
using mw_fs_run = mw_dirty_rect;

struct mw_fs_copy_summary {
    uint32_t run_count;
    uint32_t whole; // the open slot held no committed frame
    uint64_t tiles;
    uint64_t pixels;
};

struct mw_frame_store {
    uint64_t epoch;
    uint64_t identity_counter;
    uint64_t generation_counter;
    uint64_t ready_counter;
    uint64_t claim_counter;
    uint64_t submit_counter;
    mw_fs_slot slots[MW_FS_SLOTS];
    mw_fs_claim claims[MW_FS_CLAIMS];
    mw_dirty_bands bands;
    mw_fs_header open_header;
    uint8_t *written; // columns x rows, 1 = written by the open frame
    uint32_t columns, rows;
    uint32_t bands_taken;
    int32_t last;
    int32_t open;
    int32_t base;
    uint32_t copies_planned;
    uint32_t needs_full;
    uint32_t base_given;
    uint32_t band_open;
    uint64_t open_previous_generation;
    // The geometry of the store, and copy planning's scratch map (allocated with `written`).
    uint32_t width, height, tile;
    uint8_t *needed;
};

// Init expects a zeroed or freed store.
int mw_frame_store_init(mw_frame_store *store, uint32_t width, uint32_t height, uint32_t tile);
void mw_frame_store_reset(mw_frame_store *store);
void mw_frame_store_free(mw_frame_store *store);

mw_fs_view mw_frame_store_view_token(const mw_frame_store *store);
int mw_frame_store_view_valid(const mw_frame_store *store, const mw_fs_view *view);
int mw_frame_store_view_ref(mw_frame_store *store, int32_t kind, int32_t delta,
                            const mw_fs_view *view);

// 0 opened, 1 or 2 no slot yet (retry), -1 refused, -2 refused for want of a base.
int mw_frame_store_begin(mw_frame_store *store, const mw_fs_header *header,
                         const mw_fs_view *base_view);
int mw_frame_store_next_band(mw_frame_store *store, const mw_fs_header *header, int has_copies,
                             int has_screen);
int mw_frame_store_mark_written(mw_frame_store *store, uint32_t x, uint32_t y, uint32_t w,
                                uint32_t h);
// 0, -1 wrong state, -2 tiles missing without a base, -3 more runs than capacity.
int mw_frame_store_plan_copies(mw_frame_store *store, mw_fs_run *runs, int32_t capacity,
                               mw_fs_copy_summary *summary);
int mw_frame_store_commit(mw_frame_store *store, int partial, int ok, mw_fs_view *out_view);
void mw_frame_store_abort(mw_frame_store *store);
void mw_frame_store_view_release(mw_frame_store *store, int ok, const mw_fs_view *view);

// Motion-video output frames.
int mw_frame_store_reserve_slot(mw_frame_store *store, mw_fs_view *out_view);
int mw_frame_store_publish_reserved(mw_frame_store *store, const mw_fs_view *view);
void mw_frame_store_cancel_reserved(mw_frame_store *store, const mw_fs_view *view);

// Claims of presentation.
uint64_t mw_frame_store_claim(mw_frame_store *store, const mw_fs_view *view);
uint64_t mw_frame_store_claim_submit(mw_frame_store *store, uint64_t claim, uint32_t waitable);
int mw_frame_store_claim_cancel(mw_frame_store *store, uint64_t claim);
int mw_frame_store_claim_done(mw_frame_store *store, uint64_t claim, int ok);
