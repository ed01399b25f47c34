// Small presentation routines other parts call: the local-pointer filter behind the local
// pointer, the relight duration and backdrop colour of the way in and way back, the copy-ahead
// tests of the present issue, and a tri-state switch helper.
#pragma once

#include <cstdint>

// The local-pointer record (guarded by the presenter's cursor lock).
struct mw_local_pointer {
    int32_t on = 0;
    int32_t disabled = 0; // the filter turned itself off; on requests wait for an off request
    int32_t has_position = 0;
    double x = 0, y = 0; // Mac pixels
    double last_local_activity = 0;
    int32_t moved = 0;
    int32_t mac_x = 0, mac_y = 0;
    int32_t mac_w = 0, mac_h = 0;
    int32_t mac_seen = 0;
    int32_t echo_held = 0;
    int32_t echo_after_move = 0;
    int32_t far_settles = 0;
    uint32_t moves = 0;
    uint32_t echoes_held = 0;
    uint32_t settles = 0;
    uint32_t big_settles = 0;
    double largest_settle = 0;
};

void mw_local_pointer_switch(mw_local_pointer *p, bool on);
void mw_local_pointer_forget(mw_local_pointer *p);
bool mw_local_pointer_apply_move(mw_local_pointer *p, bool show, double *out_x, double *out_y,
                                 double dx, double dy, double view_w, double view_h, double now);
void mw_local_pointer_note_activity(mw_local_pointer *p, double now);
bool mw_local_pointer_take_mac(mw_local_pointer *p, int32_t x, int32_t y, int32_t w, int32_t h,
                               double now);
bool mw_local_pointer_settle(mw_local_pointer *p, double *out_x, double *out_y, double view_w,
                             double view_h, double now);

// Seconds of a relight: 0.2 when short, else 4.9 for a sunset and 4.6 for a sunrise.
double mw_relight_duration(bool sunset, bool short_one);
struct mw_srgb {
    double r, g, b, a;
};
// Made once and kept.
const mw_srgb *mw_relight_backdrop_colour(bool moon, bool dim);

// Copy-ahead tests.
bool mw_copy_ahead_allowed(bool fast_without_dejitter, int32_t pending_depth, bool gpu_gate,
                           bool planned_without_lock, bool two_queue, int32_t one, bool render_path,
                           uint32_t drawables);
struct mw_copy_ahead_record {
    int32_t on = 0;
    uint64_t identity = 0;
    const void *drawable = nullptr;
    int32_t x = 0, y = 0;
    uint32_t format = 0;
};
// 0 no match, 1 stale, 2 usable (out identity set).
int mw_copy_ahead_match(const mw_copy_ahead_record *ahead, uint64_t band_generation,
                        const void *drawable, int32_t x, int32_t y, uint32_t format,
                        uint64_t frame_identity, uint64_t *out_identity);
bool mw_copy_ahead_below_threshold(bool mode_on, double dirty_fraction, double threshold_percent);

// -1 gives the default; any other value 1 when not 0, else 0.
int mw_tri_state(int value, int default_value);
