#include "receiver/present/present_times.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kAhead = 0.003;          // a target must be at least this far after now
constexpr double kHeldGuard = 0.0015;     // the held-at guard after the real flip
constexpr double kFreshLimit = 0.1;       // the park's phase must be this recent
constexpr double kAgreeTolerance = 0.001; // the real flip must lie this near the parked grid
constexpr double kPeriodTolerance = 1e-6;

bool pos(double x) {
    return std::isfinite(x) && x > 0;
}

// The first time of the grid (g, P) at or after t.
double grid_at_or_after(double g, double period, double t) {
    return g + std::ceil((t - g) / period) * period;
}

// r moved forward by whole periods to the first time not before `floor`.
double forward_to(double r, double period, double floor) {
    if (r >= floor) return r;
    return r + std::ceil((floor - r) / period) * period;
}

} // namespace

double mw_parked_flip_time(const mw_flip_park *park, double grid_base, double now, double period) {
    if (!pos(period) || !std::isfinite(grid_base)) return grid_base;
    const double offset = mw_flip_park_offset_now(park, now, period);
    return mw_refresh_grid_not_after(grid_base, offset, period, now, nullptr);
}

bool mw_held_at_point(const mw_flip_park *park, double grid_base, double now, double period,
                      double *grid, double *lead) {
    mw_flip_park_view v;
    if (!park || !pos(period) || !pos(grid_base) || !mw_flip_park_read(park, &v)) return false;
    const double c = v.target_phase;
    if (!(c > 0.5 && c < 1) || !(v.last_update > 0) || (c - 0.5) * period < 0.0035) return false;
    if (!(v.last_real_flip > 0) || v.last_real_flip > now + period ||
        now - v.last_real_flip > 0.25 || std::fabs(v.period_at_flip - period) > kPeriodTolerance)
        return false;
    const double offset = mw_flip_park_view_offset_now(&v, now, period);
    const double g = mw_refresh_grid_not_after(grid_base, offset, period, now, nullptr);
    if (!mw_flip_grid_agrees(c * period + g, v.last_real_flip, period, kAgreeTolerance, nullptr))
        return false;
    if (grid) *grid = g;
    if (lead) *lead = (1 - c) * period;
    return true;
}

mw_issue_times mw_present_issue_times(double now, double a, double b, double c, double grid,
                                      double period) {
    mw_issue_times out;
    double t = pos(a) && a > now ? a : 0;
    double r = pos(b) ? b : c;
    if (!(r > 0) && t > 0 && pos(grid) && pos(period)) r = grid_at_or_after(grid, period, t);
    if (std::isfinite(r) && r > 0 && pos(period) && r < now + kAhead) {
        const double moved = forward_to(r, period, now + kAhead);
        if (t > 0)
            t += moved - r;
        else
            t = moved - period / 2 > now ? moved - period / 2 : 0;
        out.present_at = t;
        out.target = moved;
        return out;
    }
    out.present_at = t;
    out.target = c;
    return out;
}

double mw_no_straddle_sleep(double n, double issue_start, double g, double lead, double period,
                            double gpu_average, double target) {
    if (!pos(period) || !std::isfinite(n) || !std::isfinite(g) || !std::isfinite(lead)) return 0;
    // The first parked real flip strictly after n: g + P - lead + k P.
    const double base = g + period - lead;
    double x = base + std::floor((n - base) / period + 1) * period;
    if (!(x > n)) x += period;
    const double y = gpu_average - (n - issue_start);
    if (!(y > 0 && y < 0.05)) return 0;
    if (!(x - n < y + 0.0005)) return 0;
    if (!(target - lead > x + period / 2)) return 0;
    // Under 6 ms, with a nanosecond's grace so a flip 5.7 ms away is not held for by rounding.
    const double s = x - n + 0.0003;
    return s > 0 && s < 0.006 - 1e-9 ? s : 0;
}

mw_issue_times mw_present_planned(double now, double target, double present_at, double period) {
    mw_issue_times out{present_at, target};
    if (!(target > 0) || !pos(period) || !(target < now + kAhead)) return out;
    const double moved = forward_to(target, period, now + kAhead);
    out.target = moved;
    out.present_at = present_at > 0 ? present_at + (moved - target) : moved - period / 2;
    return out;
}

double mw_present_at_held(const mw_flip_park *park, double t, double now, double grid_base,
                          double park_phase, double held_at, double period) {
    if (!pos(grid_base) || !pos(park_phase) || !pos(held_at) || !pos(period) || !park) return t;
    mw_flip_park_view v;
    if (!mw_flip_park_read(park, &v)) return t;
    if (!mw_flip_grid_fresh(v.last_update, now, std::max(t, now), kFreshLimit)) return t;
    if (std::fabs(v.period_at_flip - period) > kPeriodTolerance) return t;
    const double g = mw_refresh_grid_not_after(
        grid_base, mw_flip_park_view_offset_now(&v, now, period), period, now, nullptr);
    const double point = park_phase * period + g;
    if (!mw_flip_grid_agrees(point, v.last_real_flip, period, kAgreeTolerance, nullptr)) return t;
    return mw_held_at_after_real_flip(t, point, period, held_at, kHeldGuard);
}
