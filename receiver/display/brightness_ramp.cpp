/*
 * Eases a brightness level towards a target along an exponential curve, driven by the times the
 * caller passes in. A target starts or redirects the ramp, steps carry it on, and a result of 1
 * means there is a new level to apply. A negative current level stands for one not yet known.
 */
#include "receiver/display/brightness_ramp.h"

#include <cmath>

namespace {

constexpr double kTimeConstant = 0.12;
constexpr double kMinStep = 1.0 / 60.0;
constexpr double kDone = 0.001;
// A step due now is not lost to rounding in the caller's clock arithmetic.
constexpr double kSlack = 1e-9;

double clamp01(double v) {
    return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
}

int advance(mw_brightness_ramp *ramp, double *out, double now) {
    double dt = now - ramp->time;
    // Too early: the time is left alone, so the wait adds up. A step of 1/60 covers about 13% of
    // the distance, 0.2 to 0.278 on the way to 0.8.
    if (dt < kMinStep - kSlack) return 0;
    double level =
        ramp->current + (ramp->target - ramp->current) * (1.0 - std::exp(-dt / kTimeConstant));
    // The curve never quite arrives, so the last 0.001 is jumped.
    if (std::fabs(ramp->target - level) <= kDone) {
        level = ramp->target;
        ramp->running = false;
    }
    ramp->current = level;
    ramp->time = now;
    if (out) *out = level;
    return 1;
}

} // namespace

void mw_brightness_ramp_reset(mw_brightness_ramp *ramp) {
    *ramp = mw_brightness_ramp{};
}

void mw_brightness_ramp_set(mw_brightness_ramp *ramp, double level, double time) {
    if (std::isnan(level)) return;
    ramp->current = ramp->target = clamp01(level);
    ramp->time = time;
    ramp->running = false;
}

int mw_brightness_ramp_to(mw_brightness_ramp *ramp, double *out, double target, double start,
                          double now) {
    if (std::isnan(target)) return 0;
    double wanted = clamp01(target);
    // A start given during a running ramp is ignored, which avoids a jump.
    if (ramp->current < 0 || (start >= 0 && !ramp->running)) {
        if (start < 0) {
            ramp->current = ramp->target = wanted;
            ramp->time = now;
            ramp->running = false;
            if (out) *out = wanted;
            return 1;
        }
        ramp->current = start < 1.0 ? start : 1.0;
        ramp->time = now;
    }
    ramp->target = wanted;
    if (std::fabs(ramp->target - ramp->current) <= kDone) {
        ramp->running = false;
        return 0;
    }
    // A fresh ramp has no elapsed time yet, so this call returns 0.
    if (!ramp->running) {
        ramp->time = now;
        ramp->running = true;
    }
    return advance(ramp, out, now);
}

int mw_brightness_ramp_step(mw_brightness_ramp *ramp, double *out, double now) {
    if (!ramp->running) return 0;
    return advance(ramp, out, now);
}

int mw_brightness_ramp_due(const mw_brightness_ramp *ramp, double level, double now,
                           double threshold, double min_age) {
    if (ramp->running || level < 0 || ramp->current < 0 || now - ramp->time < min_age) return 0;
    return std::fabs(level - ramp->current) > threshold ? 1 : 0;
}
