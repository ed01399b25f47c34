// What the present planner keeps in the presenter record between its passes: the adaptive
// depth, the wake flags, the open-frame and catch-up settings, the sticky schedule estimate
// and the phase lock with its settings. The present mode and the present switches write the
// settings; the planning pass reads them on the present queue.
#pragma once

#include "receiver/present/present_catchup.h"
#include "receiver/present/present_lock.h"

#include <atomic>
#include <cstdint>

// The adaptive depth ("fast:a"): depth 1 while frames make their refresh, 2 while they miss.
// Guarded by the presenter's stats_lock.
struct mw_adaptive_depth {
    double hold = 4;        // s: how long depth 2 is kept before trying 1 again
    double hold_until = 0;  // s
    double change_time = 0; // s: when depth 1 was taken, 0 when none
    double misses[8] = {};  // times of the last missed refreshes (s)
    uint32_t miss_next = 0;
    uint32_t changes = 0;
};

// The phase lock with the settings of this pass (the lock and its planned flip on the present
// queue; the copies for the ready path under pending_lock).
struct mw_plan_lock_state {
    bool on = false;
    double hysteresis_ms = 3;
    bool burst = false;
    double hold_ms = 0;     // lock-hold after a forced late step, 0 = off
    bool plan_real = false; // the earliest refresh by the real flip
    mw_present_lock lock;
    double planned_flip = 0;      // s
    uint64_t last_content_ms = 0; // capture ms of the frame the lock placed last
};

// The settings themselves (adaptive depth, flip gap, catch-up, lock, schedule) are the applied
// present mode's (mw_present_settings); a pass copies what it needs.
struct mw_tile_plan_state {
    bool adaptive_was = false; // the adaptive depth was on at the last pass
    mw_plan_lock_state lock;   // its settings copied in before each step

    // Adaptive depth (stats_lock).
    mw_adaptive_depth depth;

    // Wakes armed on the present queue, at most one of each.
    std::atomic<int32_t> gap_armed{0};
    std::atomic<int32_t> watchdog_armed{0};
    std::atomic<int32_t> open_frame_armed{0};
    std::atomic<int32_t> window_armed{0};
    uint64_t window_deferrals = 0; // passes put off while the window had a flip to take
    std::atomic<int32_t> watchdog_fires{0};

    // Catch-up record (present queue only).
    mw_present_catchup catchup;

    // Sticky schedule estimate (present queue), and its ms for the status report (stats_lock).
    double schedule_estimate = 0;
    double schedule_estimate_ms = 0;

    // Copies for the ready path's target time (pending_lock).
    mw_present_lock lock_copy;
    double lock_planned_flip_copy = 0;
    uint64_t lock_last_content_copy = 0;
    double schedule_estimate_copy = 0;

    // Statistics (stats_lock).
    uint32_t lock_plans = 0, lock_holds = 0, lock_late = 0, lock_early = 0;
    uint32_t open_frame_deferrals = 0, catchup_starts = 0, watchdog_resets = 0;
    uint32_t passes = 0, issued = 0;
};
