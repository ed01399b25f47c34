/*
 * Turns raw pointer deltas into shaped ones and detects pushes against the side edges. Gain and
 * smoother both keep a remainder per axis in their caller's struct, so motion withheld from one
 * event can come out with a later one. The edge step keeps its own position, which moves by deltas
 * while the bounds stay the same. All three rely on state from earlier calls, so events must
 * arrive in order.
 */
#include "receiver/input/pointer_shaping.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>

namespace {

constexpr double kMinGain = 0.1, kMaxGain = 2;
constexpr double kEdge = 2;

bool opposite(double a, double b) {
    return (a < 0 && b > 0) || (a > 0 && b < 0);
}

double round12(double v) {
    return std::round(v * 1e12) / 1e12;
}

} // namespace

double mw_input_gain_clamp(double gain, double fallback) {
    // Written as a negated comparison so that NaN also takes the fallback.
    if (!(gain > 0) || !std::isfinite(gain)) return fallback;
    return std::clamp(gain, kMinGain, kMaxGain);
}

double mw_input_gain_parse(const char *text) {
    if (!text) return 1;
    char *end = nullptr;
    double v = strtod(text, &end);
    if (end == text || !std::isfinite(v)) return 1;
    return mw_input_gain_clamp(v, 1);
}

void mw_input_gain_set(mw_input_gain *g, double gain) {
    if (!g) return;
    // Out of range means 1 here, not the nearest limit: 3 becomes 1, while the clamp above would
    // give 2.
    if (!(gain >= kMinGain && gain <= kMaxGain)) gain = 1;
    if (gain == g->gain) return;
    g->gain = gain;
    g->carry_x = g->carry_y = 0;
}

bool mw_input_gain_apply(mw_input_gain *g, double dx, double dy, double *out_x, double *out_y) {
    if (!g || !std::isfinite(dx) || !std::isfinite(dy)) return false;
    // A gain of 1 passes fractions through unchanged and leaves the carries alone.
    if (g->gain == 1 || !(g->gain > 0)) {
        *out_x = dx;
        *out_y = dy;
        return dx != 0 || dy != 0;
    }
    auto axis = [&](double d, double &carry) {
        // A remainder from the old direction would eat into the first move after a reversal.
        if (opposite(d, carry)) carry = 0;
        // With gain 0.5, a delta of 1 gives 0 and carries 0.5; the next delta of 1 gives 1 and
        // carries 0.
        double v = d * g->gain + carry;
        double out = std::trunc(v);
        carry = v - out;
        return out;
    };
    *out_x = axis(dx, g->carry_x);
    *out_y = axis(dy, g->carry_y);
    return *out_x != 0 || *out_y != 0;
}

void mw_pointer_smooth_setup(mw_pointer_smoother *s, bool on, double hold, double release) {
    if (!s) return;
    *s = mw_pointer_smoother{};
    s->on = on;
    s->hold = hold > 0 && std::isfinite(hold) ? hold : 0;
    s->release = release > 0 && std::isfinite(release) ? release : 0;
}

// Clears the motion state only; the switch and both tuning values stay.
void mw_pointer_smooth_reset(mw_pointer_smoother *s) {
    if (!s) return;
    s->carry_x = s->carry_y = 0;
    s->last_length = 0;
    s->speed = 0;
    s->last_ns = 0;
}

bool mw_pointer_smooth_step(mw_pointer_smoother *s, double *out_x, double *out_y,
                            uint64_t event_ns, double dx, double dy) {
    if (!s || !s->on) {
        *out_x = dx;
        *out_y = dy;
        return dx != 0 || dy != 0;
    }
    double length = std::hypot(dx, dy);
    double sample;
    // Without two timestamps the event is taken as one of 60 a second; a timestamp that has not
    // advanced gives speed 0 instead of dividing by zero.
    if (event_ns && s->last_ns)
        sample = s->last_ns < event_ns ? length / (static_cast<double>(event_ns - s->last_ns) / 1e9)
                                       : 0;
    else
        sample = length * 60;
    if (event_ns) s->last_ns = event_ns;
    s->last_length = length;
    // The estimate rises by half the difference but falls by a quarter, so holding back ends
    // quickly when a fast move begins.
    s->speed += (sample - s->speed) * (sample > s->speed ? 0.5 : 0.25);
    double release = s->release > 0 ? s->release * 60 : 480;
    double hold = s->hold > 0 ? s->hold : 1;
    // The limit shrinks as speed grows: with the defaults it is 1 at rest, 0.5 at 240 points a
    // second and 0 from 480.
    double limit = hold * (1 - std::clamp(s->speed / release, 0.0, 1.0));
    auto axis = [&](double d, double &carry) {
        if (opposite(d, carry)) carry = 0;
        return d + carry;
    };
    double vx = axis(dx, s->carry_x), vy = axis(dy, s->carry_y);
    if (limit <= 0) {
        // At full speed the remainder is already in vx and vy; keeping it would send it twice.
        s->carry_x = s->carry_y = 0;
        *out_x = vx;
        *out_y = vy;
    } else {
        auto hold_back = [&](double v, double &carry) {
            // With limit 1, a first 0.6 is held entirely; a second makes 1.2, of which 0.2 goes
            // out and 1 stays.
            if (std::fabs(v) > limit) {
                carry = std::copysign(limit, v);
                return v - carry;
            }
            carry = v;
            return 0.0;
        };
        *out_x = hold_back(vx, s->carry_x);
        *out_y = hold_back(vy, s->carry_y);
    }
    return *out_x != 0 || *out_y != 0;
}

int mw_edge_switch_step(mw_virtual_pointer *v, bool allowed, double x, double y, double bx,
                        double by, double bw, double bh, double dx, double dy) {
    if (!v) return 0;
    for (double f : {x, y, bx, by, bw, dx, dy})
        if (!std::isfinite(f)) return 0;
    // At a width of 4 or less the two edge zones leave no interior in which last_edge could be
    // cleared.
    if (bw <= 4 || !(bh > 0) || !std::isfinite(bh)) return 0;
    double nx, ny;
    // While the bounds match, x and y are ignored and the stored position moves on; changed bounds
    // start again from the real position.
    if (v->valid && v->bx == bx && v->by == by && v->bw == bw && v->bh == bh) {
        nx = v->x + dx;
        ny = v->y + dy;
    } else {
        v->bx = bx, v->by = by, v->bw = bw, v->bh = bh;
        v->valid = true;
        nx = std::clamp(x, bx, bx + bw) + dx;
        ny = std::clamp(y, by, by + bh) + dy;
    }
    // Rounding to 12 decimals keeps small binary errors from building up over many additions.
    v->x = round12(std::clamp(nx, bx, bx + bw));
    v->y = round12(std::clamp(ny, by, by + bh));
    v->ix = static_cast<int64_t>(std::floor(v->x));
    v->iy = static_cast<int64_t>(std::floor(v->y));
    double left = bx, right = bx + bw;
    // Leaving both edge zones rearms the switch, so a continued push fires once. With bounds 0 to
    // 1440, the right edge fires from 1438.
    if (v->x > left + kEdge && v->x < right - kEdge) v->last_edge = 0;
    int candidate = dx < 0 && v->x <= left + kEdge ? -1 : dx > 0 && v->x >= right - kEdge ? 1 : 0;
    // A push that is not allowed leaves last_edge alone, so it can still fire once switching is
    // allowed.
    if (!allowed || candidate == 0 || candidate == v->last_edge) return 0;
    v->last_edge = candidate;
    return candidate;
}
