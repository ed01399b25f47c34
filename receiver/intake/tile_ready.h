// What the batch apply asks of presentation: the ready path that takes a finished frame, and
// the few presenter actions the apply needs (quiesce, planning reset, layer colour space and
// drawable, trace lines, the media clock). Presentation fills the table; tests record it.
#pragma once

#include "platform/gpu/gpu.h"
#include "receiver/intake/tile_proto.h"

#include <cstddef>
#include <cstdint>

struct mw_queue;
struct mw_raw_colour;
struct mw_raw_only_flags;

// Settles one frame exactly once, presented or superseded.
struct mw_tile_pending_present {
    int32_t valid;
    int32_t gap; // the previous capture was known, earlier and more than 25 ms before
    uint32_t sequence;
    double arrival;
};

struct mw_tile_ready_frame {
    const mw_tile_batch *batch;
    size_t payload_bytes;
    // Carries every GPU write of the frame, not yet committed: the ready path presents in it
    // or commits it as it is. Its completed handlers already give the in-flight slot back.
    mw_gpu_command_buffer *cb;
    int32_t slot;         // snapshot slot, -1 for none
    uint64_t ticket;      // 0 without a slot
    double arrival;       // media clock, s
    double capture_media; // the capture time mapped to the media clock
    double gpu_estimate;
    double schedule_delay; // NaN when not scheduled
    int64_t receive_us, apply_us;
    mw_tile_pending_present pending;
    int32_t trace_tag; // the band's index within its frame, for trace line R
    // The batch's GPU stage-trace record (stage_begin below), nullptr for none: the ready path
    // attaches it to cb before the commit.
    void *stage;
    // The batch was written to the raw picture only: the corrected frame misses its copies,
    // so presentation shows the raw picture with its colour (or rebuilds the frame first).
    int32_t raw_only;
    // 1 when a band of the frame changed the picture, 0 for a frame that only refreshes state.
    int32_t new_content = 1;
    // 1 when the batch took a hold on the frame-store pool (the presenter's pool-hold count)
    // that its completion gives back.
    int32_t pool_hold = 0;
    // Set to 1 just before cb is committed; nullptr for none.
    int32_t *committed_mark = nullptr;
};

struct mw_tile_present_ops {
    void *ctx;
    // The ready path. Must commit frame->cb exactly once.
    void (*frame_ready)(void *ctx, const mw_tile_ready_frame *frame);
    // Stops presents and waits for what is on its way: 0, or -1 when something stayed busy
    // past its bound. After -1 the caller changes nothing, still calls quiesce_done, and
    // refuses its batch so that a whole frame is asked for.
    int (*quiesce)(void *ctx);
    // The change that quiesce made room for is done: presents may go on.
    void (*quiesce_done)(void *ctx);
    void (*reset_planning)(void *ctx);
    void (*set_colour_space)(void *ctx, int display_p3);
    void (*set_drawable)(void *ctx, uint32_t width, uint32_t height, int deep);
    // Trace lines; nullptr while the trace is off.
    void (*trace_line)(void *ctx, const char *line);
    // The media clock in seconds; nullptr: the monotonic clock.
    double (*media_now)(void *ctx);
    // Whether a frame of this many tiles counts as large; nullptr: none does.
    bool (*batch_is_large)(void *ctx, uint32_t tiles, uint32_t grid_tiles);
    // The present queue ("tb.tile.present") and the planner run on it.
    mw_queue *present_queue;
    void (*plan_present)(void *ctx);
    // The pool's corrected frame when it moves to the compatibility writer: the exact picture
    // `raw` (the frame of pool slot `slot`) into `frame` with the output colour that frame is
    // shown with, so the picture does not change by a code. 0, or -1 when it cannot (the pool
    // then uses the whole-frame gain pass). nullptr: the gain pass.
    int (*materialize)(void *ctx, mw_gpu_command_buffer *cb, mw_gpu_texture *raw,
                       mw_gpu_texture *frame, int32_t slot);
    // Raw-only writes of the colour profile: the presenter's settings the decision reads
    // (false: no raw-only writes), and the rebuild of the corrected frame from the raw
    // picture with the colour it was shown with (0, or -1). nullptr: no raw-only writes.
    bool (*raw_only_flags)(void *ctx, mw_raw_only_flags *flags);
    int (*materialize_raw)(void *ctx, mw_gpu_command_buffer *cb, mw_gpu_texture *raw,
                           mw_gpu_texture *frame, const mw_raw_colour *colour);
    // The pool's lifetime: enter admits a block (false once the pool is closing), leave ends
    // it. nullptr: no pool profile, every block runs.
    bool (*lifetime_enter)(void *ctx);
    void (*lifetime_leave)(void *ctx);
    // A pool write has to wait for a claim still in flight: presentation times how long the
    // claim keeps it waiting. nullptr: nobody times it.
    void (*watch_claim)(void *ctx);
    // The GPU stage trace of a batch, while presentation traces it. begin takes a record for
    // the batch (its sequence, the frame generation, its tiles' and copies' pixels) or answers
    // nullptr; sample and sample_end bracket one encoder of stage `stage` (encoder kind 0
    // compute, 1 blit, 2 render; -1 from sample: none taken); attach adds the record's
    // completion to cb with the band's index, or with cb nullptr gives the record back unused.
    // nullptr: no stage trace.
    void *(*stage_begin)(void *ctx, uint32_t sequence, uint64_t generation, uint64_t tile_pixels,
                         uint64_t copy_pixels);
    int (*stage_sample)(void *ctx, void *record, mw_gpu_command_buffer *cb, uint32_t stage,
                        int encoder);
    void (*stage_sample_end)(void *ctx, void *record, mw_gpu_command_buffer *cb, int sample);
    void (*stage_attach)(void *ctx, void *record, mw_gpu_command_buffer *cb, int32_t band);
    // Writes into the frame texture are about to be committed outside the ready path (a band
    // before a frame's last, a rebuild of the frame): the frame handed over last is gone from
    // it. nullptr: nobody needs to know.
    void (*frame_overwrite)(void *ctx);
};

// The refusal of a batch whose change could not quiesce presentation.
inline constexpr const char *mw_tile_presentation_busy = "presentation busy";

// Holds presentation quiet for a scope: quiesce on entry, quiesce_done on exit. `busy()`:
// the quiesce failed, so the scope's change must not happen.
struct mw_tile_quiet_scope {
    const mw_tile_present_ops &ops;
    int rc = 0;
    explicit mw_tile_quiet_scope(const mw_tile_present_ops &o) : ops(o) {
        if (ops.quiesce) rc = ops.quiesce(ops.ctx);
    }
    bool busy() const { return rc != 0; }
    ~mw_tile_quiet_scope() {
        if (ops.quiesce_done) ops.quiesce_done(ops.ctx);
    }
    mw_tile_quiet_scope(const mw_tile_quiet_scope &) = delete;
    mw_tile_quiet_scope &operator=(const mw_tile_quiet_scope &) = delete;
};
