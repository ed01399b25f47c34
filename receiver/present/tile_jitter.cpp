/*
 * Turns arriving frames and finished presents into running figures: a weighted average of arrival
 * spacing, a window of present intervals that is emptied on reading, and present statistics. Each
 * record is a plain struct the caller owns; nothing here takes a lock, so the caller holds the one
 * the header names.
 */
#include "receiver/present/tile_jitter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

void mw_arrival_jitter_note(mw_arrival_jitter *j, double t, uint32_t s) {
    if (!j || !std::isfinite(t) || !(t > 0)) return;
    if (j->sequence_seen && s == j->last_sequence) return;
    // The first arrival, a clock that went backwards or a gap over 0.5 s says nothing about normal
    // spacing, so the average starts again from initial_interval.
    if (j->samples == 0 || t < j->last_arrival || t - j->last_arrival > 0.5) {
        j->interval = j->initial_interval;
        ++j->restarts;
        j->last_arrival = t;
        j->samples = 1;
    } else {
        // With weight 0.1 and an interval of 16.7 ms, a 30 ms gap gives about 18.0 ms; two equal
        // times count as 1 ms.
        j->interval =
            (1 - j->weight) * j->interval + j->weight * std::max(t - j->last_arrival, 0.001);
        j->last_arrival = t;
        ++j->samples;
    }
    j->last_sequence = s;
    j->sequence_seen = 1;
}

void mw_arrival_jitter_reset(mw_arrival_jitter *j) {
    if (!j) return;
    j->interval = j->initial_interval;
    j->samples = 0;
    j->sequence_seen = 0;
    j->last_arrival = 0;
    j->last_target = 0;
    j->last_present_at = 0;
    ++j->restarts;
}

void mw_present_interval_add(mw_present_intervals *w, double a, double e) {
    if (!w || std::isnan(a) || std::isnan(e) || a < 0 || e <= 0) return;
    ++w->count;
    // At 16.7 ms expected, an interval above 21.7 ms is a miss and stays out of the median.
    if (a > 1.3 * e) {
        ++w->misses;
        return;
    }
    if (w->stored < MW_PRESENT_INTERVALS_KEPT)
        w->samples[w->stored++] = float(a);
    else
        w->samples[w->count % MW_PRESENT_INTERVALS_KEPT] = float(a);
}

int mw_compare_floats(const void *a, const void *b) {
    const float x = *static_cast<const float *>(a), y = *static_cast<const float *>(b);
    // Subtracting and converting to int would make 1.4 and 1.0 equal.
    return (x > y) - (x < y);
}

bool mw_present_interval_take(mw_present_intervals *w, uint32_t *count, uint32_t *misses,
                              double *median_ms) {
    if (!w) return false;
    if (count) *count = w->count;
    if (misses) *misses = w->misses;
    double median = 0;
    const uint32_t n = std::min(w->stored, MW_PRESENT_INTERVALS_KEPT);
    if (n > 0) {
        float copy[MW_PRESENT_INTERVALS_KEPT];
        std::memcpy(copy, w->samples, n * sizeof(float));
        std::qsort(copy, n, sizeof(float), mw_compare_floats);
        median = copy[n / 2];
    }
    if (median_ms) *median_ms = median;
    // Read before the clear; a window of misses alone gives true with a median of 0.
    const bool any = w->count != 0;
    *w = mw_present_intervals{};
    return any;
}

void mw_present_stats_init(mw_present_stats *s) {
    if (s) *s = mw_present_stats{};
}

int64_t mw_present_stats_add_presented(mw_present_stats *s, double a, double b, double c,
                                       double d) {
    if (!s) return 0;
    ++s->frames;
    ++s->presented;
    ++s->presented_period;
    int64_t result = 0;
    if (std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && a > 0 && b > 0 && c > 0) {
        // A gap of 34 ms at 16.7 ms gives 2.04, so n is 2 and the frame counts as skipped; the
        // range test keeps lround within a 32-bit long.
        const double q = (b - a) / c;
        if (q >= 0.5 && q < 2147483646.5) {
            const long n = std::lround(q);
            if (n >= 1 && n <= 2147483646) {
                ++s->stepped;
                s->steps += uint64_t(n);
                if (n != 1) ++s->skipped;
                result = n;
            }
        }
    }
    if (d == 0 || (std::isfinite(d) && d > 0)) {
        s->latency_sum += d;
        s->latency_max = std::max(s->latency_max, d);
    }
    return result;
}

void mw_present_stats_add_superseded(mw_present_stats *s) {
    if (!s) return;
    ++s->frames;
    ++s->superseded;
    ++s->superseded_period;
    ++s->steps;
}

bool mw_tile_batch_is_large(uint32_t entries, uint32_t grid_cells) {
    return grid_cells > 0 && double(entries) >= 0.2 * double(grid_cells);
}

bool mw_tile_batch_is_large_op(void *, uint32_t entries, uint32_t grid_cells) {
    return mw_tile_batch_is_large(entries, grid_cells);
}
