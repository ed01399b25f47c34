// The pointer smoother: the hardware cursor drawn a few milliseconds in the past, interpolated
// between the Mac's reports, and the switch that decides its smoothing (0, 4 or 8 ms). The
// caller holds the presenter's cursor lock.
#pragma once

struct mw_cursor_smoother_point {
    double t, x, y; // wall-clock ms, Mac pixels
};

struct mw_cursor_smoother {
    mw_cursor_smoother_point ring[8] = {};
    int count = 0; // at most 8
    int next = 0;  // the slot the next sample goes to
    int ms = 0;    // the smoothing: 0, 4 or 8
};

// Empties it completely (the smoothing too).
void mw_cursor_smoother_clear(mw_cursor_smoother *s);
// Empties the samples and sets the smoothing.
void mw_cursor_smoother_reset(mw_cursor_smoother *s, int ms);
// The smoothing in force: 0 with pace off; else the override when it is 0, 4 or 8; else the
// session's when it is 4 or 8; else 0. When that differs from the smoother's, the smoother is
// emptied and set to it, and the answer is 1.
int mw_cursor_smoother_set(mw_cursor_smoother *s, int override_ms, int pace_on, int session_ms);
// Adds a report: refused (0) when a value is not finite. The same time as the newest replaces
// its position; an older time starts the smoother again from this sample.
int mw_cursor_smoother_add(mw_cursor_smoother *s, double t, double x, double y);
// The position to draw at now (limit: one refresh period): the newest sample, or with two or
// more samples and smoothing on, the position min(smoothing, limit) ms in the past. 1 with a
// position, 0 without samples.
int mw_cursor_smoother_sample(const mw_cursor_smoother *s, double *x, double *y, double now,
                              double limit);

// The value when it is 4 or 8, else 0.
int mw_cursor_smoothing_ms(int value);
// Pace on and the smoothing 4 or 8.
int mw_cursor_smoothing_applies(int pace_on, int ms);
// The "cursor-pace" support file's text: a single 0, 4 or 8 with optional blanks around it; -1
// for anything else (no override).
int mw_cursor_parse_smoothing(const char *text);
