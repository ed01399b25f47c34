/*
 * Keeps a short history of pointer reports and looks up where the pointer was at the capture time
 * of the frame last presented. Reports enter through add, which moves their times onto the local
 * clock; at_present sets the target time from the capture time with the same offset, and tick
 * reads the history at that target again. While a button is down both return the looked-up place.
 * After the release only tick moves the cursor, fading out the distance between the drawn place
 * and the reported one. Nothing is driven until the predictor is enabled, has a valid offset and
 * has seen a present.
 */
#include "receiver/present/cursor_predictor.h"

#include <cmath>

namespace {

constexpr int64_t kRebaseLimitUs = 50000; // a larger clock jump makes old samples worthless
constexpr int64_t kGapUs = 50000;         // samples further apart are not interpolated
constexpr int kReleaseTicks = 6;
constexpr double kReleaseJumpPx = 200;

// Index 0 is the oldest sample and count - 1 the newest. Index count is the free slot after them,
// which add writes to once it has made room.
mw_cursor_predictor_point &sample(mw_cursor_predictor *p, int i) {
    return p->samples[(p->first + i) % MW_CURSOR_PREDICTOR_SAMPLES];
}
const mw_cursor_predictor_point &sample(const mw_cursor_predictor *p, int i) {
    return p->samples[(p->first + i) % MW_CURSOR_PREDICTOR_SAMPLES];
}

void clear_samples(mw_cursor_predictor *p) {
    p->first = p->count = 0;
    p->release_countdown = 0;
    p->release_dx = p->release_dy = 0;
}

// Everything but the enabled switch and the clock offset.
void clear_keeping(mw_cursor_predictor *p) {
    // The buttons, the target, the last present time and the statistics are dropped too, so
    // driving starts again only after a new report and a new present.
    bool enabled = p->enabled, valid = p->offset_valid;
    int64_t offset = p->offset_us;
    *p = mw_cursor_predictor{};
    p->enabled = enabled;
    p->offset_valid = valid;
    p->offset_us = offset;
}

bool held_or_releasing(const mw_cursor_predictor *p) {
    return p->buttons != 0 || p->release_countdown > 0;
}

} // namespace

void mw_cursor_predictor_clear(mw_cursor_predictor *p) {
    *p = mw_cursor_predictor{};
}

void mw_cursor_predictor_enable(mw_cursor_predictor *p, bool on) {
    if (p->enabled == on) return;
    clear_keeping(p);
    p->enabled = on;
}

void mw_cursor_predictor_rebase(mw_cursor_predictor *p, bool valid, double offset_ms) {
    int64_t offset = std::isfinite(offset_ms) ? std::llround(offset_ms * 1000.0) : 0;
    if (!std::isfinite(offset_ms)) valid = false;
    if (valid && p->offset_valid) {
        int64_t delta = offset - p->offset_us;
        // Held samples and the target move with the offset so that they stay comparable with later
        // reports. An offset going from 10 ms to 12 ms adds 2000 to each held time; one going to
        // 70 ms clears them.
        if (delta > kRebaseLimitUs || delta < -kRebaseLimitUs) {
            clear_keeping(p);
        } else if (delta != 0) {
            for (int i = 0; i < p->count; ++i)
                sample(p, i).t += delta;
            if (p->target_set) p->target_us += delta;
        }
    } else {
        clear_keeping(p);
    }
    p->offset_valid = valid;
    p->offset_us = offset;
}

int mw_cursor_predictor_add(mw_cursor_predictor *p, int kind, uint64_t event_us, uint8_t buttons,
                            double x, double y) {
    // The upper limit on the event time keeps the cast to signed in range and leaves half of that
    // range for the offset.
    if (!p->enabled || event_us == 0 || kind != 3 || !p->offset_valid || !std::isfinite(x) ||
        !std::isfinite(y) || event_us > static_cast<uint64_t>(INT64_MAX / 2)) {
        // Nothing to predict from: the cursor follows the reports, so the predictor must not
        // claim the cursor with what it held before.
        clear_samples(p);
        p->active = false;
        return 0;
    }
    p->active = true;
    // Must be read before the new buttons are stored below, since press and release are both found
    // by comparing the two.
    bool was_held = p->buttons != 0;
    if (buttons != 0) p->release_countdown = 0;
    // A far jump with the buttons up ends a slide already under way. A release in this same report
    // sets its countdown further down and is not affected.
    if (buttons == 0 && p->have_last && std::hypot(x - p->last_x, y - p->last_y) > kReleaseJumpPx)
        p->release_countdown = 0;
    if (buttons != 0 && !was_held) p->stats.step_max_px = 0;

    int64_t t = static_cast<int64_t>(event_us) + p->offset_us;
    // A report that is not later than the newest sample replaces its position but keeps its time.
    // Times in the ring therefore strictly increase, which the search in position_at relies on.
    if (p->count > 0 && t <= sample(p, p->count - 1).t) {
        auto &newest = sample(p, p->count - 1);
        newest.x = x;
        newest.y = y;
    } else {
        // A full ring gives up its oldest sample, so index count is free again for the write
        // below.
        if (p->count == MW_CURSOR_PREDICTOR_SAMPLES) {
            p->first = (p->first + 1) % MW_CURSOR_PREDICTOR_SAMPLES;
            --p->count;
        }
        sample(p, p->count) = {t, x, y};
        ++p->count;
    }

    // The slide starts from where the cursor was last placed, so this must run before out_x and
    // out_y can be overwritten below.
    if (buttons == 0 && was_held && p->have_output) {
        p->release_countdown = kReleaseTicks;
        p->release_dx = p->out_x - x;
        p->release_dy = p->out_y - y;
        if (p->target_set) {
            double err = std::hypot(p->release_dx, p->release_dy);
            ++p->stats.releases;
            p->error_sum_px += err;
            p->stats.error_mean_px = p->error_sum_px / p->stats.releases;
            if (err > p->stats.error_max_px) p->stats.error_max_px = err;
        }
    }
    p->buttons = buttons;
    p->last_x = x;
    p->last_y = y;
    p->have_last = true;
    // Uses the buttons just stored. When nothing drives the cursor, the output follows the report,
    // so a later release measures from the right place.
    bool driven =
        p->enabled && p->offset_valid && p->active && p->target_set && held_or_releasing(p);
    if (!p->have_output || !driven) {
        p->out_x = x;
        p->out_y = y;
        p->have_output = true;
    }
    return 1;
}

