// The rules of keys, gestures and smooth scroll that the forwarding applies on top of its
// generic conversion: the desktop swipe key that keeps a swipe on this machine, dock swipes
// turned into Space and Mission Control commands (by phase, or by their first event), the
// brightness keys, the smooth-scroll fragment and switch, and whether a nap request from the
// Mac counts as use. X gives no gestures or dock swipes: these rules run on the records the
// forwarding is handed. Main thread.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdint>

enum mw_swipe_key : int { MW_SWIPE_OPTION = 0, MW_SWIPE_CONTROL = 1, MW_SWIPE_COMMAND = 2 };

enum mw_dock_action : int {
    MW_DOCK_NONE = 0,
    MW_DOCK_PREV_SPACE = 1,
    MW_DOCK_NEXT_SPACE = 2,
    MW_DOCK_MISSION_CONTROL = 3,
    MW_DOCK_APP_EXPOSE = 4,
};

struct mw_dock_swipe_tracker {
    bool active = false;
    int axis = 0; // 0 unknown, 1 horizontal, 2 vertical
    double delta = 0;
};

struct mw_gesture_limiter {
    uint64_t last_event_ms = 0;
    uint64_t last_fire_ms = 0;
    bool new_gesture = false;
    bool seen = false;  // an event came before
    bool fired = false; // a firing happened before
    bool gesture_fired = false;
};

// What one tracked phase gave: the action, and whether an active swipe ended without one.
struct mw_dock_track_result {
    int action;
    bool ended_without_action;
    int axis;
    double delta;
};

mw_swipe_key mw_modifier_name_parse(const char *text);
bool mw_modifier_flag_down(uint64_t flags, mw_swipe_key key);
// The left and right key codes of the swipe key.
void mw_swipe_key_codes(mw_swipe_key key, int *left, int *right);

int mw_dock_swipe_action(int axis, double delta);
const char *mw_dock_swipe_action_name(int action);
bool mw_gesture_phase_valid(int phase);
mw_dock_track_result mw_dock_swipe_track(mw_dock_swipe_tracker *t, int axis, int phase,
                                         double delta);
// First-event rule: a new gesture after 150 ms; fires once a gesture, never within 300 ms.
bool mw_gesture_fire_once(mw_gesture_limiter *l, uint64_t now_ms, bool wanted);
// Phase rule: fires unless the last firing was under 300 ms ago.
bool mw_gesture_fire_throttled(mw_gesture_limiter *l, uint64_t now_ms, bool wanted);

// Keys 2 (brightness up) and 3 (down).
bool mw_brightness_key(int key);

// ,"pointX":%d,"pointY":%d,"phase":%d,"momentum":%d for a continuous scroll with smooth scroll
// on; empty otherwise. -1 (and an empty out) when it does not fit, else its length.
int mw_trackpad_point_fields(bool on, bool continuous, int point_x, int point_y, int phase,
                             int momentum, char *out, size_t size);
// The "smooth-scroll" file's text: on when its first word (at most 7 characters, any case) is
// "on", "1", "true" or "yes".
bool mw_smooth_scroll_word(const char *text);
// The smooth-scroll switch, read once at start: the support file "smooth-scroll" under home (or
// where the registry's "smoothScroll" points); its line goes to log when it is on.
bool mw_smooth_scroll_switch(const char *home, FILE *log);

// Whether a pending nap request from the Mac counts as use of this machine.
bool mw_nap_request_counts_as_use(bool session_streaming, bool fallback, bool request_pending);
