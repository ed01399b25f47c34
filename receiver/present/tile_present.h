// The tile presenter: the one object that turns frames the batch apply wrote into the GPU
// frame store into pictures on the panel. It owns the GPU queues, the drawing layer on the
// display, the display link, the in-flight limits, the switch values the present paths read,
// and the intake it feeds (whose frame textures, bands and locks it uses by reference).
//
// Locks: the intake's pool.pending_lock (planned and held frames, claims, per-slot data,
// pending records, quiescing), pool.pool_lock (changes of the pool), ahead_lock, stats_lock,
// cursor_lock. pool_lock before pending_lock, stats_lock before pending_lock.
#pragma once

#include "platform/display/display.h"
#include "platform/gpu/gpu.h"
#include "receiver/intake/tile_apply.h"
#include "receiver/link/seq_tracker.h"
#include "receiver/present/copy_ahead.h"
#include "receiver/present/flip_park.h"
#include "receiver/present/gpu_stage_trace.h"
#include "receiver/present/output_pass.h"
#include "receiver/present/pool_lifetime.h"
#include "receiver/present/present_mode.h"
#include "receiver/present/present_plan_state.h"
#include "receiver/present/present_threads_state.h"
#include "receiver/present/snapshot_slots.h"
#include "receiver/present/tile_cursor.h"
#include "receiver/present/tile_jitter.h"
#include "receiver/present/tile_switches.h"
#include "receiver/present/tile_way.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

struct mw_dispatch;
struct mw_group;
struct mw_queue;

// A latency statistic in microseconds.
struct mw_tile_latency {
    int32_t count = 0;
    int64_t sum = 0;
    int64_t max = 0;
    void add(int64_t us) {
        count++;
        sum += us;
        if (us > max) max = us;
    }
};

// What the statistics block holds (under stats_lock).
struct mw_tile_present_counters {
    mw_tile_latency gpu_time, capture_to_glass, capture_to_glass_period, reference_to_glass,
        completion_to_glass, arrival_to_completion, commit_to_start, start_to_end, receive_to_apply,
        apply_to_hand_over, drawable_wait, watched_claim;
    double gpu_average = 0;          // s
    double issue_to_end_average = 0; // s
    uint32_t late_presents = 0, unknown_presented = 0;
    uint32_t intervals[4] = {}; // refresh intervals 1, 2, 3-4 (index 0..2)
    uint32_t source_steps = 0, steps_below = 0, steps_above = 0;
    double previous_presented = 0, previous_capture_ms = 0;
    uint32_t phases = 0, phases_low = 0;
    double phase_sum = 0;
    // Flips without a presented time taken into the flip park: how many, the sum of their
    // phases on the parked grid, and the park's offset carried to the last one (ms).
    uint32_t park_samples = 0;
    double park_phase_sum = 0, park_offset_ms = 0;
    uint64_t batches = 0, video_batches = 0, tiles = 0, bgra = 0, nv12 = 0, deep = 0,
             payload_bytes = 0, decoded_bytes = 0;
    int64_t lead_k_min = 0;
    uint32_t lead_window = 0;
    uint32_t replaced_planned = 0, superseded = 0;
    uint32_t issues = 0, keep_warm_issues = 0;
    uint64_t presents_issued = 0;
    uint32_t inline_presents = 0, no_drawable = 0;
    uint32_t inline_drawable_timeouts = 0; // the main thread's bounded drawable waits that ran out
    // Capture-to-ready samples (s) and completion-to-next-refresh slack (s).
    double capture_to_ready[128] = {};
    uint32_t ctr_index = 0, ctr_count = 0;
    int64_t ctr_min_us = 0, ctr_max_us = 0;
    double grid_slack[64] = {};
    uint32_t slack_index = 0, slack_count = 0;
    mw_present_intervals present_intervals;
    mw_present_stats present_stats;
};

