/*
 * Keeps a pointer position in Mac pixels that local moves advance at once, while Mac reports
 * arriving soon afterwards are treated as echoes. A move notes its time, reports inside the echo
 * window are held back, and a later settle adopts the last report and says whether the view must
 * correct its pointer. The other functions keep no changing state: they give relight values and
 * decide whether a copy made ahead may be used.
 */
#include "receiver/present/present_helpers.h"

#include <algorithm>
#include <cmath>

namespace {

// Seconds after local activity during which a Mac report counts as an echo.
constexpr double kEchoWindow = 0.15;

bool known_sizes(const mw_local_pointer *p, double vw, double vh) {
    return p->mac_w > 0 && p->mac_h > 0 && vw > 0 && vh > 0 && std::isfinite(vw) &&
           std::isfinite(vh);
}

} // namespace

void mw_local_pointer_switch(mw_local_pointer *p, bool on) {
    if (!p) return;
    if (!on) {
        p->on = 0;
        p->disabled = 0;
        p->echo_held = 0;
        p->echo_after_move = 0;
        p->moved = 0;
        p->has_position = 0;
    } else if (!p->disabled) {
        p->on = 1;
    }
}

void mw_local_pointer_forget(mw_local_pointer *p) {
    if (!p) return;
    p->echo_held = 0;
    p->echo_after_move = 0;
    p->moved = 0;
    p->has_position = 0;
}

// Scales a view movement to Mac pixels and returns the new position in view units. With a Mac
// width of 2000 and a view width of 1000, x = 100 and dx = 5 give x = 110 and an output of 55.
// With show off the position still advances, but nothing is returned and moved is cleared.
bool mw_local_pointer_apply_move(mw_local_pointer *p, bool show, double *out_x, double *out_y,
                                 double dx, double dy, double vw, double vh, double now) {
    if (!p || !std::isfinite(dx) || !std::isfinite(dy) || !p->on || (dx == 0 && dy == 0))
        return false;
    // Noted before the position check, so even a move that cannot be applied opens the echo
    // window.
    if (std::isfinite(now)) p->last_local_activity = std::max(p->last_local_activity, now);
    if (!p->has_position || !known_sizes(p, vw, vh)) {
        p->moved = 0;
        return false;
    }
    const double sx = p->mac_w / vw, sy = p->mac_h / vh;
    p->x = std::clamp(p->x + dx * sx, 0.0, double(p->mac_w - 1));
    p->y = std::clamp(p->y + dy * sy, 0.0, double(p->mac_h - 1));
    p->moved = show ? 1 : 0;
    if (!show) return false;
    ++p->moves;
    if (out_x) *out_x = p->x / sx;
    if (out_y) *out_y = p->y / sy;
    return true;
}

void mw_local_pointer_note_activity(mw_local_pointer *p, double now) {
    if (p && p->on && std::isfinite(now) && now > p->last_local_activity)
        p->last_local_activity = now;
}

// Returns false when the report is held back, which needs a shown move on a known position. The
// report is stored in every case, because settle later adopts it. A changed size drops the local
// position, whose pixels belonged to the old size.
bool mw_local_pointer_take_mac(mw_local_pointer *p, int32_t x, int32_t y, int32_t w, int32_t h,
                               double now) {
    if (!p) return true;
    if (w != p->mac_w || h != p->mac_h) p->has_position = 0;
    p->mac_x = x;
    p->mac_y = y;
    p->mac_w = w;
    p->mac_h = h;
    p->mac_seen = 1;
    if (!p->on) return true;
    const double a = p->last_local_activity;
    if (a > 0 && a <= now && now - a < kEchoWindow) {
        p->echo_held = 1;
        if (p->has_position && p->moved) {
            p->echo_after_move = 1;
            ++p->echoes_held;
            return false;
        }
        return true;
    }
    p->x = x;
    p->y = y;
    p->has_position = 1;
    p->echo_held = 0;
    p->moved = 0;
    return true;
}

bool mw_local_pointer_settle(mw_local_pointer *p, double *out_x, double *out_y, double vw,
                             double vh, double now) {
    if (!p || !p->on || !p->echo_held || !p->mac_seen) return false;
    if (p->last_local_activity > 0 && now - p->last_local_activity < kEchoWindow) return false;
    // The distance must be taken before the local position is overwritten with the Mac's.
    const double d = std::hypot(p->x - p->mac_x, p->y - p->mac_y);
    const bool after_move = p->echo_after_move != 0;
    p->x = p->mac_x;
    p->y = p->mac_y;
    p->has_position = 1;
    p->echo_held = 0;
    p->echo_after_move = 0;
    p->moved = 0;
    if (!after_move) return false;
    ++p->settles;
    if (d >= 4) ++p->big_settles;
    p->largest_settle = std::max(p->largest_settle, d);
    if (d >= 16) {
        // Three settles in a row of 16 pixels or more turn the filter off until it is switched off
        // and on again; a nearer settle after a move restarts the count.
        if (++p->far_settles >= 3) {
            p->on = 0;
            p->disabled = 1;
            p->far_settles = 0;
            return false;
        }
    } else {
        p->far_settles = 0;
    }
    if (d >= 1 && known_sizes(p, vw, vh)) {
        if (out_x) *out_x = vw * p->mac_x / p->mac_w;
        if (out_y) *out_y = vh * p->mac_y / p->mac_h;
        return true;
    }
    return false;
}

double mw_relight_duration(bool sunset, bool short_one) {
    if (short_one) return 0.2;
    return sunset ? 4.9 : 4.6;
}

const mw_srgb *mw_relight_backdrop_colour(bool moon, bool dim) {
    (void)dim; // callers always ask for the dim variant
    static const mw_srgb kMoon{14 / 255.0, 11 / 255.0, 8 / 255.0, 1};
    static const mw_srgb kSun{20 / 255.0, 16 / 255.0, 12 / 255.0, 1};
    return moon ? &kMoon : &kSun;
}

bool mw_copy_ahead_allowed(bool fast_without_dejitter, int32_t pending_depth, bool gpu_gate,
                           bool planned_without_lock, bool two_queue, int32_t one, bool render_path,
                           uint32_t drawables) {
    (void)one;
    return fast_without_dejitter && pending_depth == 1 && !gpu_gate && !planned_without_lock &&
           two_queue && !render_path && drawables > 2;
}

int mw_copy_ahead_match(const mw_copy_ahead_record *a, uint64_t band_generation,
                        const void *drawable, int32_t x, int32_t y, uint32_t format,
                        uint64_t frame_identity, uint64_t *out_identity) {
    (void)band_generation;
    if (!a || !a->on || a->x != x || a->y != y || a->format != format) return 0;
    // The place and format fit, but the copy is for another drawable, has no identity or is newer
    // than the frame. For frame 7, a record of 8 is stale and one of 7 or lower is usable.
    if (a->drawable != drawable || a->identity == 0 || a->identity > frame_identity) return 1;
    if (out_identity) *out_identity = a->identity;
    return 2;
}

bool mw_copy_ahead_below_threshold(bool mode_on, double f, double t) {
    // f = 0 counts (below any positive threshold); infinities and NaN never do.
    if (!mode_on || !std::isfinite(f) || !std::isfinite(t) || f < 0 || t < 0) return false;
    // f is a fraction and t a percentage: 0.04 passes a threshold of 5, 0.05 does not, and a
    // threshold of 0 passes nothing.
    return f <= 1 && t <= 100 && f < t / 100;
}

int mw_tri_state(int value, int default_value) {
    if (value == -1) return default_value;
    return value != 0 ? 1 : 0;
}
