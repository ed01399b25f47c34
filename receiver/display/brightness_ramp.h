// The brightness ramp: the panel follows a wanted level exponentially (time constant 0.12 s) in
// steps no closer than 1/60 s, and stops within 0.001 of it. Pure arithmetic on the record; the
// caller sets the panel to each level produced. Levels are 0..1, times in seconds.
#pragma once

struct mw_brightness_ramp {
    double current = -1; // -1: unknown
    double target = -1;
    double time = 0; // of the last step
    bool running = false;
};

// Current and target unknown, time 0, not running.
void mw_brightness_ramp_reset(mw_brightness_ramp *ramp);
// Current = target = level clamped to 0..1 at time, not running. A level that is not a number
// leaves the ramp as it is.
void mw_brightness_ramp_set(mw_brightness_ramp *ramp, double level, double time);
// Moves towards target (clamped to 0..1). start (0 or more) is where the panel stands when the
// ramp is idle; below 0 means "from where the ramp is", and with nothing known it jumps. 1 when
// a new level was written to out; a target that is not a number produces nothing.
int mw_brightness_ramp_to(mw_brightness_ramp *ramp, double *out, double target, double start,
                          double now);
// One step of a running ramp: 1 when a new level was written to out.
int mw_brightness_ramp_step(mw_brightness_ramp *ramp, double *out, double now);
// 1 when an idle ramp that has rested at least min_age seconds sees the panel at level more
// than threshold away from it (someone else moved the panel).
int mw_brightness_ramp_due(const mw_brightness_ramp *ramp, double level, double now,
                           double threshold, double min_age);