// The frame the ready path handed on for a planned present (under pending_lock).
struct mw_tile_planned {
    int32_t planned = 0;
    double planned_at = 0;
    uint64_t capture_ms = 0, capture_ns = 0;
    uint32_t sequence = 0;
    double capture_media = 0;
    int64_t reference_ms = 0;
    double target = 0;
    int32_t ready_path_pending = 0;
    int32_t planner_presenting = 0;
    int32_t slot = -1; // the frame-store slot of the planned frame, -1 for the frame texture
};

inline constexpr int MW_TILE_SLOTS = 7;

struct mw_tile_slot_data {
    uint64_t ready_ticket = 0;
    double capture_media = 0;
    uint64_t capture_ms = 0, capture_ns = 0;
    uint32_t sequence = 0;
    uint32_t tiles = 0;
    int64_t reference_ms = 0;
    int32_t frame_complete = 0;
    uint64_t last_claim = 0;
    mw_tile_pending_present pending{};
    // Pool kinds: the slot's committed frame (its view token) and kind (3 is never shown),
    // the output colour it is shown with and the slot's output epoch.
    mw_fs_view view{0, 0, 0, -1};
    int32_t kind = 2;
    mw_output_colour_ref colour;
    uint64_t output_epoch = 0;
};

// A claimed frame of the pool kinds: which slot, its frame-store claim, and whether its
// present was confirmed (then only its GPU completion removes it).
struct mw_tile_claim {
    int32_t slot = -1;
    uint64_t store_claim = 0;
    uint64_t ready = 0;
    bool committed = false;
    int32_t kind = 0;
    mw_output_colour_ref colour;
    uint64_t output_epoch = 0;
};

// The cursor layer until the layer tree exists: a record of what it would show.
struct mw_tile_cursor_layer {
    double scale = 1;
    uint32_t image_width = 0, image_height = 0;
    double anchor_x = 0, anchor_y = 1;
    bool hidden = true;
    double x = 0, y = 0;
};

struct mw_tile_presenter_config {
    mw_display *display = nullptr;   // the panel to draw on (SDL window, offscreen sink, simulator)
    mw_gpu_device *device = nullptr; // nullptr: the presenter makes its own
    mw_dispatch *dispatch = nullptr; // for the present queue and decoding; nullptr: its own
    const char *home = nullptr;      // nullptr: $HOME
    mw_env_lookup env = nullptr;     // nullptr: the process environment
    void *env_ctx = nullptr;
    FILE *log = nullptr; // nullptr: standard error
    // The GPU self-check of kinds 2 to 6: true when it passed, with the reason. nullptr: the
    // self-check is unavailable and those kinds run as legacy.
    bool (*self_check)(void *ctx, mw_gpu_device *device, const char *home,
                       const char **reason) = nullptr;
    void *self_check_ctx = nullptr;
    // Called on the display's thread with every drawable that reached the glass (a window
    // that shows the panel's flips reads it there). nullptr: none.
    void (*flipped)(void *ctx, mw_drawable *drawable) = nullptr;
    void *flipped_ctx = nullptr;
    // With flipped_ctx: whether the window has yet to take the last flip handed to it. A
    // planned present then waits (up to 100 ms), so no snapshot goes through the output pass
    // only to be superseded before the window draws it. nullptr: never waits.
    bool (*window_busy)(void *ctx) = nullptr;
};

struct mw_tile_presenter {
    mw_tile_presenter_config config;
    FILE *log = nullptr;
    std::string home;
    mw_display *display = nullptr;
    mw_gpu_device *device = nullptr;
    bool own_device = false;
    mw_dispatch *dispatch = nullptr;
    bool own_dispatch = false;

    // Frame-store wiring.
    int fs_kind = 0;
    bool fs_pool = false, fs_pool_motion = false, fs_colour = false, fs_colour_check = false;
    const char *fs_reason = "";
    std::unique_ptr<GPUStageTrace> stage_trace; // kind profile-legacy only
    mw_pool_lifetime_ptr pool_lifetime{nullptr, nullptr};
    mw_group *pool_group = nullptr;
    int pool_copies = 2;
    uint32_t pool_copy_blit_min = 16;
    double pool_reentry_s = 2;
    std::map<uint64_t, mw_tile_claim> claims; // pool kinds, under pending_lock
    uint64_t output_epoch_counter = 0;        // under pending_lock

