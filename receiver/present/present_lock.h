// Phase lock: keeps the frames of a steady source on a steady refresh cadence (a 30 fps source
// on every second refresh), stepping by the content interval, jumping forward when a frame is
// late and taking one step less when it would wait longer than a refresh plus the hysteresis.
// Used only on the present queue; the ready path works on a copy.
#pragma once

#include <cstdint>

struct mw_present_lock {
    int32_t locked = 0;
    int64_t last_index = 0; // refresh index (from the grid base) of the last planned flip
    int32_t late_steps = 0;
    int32_t early_steps = 0;
    int32_t fallback = 0;     // a missed flip turned the lock off; cleared by an unlocked advance
    double hold_until_ms = 0; // end of the lock-hold after a forced late step
};

// The refresh index to aim at for a frame ready at index k.
int64_t mw_present_lock_advance(mw_present_lock *lock, int64_t k, int32_t steps, double slack_ms,
                                double period_ms, double hysteresis_ms);
int64_t mw_present_lock_advance_held(mw_present_lock *lock, int64_t k, int32_t steps,
                                     double slack_ms, double period_ms, double hysteresis_ms,
                                     double now_ms, double hold_ms);
void mw_present_lock_reset(mw_present_lock *lock);
// Falls back (and logs once) when the planned flip did not happen within the timeout.
bool mw_present_lock_check_flip(mw_present_lock *lock, double now_ms, double planned_flip_ms,
                                double timeout_ms);
bool mw_present_lock_missed(double now_ms, double planned_flip_ms, double last_real_flip_ms,
                            double period_ms, double timeout_ms);
bool mw_present_lock_in_burst_window(double t_ms, double burst_start_ms);
