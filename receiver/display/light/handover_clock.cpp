/*
 * Works out the rise's scene time and a fade level from two stored times, its start and the
 * picture's arrival, changing nothing, so callers may ask for times in any order.
 */
#include "receiver/display/light/handover_clock.h"

#include "receiver/display/light/relight_model.h"

#include <algorithm>
#include <cmath>

namespace {

// The rise holds here until the picture comes.
constexpr double kHoldMs = 600.0;
constexpr double kFadeFromMs = 4600.0;
constexpr double kFadeToMs = 5000.0;
constexpr double kPictureFadeMs = 200.0;

double ms(double t) {
    return std::isnan(t) ? 0.0 : t;
}

} // namespace

void mw_handover_clock_init(mw_handover_clock *clock, double start_ms) {
    clock->start = ms(start_ms);
    clock->picture_at = 0.0;
    clock->has_picture = 0;
}

double mw_handover_clock_elapsed(const mw_handover_clock *clock, double t_ms) {
    const double t = ms(t_ms), start = ms(clock->start), picture = ms(clock->picture_at);
    const double e = t - start > 0.0 ? t - start : 0.0;
    // With start 1000 and the picture at 3000, the wait past the hold is 1400 ms; at 3000 that
    // leaves 600 ms, so the scene time goes on without a jump.
    if (clock->has_picture && t >= picture)
        return (e - std::max(0.0, picture - start - kHoldMs)) / 1000.0;
    return std::min(e, kHoldMs) / 1000.0;
}

double mw_handover_clock_fade(const mw_handover_clock *clock, double t_ms) {
    const double t = ms(t_ms), start = ms(clock->start), picture = ms(clock->picture_at);
    const bool picture_came = clock->has_picture && picture <= t;
    // The level freezes at the picture's arrival and then falls from there to 0 within 200 ms.
    const double at = picture_came ? picture : t;
    const double f = mw_rl_ease_between(mw_rl_in_out, at, start + kFadeFromMs, start + kFadeToMs);
    if (picture_came)
        return f * (1.0 - mw_rl_ease_between(mw_rl_in_out, t, picture, picture + kPictureFadeMs));
    return f;
}