int mw_cursor_predictor_ready(const mw_cursor_predictor *p) {
    return p->enabled && p->offset_valid && p->active && p->target_set && held_or_releasing(p) ? 1
                                                                                               : 0;
}

bool mw_cursor_predictor_position_at(const mw_cursor_predictor *p, int64_t t, double *x,
                                     double *y) {
    // Times outside the history give the nearest end; nothing is extrapolated.
    if (p->count == 0) return false;
    const auto &first = sample(p, 0);
    const auto &newest = sample(p, p->count - 1);
    if (p->count == 1 || t <= first.t) {
        *x = first.x;
        *y = first.y;
        return true;
    }
    if (t >= newest.t) {
        *x = newest.x;
        *y = newest.y;
        return true;
    }
    for (int i = 1; i < p->count; ++i) {
        const auto &later = sample(p, i);
        if (later.t < t) continue;
        const auto &earlier = sample(p, i - 1);
        int64_t span = later.t - earlier.t;
        // Across a gap over 50 ms the earlier place is held until the later sample's time.
        // Otherwise the place is linear: samples at 1000 and 9000 with t 3000 give f = 0.25.
        if (span > kGapUs && t < later.t) {
            *x = earlier.x;
            *y = earlier.y;
        } else {
            double f = span > 0 ? static_cast<double>(t - earlier.t) / span : 1.0;
            *x = earlier.x + (later.x - earlier.x) * f;
            *y = earlier.y + (later.y - earlier.y) * f;
        }
        return true;
    }
    *x = newest.x;
    *y = newest.y;
    return true;
}

int mw_cursor_predictor_at_present(mw_cursor_predictor *p, uint64_t capture_ns, double *x,
                                   double *y, double presented) {
    // Presentation times must increase, so a repeated one is not counted twice; a NaN fails the
    // comparison as well.
    if (!p->enabled || capture_ns == 0 || !p->offset_valid || !(presented > p->last_presented))
        return 0;
    p->last_presented = presented;
    p->target_us = static_cast<int64_t>(capture_ns / 1000) + p->offset_us;
    p->target_set = true;
    if (p->buttons != 0 && p->count > 0) {
        mw_cursor_predictor_position_at(p, p->target_us, &p->out_x, &p->out_y);
        p->have_output = true;
        // How far the newest report is ahead of the target, in ms; negative when the frame was
        // captured after that report.
        double lead = static_cast<double>(sample(p, p->count - 1).t - p->target_us) / 1000.0;
        ++p->stats.with_target;
        p->lead_sum_ms += lead;
        p->stats.lead_mean_ms = p->lead_sum_ms / p->stats.with_target;
        if (lead > p->stats.lead_max_ms) p->stats.lead_max_ms = lead;
        *x = p->out_x;
        *y = p->out_y;
        return 1;
    }
    // The target stays set although no place is returned, because the slide after a release needs
    // it in tick.
    ++p->stats.without_target;
    return 0;
}

int mw_cursor_predictor_tick(mw_cursor_predictor *p, double *x, double *y) {
    if (!p->enabled || !p->offset_valid || !p->active || p->count == 0 || !p->target_set) return 0;
    if (p->buttons != 0) {
        double px = 0, py = 0;
        mw_cursor_predictor_position_at(p, p->target_us, &px, &py);
        // The first tick of a drag has no earlier one to measure from; the slide clears the flag
        // so that two drags are not compared.
        if (p->have_tick) {
            double step = std::hypot(px - p->tick_x, py - p->tick_y);
            if (step > p->stats.step_max_px) p->stats.step_max_px = step;
        }
        p->tick_x = px;
        p->tick_y = py;
        p->have_tick = true;
        p->out_x = px;
        p->out_y = py;
    } else if (p->release_countdown > 0) {
        --p->release_countdown;
        // The count drops first, so the factors run 5/6, 4/6 and so on to 0. Drawn at 110 with the
        // report at 100, the first tick gives about 108.3 and the sixth exactly 100.
        double f = static_cast<double>(p->release_countdown) / kReleaseTicks;
        p->out_x = p->last_x + f * p->release_dx;
        p->out_y = p->last_y + f * p->release_dy;
        p->have_tick = false;
    } else {
        return 0;
    }
    p->have_output = true;
    *x = p->out_x;
    *y = p->out_y;
    return 1;
}

void mw_cursor_predictor_take_stats(mw_cursor_predictor *p, mw_cursor_predictor_stats *out) {
    *out = p->stats;
    double step = p->stats.step_max_px;
    p->stats = mw_cursor_predictor_stats{};
    p->stats.step_max_px = p->buttons ? step : 0; // a drag in progress keeps its largest step
    p->lead_sum_ms = p->error_sum_px = 0;
}