    // GPU objects.
    mw_gpu_queue *queue = nullptr;
    mw_gpu_queue *present_queue = nullptr; // queue itself in one-queue operation
    mw_gpu_event *snapshot_event = nullptr, *present_event = nullptr, *ahead_event = nullptr;
    bool discrete_gpu = false;
    mw_tile_intake *intake = nullptr; // in_flight, frame textures, bands, the pool and its locks
    std::unique_ptr<mw_output_pass> output; // the output pass's pipelines and content table
    mw_output_switches output_switches;

    // View and layers.
    mw_display_layer *layer = nullptr;
    mw_tile_cursor_layer cursor_layer;
    bool has_cursor_layer = true;
    std::atomic<int> showing{0};
    std::atomic<bool> closed{false}; // being destroyed: handlers and planning do nothing

    // Display timing: written by every display-link tick.
    mw_display_link *display_link = nullptr;
    std::atomic<double> refresh_period{0};
    std::atomic<double> last_vblank{0};
    double tick_period = 1.0 / 60, tick_prev = 0;
    uint32_t tick_count = 0;
    double tick_last_interval = 0, tick_max_interval = 0;
    uint32_t hitch_count = 0;
    mw_seq_tracker tick_filter{};

    // Present configuration.
    mw_tile_switches sw;
    double flip_lead = 0.0065;      // under stats_lock
    double queue_lead = 0.010;      // under stats_lock
    double schedule_margin = 0.003; // under stats_lock
    std::atomic<int> pace_kind{0};
    std::atomic<int> replace_rule{0};
    std::atomic<int> pending_depth{2};
    uint32_t drawable_count = 0;
    std::atomic<bool> gpu_gate{false};
    uint32_t attempt_tag = 1;
    mw_flip_park park;
    mw_arrival_jitter jitter; // under pending_lock
    double last_schedule_delay = 0;
    mw_present_settings modes; // the applied present mode and present switches

    // Presents and claims.
    std::atomic<uint64_t> claim_counter{0};
    std::atomic<uint64_t> highest_finished_claim{0};
    // A pool write waiting for a claim in flight: the newest claim then given out and when the
    // wait began (0: none watched). Under stats_lock; the first completion of a claim at or
    // above it adds the wait to stats.watched_claim.
    uint64_t watch_claim = 0;
    double watch_mark = 0;
    // In-flight presents: the count in the low half, its generation in the high half, so one
    // store resets both.
    std::atomic<uint64_t> in_flight_presents{0};
    std::atomic<int32_t> holds{0};
    std::atomic<int32_t> pool_holds{0};
    std::atomic<double> last_flip_time{0};
    std::atomic<int32_t> presented_once{0};
    std::atomic<double> last_presented_callback{0};
    std::atomic<double> last_presented{0};
    std::atomic<double> last_issue{0};
    std::atomic<uint64_t> settled{0}; // settled in the low half, settled with a gap in the high
    // Timing model: the running attempt counter and the attempts recorded before a commit.
    std::atomic<uint32_t> attempt_counter{0};
    std::atomic<uint32_t> recorded_attempts{0};
    std::atomic<bool> log_allocation{false}; // a new frame geometry: log the allocation line

    // Planning state (under pending_lock).
    mw_tile_planned planned;
    int32_t held_slot = -1;
    uint64_t held_ticket = 0;
    double held_target = 0;
    int32_t latest_slot = -1;
    mw_tile_pending_present single_pending{};
    uint32_t newest_pending_sequence = 0;
    mw_tile_slot_data slots[MW_TILE_SLOTS];
    mw_tile_snapshots snapshots; // two-queue operation outside the pool kinds
    bool quiescing = false;
    double last_planned_target = 0;
    mw_tile_plan_state plan_state; // the planner's own state and settings

    // The present queue "tb.tile.present" and what a planning pass runs there.
    mw_queue *present_dispatch = nullptr;
    void (*plan)(mw_tile_presenter *presenter) = nullptr;

