// The drag-sync predictor: while a button is held, the hardware cursor is placed where the Mac's
// pointer was when the presented frame was captured, so a dragged window and the cursor move
// together; after the release the cursor slides to the Mac's position over six pacer ticks.
// Times are local microseconds (the sender's event time plus the clock offset). The caller
// holds the presenter's cursor lock.
#pragma once

#include <cstdint>

constexpr int MW_CURSOR_PREDICTOR_SAMPLES = 128;

struct mw_cursor_predictor_stats {
    uint32_t with_target = 0; // presents that placed the cursor
    double lead_mean_ms = 0, lead_max_ms = 0;
    uint32_t without_target = 0; // presents that asked while nothing was held
    uint32_t releases = 0;
    double error_mean_px = 0, error_max_px = 0; // predicted place against the Mac's at release
    double step_max_px = 0;                     // largest move between pacer ticks while held
};

struct mw_cursor_predictor_point {
    int64_t t;
    double x, y;
};

struct mw_cursor_predictor {
    mw_cursor_predictor_point samples[MW_CURSOR_PREDICTOR_SAMPLES] = {};
    int first = 0, count = 0; // a ring
    bool enabled = false;
    bool offset_valid = false;
    int64_t offset_us = 0;
    bool active = false;
    uint8_t buttons = 0;
    int release_countdown = 0;
    double release_dx = 0, release_dy = 0;
    double out_x = 0, out_y = 0;
    bool have_output = false;
    double last_x = 0, last_y = 0;
    bool have_last = false;
    bool target_set = false;
    int64_t target_us = 0;
    double last_presented = 0;
    double tick_x = 0, tick_y = 0;
    bool have_tick = false;
    mw_cursor_predictor_stats stats;
    double lead_sum_ms = 0, error_sum_px = 0;
};

// Empties it completely.
void mw_cursor_predictor_clear(mw_cursor_predictor *p);
// Switching clears all but the clock offset; the same value again does nothing.
void mw_cursor_predictor_enable(mw_cursor_predictor *p, bool on);
// A clock offset (ms; valid or not): a move of up to 50 ms shifts the held times, a larger one
// or a change of validity clears the samples (it stays enabled).
void mw_cursor_predictor_rebase(mw_cursor_predictor *p, bool valid, double offset_ms);
// A report: kind 3 carries the event time and buttons. 1 when it was taken; anything else
// empties the samples and the release (the cursor then follows the reports).
int mw_cursor_predictor_add(mw_cursor_predictor *p, int kind, uint64_t event_us, uint8_t buttons,
                            double x, double y);
// 1 when the presents and the pacer drive the cursor.
int mw_cursor_predictor_ready(const mw_cursor_predictor *p);
// At a present of a frame captured at capture_ns (the sender's clock): 1 with the place.
int mw_cursor_predictor_at_present(mw_cursor_predictor *p, uint64_t capture_ns, double *x,
                                   double *y, double presented);
// At a pacer tick: 1 with the place.
int mw_cursor_predictor_tick(mw_cursor_predictor *p, double *x, double *y);
// The statistics since the last take, then cleared.
void mw_cursor_predictor_take_stats(mw_cursor_predictor *p, mw_cursor_predictor_stats *out);
// The position at a local time (see the rules in the source); false without samples.
bool mw_cursor_predictor_position_at(const mw_cursor_predictor *p, int64_t t, double *x, double *y);
