// The periodic timing report: drains the finished present attempts of the timing ring, counts
// what became of them and writes one "[timing]" line about every 10 s while the model is on
// (or once more after it went off), so a run shows whether its presents reached the glass.
#pragma once

#include "receiver/present/timing_ring.h"

#include <cstdint>
#include <cstdio>

// Whether an attempt can be summarised at `now` (s): an attempt never issued after 5 s; one
// issued without a commit at once; a committed one once its GPU callback and, when it
// presented, its presented callback came, or 1 s after the commit.
bool mw_timing_attempt_final(const mw_tm_obs &obs, int32_t completed, int32_t presented,
                             double now);

struct mw_timing_window {
    uint64_t attempts = 0;
    double first_issue = 0, last_issue = 0;
    uint64_t config_before = 0, config_changed = 0, with_lock = 0;
    uint64_t never_committed = 0, no_commit_5s = 0;
    uint64_t gpu_callbacks = 0, gpu_errors = 0, gpu_late = 0, gpu_none = 0;
    uint64_t flips_presented = 0, flips_estimated = 0, flips_unknown = 0;
    uint64_t presented_late = 0, presented_none = 0;
    uint64_t committed_without_present = 0;
};

struct mw_timing_drain {
    uint64_t next = 0;           // the next attempt number to read
    bool reached_end = false;    // the last drain read everything written
    uint64_t recorded_seen = 0;  // ring attempts at the last drain
    uint64_t changes_seen = 0;   // ring changes at the last drain
    uint64_t gone_before_read = 0;
    double window_start = -1;    // s, -1: no window
    double last_line = -1;       // s, -1: no line yet
    uint64_t unrecorded_seen = 0;
    mw_timing_window window;
};

// One drain and, when due, the line. `unrecorded` is the running count of presents made on
// paths the ring does not record. Returns true when a line was written.
bool mw_timing_report(mw_tm_ring *ring, mw_timing_drain *drain, bool model_on, double now,
                      uint64_t unrecorded, FILE *log);
