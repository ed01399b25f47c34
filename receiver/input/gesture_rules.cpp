/*
 * Decides what keys, swipes and scrolls mean, without sending anything itself. Dock swipes either
 * go through a tracker, which collects axis and distance until the swipe ends, or are judged from
 * a single event. The two limiter functions then say whether a wanted command may fire now; they
 * share the time of the last firing in the caller's limiter. The rest are small parsers and tests,
 * and the smooth-scroll switch, which reads a support file. State lives in structs the caller
 * owns, and times are the caller's milliseconds.
 */
#include "receiver/input/gesture_rules.h"

#include "shared/support_file.h"
#include "shared/support_paths.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <strings.h>

namespace {

constexpr uint64_t kNewGestureMs = 150;
constexpr uint64_t kFireGapMs = 300;

struct swipe_key_row {
    int flag_bit;
    int left, right;
};
// Indexed by mw_swipe_key, so the rows must stay in the order option, control, command. Bit 19,
// for example, is MW_FLAG_OPTION (0x80000).
constexpr swipe_key_row kSwipeKeys[] = {{19, 58, 61}, {18, 59, 62}, {20, 55, 54}};

int action_of(int axis, double delta) {
    if (axis == 2) return delta > 0 ? MW_DOCK_MISSION_CONTROL : MW_DOCK_APP_EXPOSE;
    return delta < 0 ? MW_DOCK_PREV_SPACE : MW_DOCK_NEXT_SPACE;
}

// A clock reading earlier than the last firing does not block, otherwise the subtraction would
// wrap.
bool too_soon(const mw_gesture_limiter *l, uint64_t now_ms) {
    return l->fired && now_ms >= l->last_fire_ms && now_ms - l->last_fire_ms < kFireGapMs;
}

} // namespace

mw_swipe_key mw_modifier_name_parse(const char *text) {
    if (text && strcasecmp(text, "control") == 0) return MW_SWIPE_CONTROL;
    if (text && strcasecmp(text, "command") == 0) return MW_SWIPE_COMMAND;
    return MW_SWIPE_OPTION;
}

bool mw_modifier_flag_down(uint64_t flags, mw_swipe_key key) {
    // A key outside the table falls back to option, which is also what the name parser gives for
    // unknown text.
    int k = key >= 0 && key <= 2 ? key : 0;
    return (flags >> kSwipeKeys[k].flag_bit) & 1;
}

void mw_swipe_key_codes(mw_swipe_key key, int *left, int *right) {
    int k = key >= 0 && key <= 2 ? key : 0;
    *left = kSwipeKeys[k].left;
    *right = kSwipeKeys[k].right;
}

int mw_dock_swipe_action(int axis, double delta) {
    // Written as a negated comparison so that a NaN delta is refused too.
    if (!(std::fabs(delta) >= 0.01) || (axis != 1 && axis != 2)) return MW_DOCK_NONE;
    return action_of(axis, delta);
}

const char *mw_dock_swipe_action_name(int action) {
    switch (action) {
    case MW_DOCK_PREV_SPACE:
        return "switchPrevSpace";
    case MW_DOCK_NEXT_SPACE:
        return "switchNextSpace";
    case MW_DOCK_MISSION_CONTROL:
        return "missionControl";
    case MW_DOCK_APP_EXPOSE:
        return "appExpose";
    default:
        return "none";
    }
}

bool mw_gesture_phase_valid(int phase) {
    return phase == 1 || phase == 2 || phase == 4 || phase == 8;
}