    std::mutex stats_lock, ahead_lock, cursor_lock;
    mw_tile_ahead ahead; // the copy-ahead slot, under ahead_lock
    mw_tile_present_counters stats;
    mw_tile_threads threads; // the present threads and the pacer's hand-off slot

    // The picture window's life: way in, way back, full-screen return, HUD (main thread).
    mw_tile_way way;
    // The Mac's cursor as this machine's cursor (see tile_cursor.h for what is under cursor_lock).
    mw_tile_cursor cursor;
};

// Makes the presenter on the display: its queues, intake, drawing layer and display link.
// nullptr (logged "[tile] no presenter: %s") when a piece cannot be made. Publishes it as the
// current presenter.
mw_tile_presenter *mw_tile_presenter_create(const mw_tile_presenter_config *config);
// Stops the link, drains presents (bounded), frees everything; clears the current presenter.
void mw_tile_presenter_destroy(mw_tile_presenter *presenter);
// The one presenter of the process, or nullptr.
mw_tile_presenter *mw_tile_presenter_current(void);

// The intake the dispatcher hands tile packets to (mw_tile_take_packet).
mw_tile_intake *mw_tile_presenter_intake(mw_tile_presenter *presenter);
mw_display_layer *mw_tile_presenter_layer(mw_tile_presenter *presenter);
// Whether the picture is shown: presents happen only while it is.
void mw_tile_set_showing(mw_tile_presenter *presenter, bool on);

// Stops new presents and waits until nothing is on its way to the screen, each step bounded
// by 2 s: 0, or -1 after logging "[tile] quiesce: %s still busy after %d ms". The caller
// clears quiescing when its change is done (also after -1).
int mw_tile_quiesce(mw_tile_presenter *presenter);
void mw_tile_quiesce_done(mw_tile_presenter *presenter);

// The display link's tick: publishes refresh_period and last_vblank, counts hitches.
void mw_tile_display_link_tick(void *presenter, const mw_display_link_time *time);

// The in-flight present gate: the count in the low 32 bits, its generation in the high 32.
inline int32_t mw_tile_in_flight_count(const mw_tile_presenter *p) {
    return int32_t(uint32_t(p->in_flight_presents.load()));
}
inline uint32_t mw_tile_in_flight_generation(const mw_tile_presenter *p) {
    return uint32_t(p->in_flight_presents.load() >> 32);
}
// Raises the count, answering the generation it was raised in.
inline uint32_t mw_tile_in_flight_raise(mw_tile_presenter *p) {
    return uint32_t((p->in_flight_presents.fetch_add(1) + 1) >> 32);
}
// Lowers it (never below 0) when the generation still matches.
inline void mw_tile_in_flight_lower(mw_tile_presenter *p, uint32_t generation) {
    uint64_t old = p->in_flight_presents.load();
    while (uint32_t(old >> 32) == generation && uint32_t(old) > 0 &&
           !p->in_flight_presents.compare_exchange_weak(old, old - 1)) {
    }
}
// Writes the count off: a new generation with count 0.
inline void mw_tile_in_flight_reset(mw_tile_presenter *p) {
    uint64_t old = p->in_flight_presents.load();
    while (!p->in_flight_presents.compare_exchange_weak(old, ((old >> 32) + 1) << 32)) {
    }
}

// Media time now (the display's clock), in seconds.
inline double mw_tile_now(const mw_tile_presenter *p) {
    return mw_display_now(p->display);
}
// The GPU stage trace of one present pass: takes a record and makes it the thread's current
// one while the output is encoded; attach adds its completion to the command buffer. Nothing
// without a stage trace.
GPUTraceRecord *mw_tile_stage_present_begin(mw_tile_presenter *presenter, uint32_t sequence);
void mw_tile_stage_present_attach(mw_tile_presenter *presenter, GPUTraceRecord *record,
                                  mw_gpu_command_buffer *cb);

// Wall-clock milliseconds of media time t, as the trace lines give times.
double mw_tile_wall_ms(const mw_tile_presenter *p, double t);
