// The time rules of the present issue as pure functions: the present-at time and target of an
// issue, the no-straddle hold, the planned present time, and the held-at placement after the
// parked real flip. Times are media-clock seconds; a grid is (base, period).
#pragma once

#include "receiver/present/flip_park.h"

// The parked refresh-grid time not after now: the grid base moved by the park's offset now
// (without a park, or a park with no flips, the grid base itself), moved back by whole periods.
double mw_parked_flip_time(const mw_flip_park *park, double grid_base, double now, double period);
// Whether the park gives a usable real-flip point at now: *grid gets the parked grid time not
// after now and *lead the park's lead (1 - phase) x period.
bool mw_held_at_point(const mw_flip_park *park, double grid_base, double now, double period,
                      double *grid, double *lead);

struct mw_issue_times {
    double present_at = 0; // T: 0 for an immediate present
    double target = 0;
};
// The present-at time and target of an issue at `now` from the present-at time A and the targets
// B and C; `grid` is the grid time to step from (the parked grid time when the park has a phase,
// else the grid base) and `period` the refresh period.
mw_issue_times mw_present_issue_times(double now, double a, double b, double c, double grid,
                                      double period);

// The no-straddle hold at n for an issue started at `issue_start`: the seconds to sleep before
// the commit, 0 for none. g and lead are the held-at point, gpu_average the issue-to-GPU-end
// average.
double mw_no_straddle_sleep(double n, double issue_start, double g, double lead, double period,
                            double gpu_average, double target);

// The planned present time of a target at now, and the present-at time moved with it.
mw_issue_times mw_present_planned(double now, double target, double present_at, double period);

// The present-at time T, re-placed after the parked real flip when the park is current; the
// issue passes its grid base, the park's target phase, the held-at lead and the period.
double mw_present_at_held(const mw_flip_park *park, double present_at, double now, double grid_base,
                          double park_phase, double held_at, double period);
