// Flip park: a phase-locked estimate of where the panel's real flips land on the display link's
// refresh grid, so planning can aim at the real flip grid. Also the small grid helpers several
// planners share and the parsers of the park's switch values.
//
// Only the presented handler writes the park (mw_flip_park_publish_flip); lock-free readers
// copy it with mw_flip_park_read, which follows the sequence word.
#pragma once

#include <atomic>
#include <cstdint>

struct mw_flip_park {
    // Each field is published under the sequence word: release stores by the one writer,
    // acquire loads by readers that retry while the word is odd or changed.
    std::atomic<double> target_phase{0}; // in (0, 1); 0 = park off
    std::atomic<double> offset{0};       // s: grid offset to the real flips at the last update
    std::atomic<double> rate{0};         // s/s: drift of the offset, within +-0.002
    std::atomic<double> last_update{0};  // s: time of the last real flip taken in
    std::atomic<double> rate_sample_time{0};
    std::atomic<double> rate_sample_offset{0};
    std::atomic<int32_t> flips{0};
    std::atomic<int32_t> rate_samples{0};
    std::atomic<int32_t> outliers{0};
    std::atomic<int32_t> reacquires{0};
    std::atomic<double> last_real_flip{0};
    std::atomic<double> period_at_flip{0};
    std::atomic<uint32_t> sequence{0}; // even when stable, odd while the writer works
};

// A plain copy of the park's fields.
struct mw_flip_park_view {
    double target_phase = 0, offset = 0, rate = 0, last_update = 0;
    double rate_sample_time = 0, rate_sample_offset = 0;
    int32_t flips = 0, rate_samples = 0, outliers = 0, reacquires = 0;
    double last_real_flip = 0, period_at_flip = 0;
};

void mw_flip_park_init(mw_flip_park *park, double target_phase);
bool mw_flip_park_on(const mw_flip_park *park);
// Takes in a real flip at f (grid base B, period T). The writer only.
void mw_flip_park_take_flip(mw_flip_park *park, double f, double grid_base, double period);
// The presented handler's update: the flip taken in, with the last real flip and its period,
// all under the sequence word.
void mw_flip_park_publish_flip(mw_flip_park *park, double f, double grid_base, double period);
// A consistent copy: false when 32 tries saw the writer at work (treat the park as unusable).
bool mw_flip_park_read(const mw_flip_park *park, mw_flip_park_view *out);
// The carried offset at t, wrapped to [-T/2, T/2); 0 unless the park is on with flips.
double mw_flip_park_offset_now(const mw_flip_park *park, double t, double period);
double mw_flip_park_view_offset_now(const mw_flip_park_view *park, double t, double period);
// Phase of t in [0, 1) on the parked grid and the refresh index.
double mw_flip_park_phase(const mw_flip_park *park, double t, double grid_base, double period,
                          int64_t *index);

// base + offset moved back by whole periods until it is not after t; *moved gets the amount.
double mw_refresh_grid_not_after(double grid_base, double offset, double period, double t,
                                 double *moved);
bool mw_within_half_period(bool check, double first_target, double second_target, double period);
bool mw_flip_grid_fresh(double park_last_update, double now, double planned, double limit);
bool mw_flip_grid_agrees(double point, double t, double period, double tolerance, int64_t *nearest);
double mw_held_at_after_real_flip(double present_time, double real_flip_point, double period,
                                  double held_offset, double guard);

// Switch values.
double mw_flip_park_parse(const char *text);
double mw_held_at_parse(const char *text);
bool mw_replace_rule_is_later_vblank(const char *text);
