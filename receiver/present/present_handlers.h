// What every present leaves behind: the command buffer's completed handler (the GPU's times,
// the claim, the present gate) and the drawable's presented handler (when the frame reached
// the glass: refresh intervals, latencies, flip phase, the flip park, trace lines P and Q).
// Both run on the GPU's and the display's callback threads; planning is never run inside
// them but queued on the present queue.
#pragma once

#include "receiver/present/tile_present.h"

#include <atomic>
#include <memory>

struct mw_drawable;

// Values the present issue captures for its handlers (times in media seconds).
struct mw_tile_present_capture {
    mw_tile_presenter *presenter = nullptr;
    std::atomic<double> gpu_completion{0};
    std::atomic<double> commit_time{0};
    std::atomic<double> planned_time{0};
    std::atomic<double> present_at_given{0};
    double issue_start = 0, slept = 0, a = 0, target = 0, target_b = 0, expected_refresh = 0;
    double drawable_wait_ms = 0;
    uint64_t capture_ms = 0, capture_ns = 0;
    int64_t reference_ms = 0;
    uint32_t sequence = 0;
    uint64_t claim = 0;
    bool gpu_gate = false;
    uint32_t generation = 0;
    bool planned = false, keep_warm = false, fast_latest = false;
    int timing_slot = -1; // the attempt's slot in the timing ring, -1 for none
    uint64_t cursor_generation = 0; // the cursor predictor's generation at the issue
    uint64_t attempt = 0;
};
using mw_tile_capture_ptr = std::shared_ptr<mw_tile_present_capture>;

void mw_tile_on_present_completed(const mw_tile_capture_ptr &c, mw_gpu_command_buffer *cb);
void mw_tile_on_drawable_presented(const mw_tile_capture_ptr &c, mw_drawable *drawable,
                                   double presented_time);
// Queues one planning pass on the present queue (guarded by the pool's lifetime).
void mw_tile_replan(mw_tile_presenter *presenter);
// Hands a drawable that reached the glass to the presenter's flip sink.
void mw_tile_note_flip(mw_tile_presenter *presenter, mw_drawable *drawable, double presented);
// Trace line P.
void mw_trace_present(mw_tile_presenter *presenter, uint32_t sequence, double presented,
                      double issue_start, double callback, double expected_refresh,
                      double present_at, double drawable_presented, double drawable_wait_ms,
                      double planned_time, double present_at_given);
// The presented handler's statistics of one frame on the glass (under stats_lock): refresh
// intervals, source steps, capture-to-glass and completion-to-glass, flip phase.
void mw_tile_note_presented(mw_tile_presenter *presenter, double presented, uint64_t capture_ms,
                            int64_t reference_ms, double completion);