// Follows one swipe over its events: 1 begins, 2 continues, 4 ends, 8 cancels. The delta is the
// latest value, not a sum: horizontal events of 0.02, 0.30 and a final 0.04 end without an action,
// as 0.04 is under 0.05. With a final 0.30 the action is the next Space.
mw_dock_track_result mw_dock_swipe_track(mw_dock_swipe_tracker *t, int axis, int phase,
                                         double delta) {
    mw_dock_track_result r{MW_DOCK_NONE, false, 0, 0};
    if (!t || !mw_gesture_phase_valid(phase)) return r;
    // An event without a running swipe also starts one, so a lost begin does not lose the swipe.
    if (phase == 1 || !t->active) *t = mw_dock_swipe_tracker{true, 0, 0};
    // The first known axis stays for the whole swipe, even if later events name another.
    if (axis != 0 && t->axis == 0) t->axis = axis;
    r.axis = t->axis;
    if (phase == 8) {
        r.delta = t->delta;
        r.ended_without_action = true;
        *t = mw_dock_swipe_tracker{};
        return r;
    }
    // A non-finite delta leaves the last good one in place, so the end is still judged by it.
    if (std::isfinite(delta)) t->delta = delta;
    r.delta = t->delta;
    if (phase != 4) return r;
    if (std::fabs(t->delta) >= 0.05 && (t->axis == 1 || t->axis == 2))
        r.action = action_of(t->axis, t->delta);
    else
        r.ended_without_action = true;
    *t = mw_dock_swipe_tracker{};
    return r;
}

// Every event must come through here, wanted or not, since the gap between events is what
// separates gestures. After a firing at 1000, an event at 1160 starts a new gesture but is
// refused, being 160 ms after the firing. The same gesture may still fire at 1300, when the 300 ms
// are over.
bool mw_gesture_fire_once(mw_gesture_limiter *l, uint64_t now_ms, bool wanted) {
    if (!l) return false;
    bool fresh = !l->seen || now_ms < l->last_event_ms || now_ms - l->last_event_ms > kNewGestureMs;
    l->seen = true;
    l->last_event_ms = now_ms;
    if (fresh) {
        l->new_gesture = true;
        l->gesture_fired = false;
    }
    if (!wanted || l->gesture_fired || too_soon(l, now_ms)) return false;
    l->gesture_fired = true;
    l->new_gesture = false;
    l->fired = true;
    l->last_fire_ms = now_ms;
    return true;
}

// Leaves the per-gesture fields alone, but its firing time also holds back mw_gesture_fire_once on
// the same limiter.
bool mw_gesture_fire_throttled(mw_gesture_limiter *l, uint64_t now_ms, bool wanted) {
    if (!l || !wanted || too_soon(l, now_ms)) return false;
    l->fired = true;
    l->last_fire_ms = now_ms;
    return true;
}

bool mw_brightness_key(int key) {
    return key == 2 || key == 3;
}

int mw_trackpad_point_fields(bool on, bool continuous, int point_x, int point_y, int phase,
                             int momentum, char *out, size_t size) {
    if (!out || size == 0) return -1;
    out[0] = 0;
    if (!on || !continuous) return 0;
    int n = snprintf(out, size, ",\"pointX\":%d,\"pointY\":%d,\"phase\":%d,\"momentum\":%d",
                     point_x, point_y, phase, momentum);
    // snprintf returns the length it needed, so a result of size or more means the text was cut.
    // The buffer is emptied so that half a fragment cannot end up in a message.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        out[0] = 0;
        return -1;
    }
    return n;
}

// Only the first word counts: "  On\nrest" switches it on, while empty text gives an empty word
// and leaves it off.
bool mw_smooth_scroll_word(const char *text) {
    if (!text) return false;
    while (isspace(static_cast<unsigned char>(*text)))
        text++;
    char word[8];
    size_t n = 0;
    while (text[n] && !isspace(static_cast<unsigned char>(text[n]))) {
        if (n == 7) return false; // longer than any word that switches it on
        word[n] = text[n];
        n++;
    }
    word[n] = 0;
    for (const char *on : {"on", "1", "true", "yes"})
        if (strcasecmp(word, on) == 0) return true;
    return false;
}

bool mw_smooth_scroll_switch(const char *home, FILE *log) {
    char path[1024];
    if (mw_cfg_switch_file_path(home, "smoothScroll", "smooth-scroll", path, sizeof path) != 0)
        return false;
    char text[64];
    if (mw_support_read(path, text, sizeof text) < 0) return false;
    bool on = mw_smooth_scroll_word(text);
    if (on && log)
        fprintf(log, "[input] smooth scroll on: a trackpad's scroll goes to the Mac in pixels, "
                     "with its phases (support file smooth-scroll, read at start)\n");
    return on;
}

bool mw_nap_request_counts_as_use(bool session_streaming, bool fallback, bool request_pending) {
    if (!request_pending) return false;
    return session_streaming ? true : fallback;
}
