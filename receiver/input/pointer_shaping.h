// Shaping a pointer move before it goes to the Mac: a gain with fractional carries, a smoother
// that holds back sub-pixel jitter at low speed, and the virtual pointer that turns a push
// against the left or right screen edge into a switch to the previous or next receiver.
// Main thread (the tap keeps a gain of its own).
#pragma once

#include <cstdint>

struct mw_input_gain {
    double gain = 1;
    double carry_x = 0, carry_y = 0;
};

struct mw_pointer_smoother {
    double carry_x = 0, carry_y = 0;
    double last_length = 0;
    double speed = 0;   // smoothed, points a second
    double hold = 0;    // 0: the default 1
    double release = 0; // 0: the default (480 a second)
    uint64_t last_ns = 0;
    bool on = false;
};

struct mw_virtual_pointer {
    double x = 0, y = 0;
    int64_t ix = 0, iy = 0;
    double bx = 0, by = 0, bw = 0, bh = 0;
    bool valid = false;
    int last_edge = 0; // -1 left, +1 right, 0 none
};

// A positive gain clamped to 0.1-2; not positive (or not a number) gives the fallback.
double mw_input_gain_clamp(double gain, double fallback);
// The "input-gain" file's text: 0.1-2 when a number was read, else 1.
double mw_input_gain_parse(const char *text);
// Stores the gain (outside 0.1-2: 1); a change clears the carries.
void mw_input_gain_set(mw_input_gain *g, double gain);
// Whether either output is non-zero; a delta that is not finite writes nothing and gives false.
bool mw_input_gain_apply(mw_input_gain *g, double dx, double dy, double *out_x, double *out_y);

void mw_pointer_smooth_setup(mw_pointer_smoother *s, bool on, double hold, double release);
void mw_pointer_smooth_reset(mw_pointer_smoother *s);
// event_ns 0: no time. Whether either output is non-zero.
bool mw_pointer_smooth_step(mw_pointer_smoother *s, double *out_x, double *out_y,
                            uint64_t event_ns, double dx, double dy);

// -1 or +1 when a switch is due, else 0.
int mw_edge_switch_step(mw_virtual_pointer *v, bool allowed, double x, double y, double bx,
                        double by, double bw, double bh, double dx, double dy);
