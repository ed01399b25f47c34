// The presenter's switches, read once when it is made: environment variables, some with a
// support file of the same purpose. Pure apart from the support files, so tests can feed any
// environment through the lookup.
#pragma once

#include <cstdint>
#include <cstdio>

// The value of an environment variable, nullptr when unset.
using mw_env_lookup = const char *(*)(void *ctx, const char *name);

struct mw_tile_switches {
    bool latency_probe = false;
    bool hw_cursor = true;
    bool paced_flips = false;
    double flip_lead = 0.0065; // s, kept within 2..14 ms
    bool latest = true;
    bool interval_lock = true;
    int pending_depth_default = 2; // 1..3
    bool two_queues = true;
    bool dejitter = false;
    int snapshot_count = 5;
    bool snapshot_dirty = true;
    bool snapshot_verify = false;
    bool pacer = true;
    int pace_kind = 0; // 0 fast, 1 paced, 2 smooth
    double smooth_slack = 0.016;
    double pace_phase = 0.95;
    double queue_lead = 0.010;
    int replace_rule = 0; // 1: later-vblank
    bool scheduled = false;
    double schedule_pct = 95;
    double schedule_margin = 0.003; // s, kept within 0..20 ms
    bool open_frame_guard = true;
    bool vsync = true;
    int drawables = 0; // 2 or 3 asks the layer for that many; 0 leaves its default
    bool direct = false;
};

// Reads every switch in the order the presenter takes them. `pool` is whether the frame store
// runs in a pool kind (it sets the snapshot count). Messages (latency probe, snapshot verify,
// clamped values) go to log. lookup nullptr: the process environment.
mw_tile_switches mw_tile_switches_read(const char *home, bool pool, mw_env_lookup lookup,
                                       void *lookup_ctx, FILE *log);
