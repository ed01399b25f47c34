// What the present threads keep in the presenter record: their running flags and handles, the
// pacer's hand-off slot (the queued drawable), the queued-present count and its generation,
// the cursor pacer's hooks, and their counters.
#pragma once

#include "receiver/intake/tile_ready.h"
#include "receiver/present/two_queue_pick.h"

#include <atomic>
#include <cstdint>
#include <thread>

struct mw_drawable;

// The drawable prepared for the pacer: one record with one GPU-done flag (`ready`), under
// pending_lock.
struct mw_tile_handoff {
    mw_drawable *drawable = nullptr;
    bool ready = false;    // the GPU finished drawing it
    double ready_time = 0; // media s
    uint64_t generation = 0;
    uint32_t sequence = 0;
    uint64_t ticket = 0, claim = 0;
    uint64_t capture_ms = 0, capture_ns = 0;
    int64_t reference_ms = 0;
    double capture_media = 0;
    double drawable_wait_ms = 0;
    mw_tile_pending_present pending{};
};

// The cursor model's side of the cursor pacer (the cursor glue fills it). Without `sample` the
// cursor pacer idles.
struct mw_tile_cursor_hooks {
    void *ctx = nullptr;
    // Whether the hardware cursor is paced (the cursor pace switch with a matching feed, or
    // drag sync).
    bool (*active)(void *ctx) = nullptr;
    // The pointer position for the refresh at refresh_wall_ms, in the sender's frame pixels with
    // the frame's size; false when there is none. Called under cursor_lock.
    bool (*sample)(void *ctx, double refresh_wall_ms, double period_ms, double *x, double *y,
                   double *frame_width, double *frame_height) = nullptr;
    // Moves the system cursor to frame pixel (x, y) of a frame of this size: the one serialised
    // warp, which scales to the screen and leaves the cursor alone in the system-cursor mode or
    // while it is hidden.
    void (*warp)(void *ctx, int32_t x, int32_t y, double frame_width,
                 double frame_height) = nullptr;
    // Bumped when the cursor changes so the last position sent is forgotten.
    uint32_t (*generation)(void *ctx) = nullptr;
    // The pacer went idle: the pointer smoother restarts (keeping its smoothing value).
    void (*idle)(void *ctx) = nullptr;
};

struct mw_tile_thread_counters {
    uint64_t paced_wakes = 0, paced_presents = 0, paced_empty = 0;
    uint64_t pacer_commits = 0, total_presents = 0, handoff_not_ready = 0;
    uint64_t drawn_again = 0;
    uint64_t queue_wakes = 0, stall_write_offs = 0;
    uint64_t queue_presents = 0, playout_repeats = 0, playout_drops = 0, skipped_frames = 0;
    uint64_t cursor_moves = 0;
};

struct mw_tile_threads {
    std::atomic<bool> paced_running{false}, pacer_running{false}, cursor_running{false},
        queue_running{false};
    std::thread paced, pacer, cursor, queue;
    std::atomic<bool> rt_logged{false};
    std::atomic<bool> stopping{false}; // the threads are being stopped: holds end at once

    // Pacer presents committed and not yet presented, and the generation a write-off advances.
    std::atomic<int32_t> queued_presents{0};
    std::atomic<int32_t> queued_generation{0};
    std::atomic<double> last_commit_time{0};
    std::atomic<double> pacer_next_wake{0};
    uint64_t last_pacer_ticket = 0; // pending_lock

    mw_tile_handoff handoff; // pending_lock
    mw_playout_state playout; // the two-queue thread's, pending_lock

    mw_tile_cursor_hooks cursor_hooks; // set before the threads start
    std::atomic<bool> cursor_armed{false};

    mw_tile_thread_counters counters; // stats_lock
    double delay_ms = 0;              // the schedule delay D for the status (stats_lock)
};
