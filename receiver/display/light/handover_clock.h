// The hand-over clock: the timing of the hand-over rise. The rise holds at 0.6 s until the
// Mac's first picture is on screen and then continues from there; the picture fades in over
// the last of the rise. Times are milliseconds of the receiver's clock; a time that is not a
// number counts as 0.
#pragma once

struct mw_handover_clock {
    double start;      // ms
    double picture_at; // ms, when has_picture
    int has_picture;
};

// Starts at start_ms with no picture.
void mw_handover_clock_init(mw_handover_clock *clock, double start_ms);
// The rise's scene time in seconds at t_ms.
double mw_handover_clock_elapsed(const mw_handover_clock *clock, double t_ms);
// 0..1 at t_ms: how far the cover has faded.
double mw_handover_clock_fade(const mw_handover_clock *clock, double t_ms);
