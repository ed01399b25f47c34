/*
 * Turns the refresh at which a frame is ready into the refresh it should flip on, and decides when
 * a planned flip counts as missed. The first advance locks onto the given index, and later ones
 * step on from last_index. A missed flip unlocks and sets fallback, which the next advance clears
 * as it locks again. Nothing here synchronises, so a lock must stay with one thread at a time.
 */
#include "receiver/present/present_lock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

int64_t mw_present_lock_advance(mw_present_lock *lock, int64_t k, int32_t steps, double slack_ms,
                                double period_ms, double hysteresis_ms) {
    if (!lock) return k;
    if (!lock->locked) {
        lock->fallback = 0;
        lock->locked = 1;
        lock->last_index = k;
        return k;
    }
    const int64_t next = lock->last_index + std::max(steps, 1);
    // The earliest index allowed: after the last flip, so no refresh is used twice, and not before
    // the frame is ready.
    const int64_t floor = std::max(lock->last_index + 1, k);
    int64_t result;
    // With last_index 10 and steps 2, next is 12. A frame ready at 13 is late and goes to 13. One
    // ready at 11 with 20 ms of slack, a 16.7 ms period and 3 ms of hysteresis exceeds 19.7 and
    // goes to 11; with less slack it stays at 12.
    if (k > next) {
        ++lock->late_steps;
        result = floor;
    } else if (next > floor && slack_ms > period_ms + hysteresis_ms) {
        ++lock->early_steps;
        result = next - 1;
    } else {
        result = next;
    }
    lock->locked = 1;
    lock->last_index = result;
    return result;
}

int64_t mw_present_lock_advance_held(mw_present_lock *lock, int64_t k, int32_t steps,
                                     double slack_ms, double period_ms, double hysteresis_ms,
                                     double now_ms, double hold_ms) {
    if (!lock) return k;
    if (!(hold_ms > 0))
        return mw_present_lock_advance(lock, k, steps, slack_ms, period_ms, hysteresis_ms);
    // During the hold an early step needs one more period of slack, 36.4 ms instead of 19.7 in the
    // example above, so a late step is not undone straight away.
    const double h = now_ms < lock->hold_until_ms ? hysteresis_ms + period_ms : hysteresis_ms;
    const int32_t late_before = lock->late_steps;
    const int64_t r = mw_present_lock_advance(lock, k, steps, slack_ms, period_ms, h);
    // The counter shows whether the call took the late branch; locking for the first time does not
    // start a hold.
    if (lock->late_steps != late_before) lock->hold_until_ms = now_ms + hold_ms;
    return r;
}

void mw_present_lock_reset(mw_present_lock *lock) {
    if (!lock) return;
    // last_index and the step counters survive; the next advance overwrites last_index when it
    // locks.
    lock->locked = 0;
    lock->fallback = 0;
    lock->hold_until_ms = 0;
}

bool mw_present_lock_missed(double now_ms, double planned_flip_ms, double last_real_flip_ms,
                            double period_ms, double timeout_ms) {
    if (!std::isfinite(now_ms) || !std::isfinite(planned_flip_ms) ||
        !std::isfinite(last_real_flip_ms) || !std::isfinite(period_ms) ||
        !std::isfinite(timeout_ms))
        return false;
    // A real flip up to half a period early still counts as the planned one. For a plan at 1000
    // with a 16 ms period, a flip at 993 counts, while one at 990 is a miss once the timeout has
    // passed.
    return planned_flip_ms > 0 && timeout_ms > 0 && now_ms > planned_flip_ms + timeout_ms &&
           last_real_flip_ms < planned_flip_ms - std::max(period_ms, 0.0) / 2;
}

bool mw_present_lock_check_flip(mw_present_lock *lock, double now_ms, double planned_flip_ms,
                                double timeout_ms) {
    if (!lock || !(timeout_ms > 0) || !std::isfinite(now_ms) || !std::isfinite(planned_flip_ms))
        return false;
    if (!(now_ms > planned_flip_ms + timeout_ms) || !lock->locked || lock->fallback) return false;
    std::fprintf(stderr,
                 "[present-lock] warning: planned presentation did not flip within %.0f ms; "
                 "falling back to fast mode\n",
                 timeout_ms);
    mw_present_lock_reset(lock);
    // Set after the reset, which clears it. With the lock now off, further calls return early and
    // the warning is not repeated.
    lock->fallback = 1;
    return true;
}

bool mw_present_lock_in_burst_window(double t_ms, double burst_start_ms) {
    if (!std::isfinite(t_ms) || !std::isfinite(burst_start_ms)) return false;
    // A burst starting at 1000 covers 999.5 to 1150; a start of 0 or less means no burst.
    return burst_start_ms > 0 && t_ms - burst_start_ms <= 150.0 && t_ms >= burst_start_ms - 0.5;
}
