/*
 * Compares each frame's arrival with the one before and books a gap over the threshold as a hitch,
 * with its decode and jitter time. The detector carries the last arrival and last non-zero times
 * from call to call, so frames have to be passed in order of arrival. Separately, a ring of upload
 * jitter samples is sorted into percentiles on demand.
 */
#include "receiver/base/micro_hitch.h"

#include <algorithm>
#include <cstdio>

#include "receiver/base/clocks.h"

namespace {

// A negative time counts as 0 but still raises count, so it lowers the average.
void add_to(mw_hitch_sum *sum, int64_t us) {
    uint64_t v = us > 0 ? static_cast<uint64_t>(us) : 0;
    ++sum->count;
    sum->total_us += v;
    if (v > sum->max_us) sum->max_us = v;
}

// The sample at 1-based position ceil(percent / 100 * n), clamped to 1..n.
double percentile(const double *sorted, size_t n, size_t percent) {
    // Rounds up in integers: n 120 and percent 95 give 11,499 / 100 = 114, the sample at index
    // 113. n must be at least 1, or the clamps end at 0 and the index wraps.
    size_t pos = (percent * n + 99) / 100;
    if (pos < 1) pos = 1;
    if (pos > n) pos = n;
    return sorted[pos - 1];
}

} // namespace

void mw_micro_hitch_add(mw_micro_hitch *record, int64_t decode_us, int64_t jitter_us) {
    if (!record) return;
    ++record->total;
    add_to(&record->decode, decode_us);
    add_to(&record->jitter, jitter_us);
}

mw_hitch_result mw_micro_hitch_check(mw_hitch_detector *d, int64_t now_us, int64_t decode_us,
                                     int64_t jitter_us) {
    mw_hitch_result result{0, 0};
    if (!d) return result;
    if (now_us == 0) now_us = mw_perf_now_us();
    if (decode_us != 0) d->last_decode_us = decode_us;
    if (jitter_us != 0) d->last_jitter_us = jitter_us;
    if (d->last_arrival_us != 0) {
        // A clock that stands still or runs back gives a gap of 0, not a hitch.
        int64_t gap = now_us > d->last_arrival_us ? now_us - d->last_arrival_us : 0;
        int64_t interval = d->interval_us ? d->interval_us : MW_HITCH_DEFAULT_INTERVAL_US;
        // The default is 16,667 * 5 / 4 = 20,833: a gap of 25,000 is a hitch and, with no jitter
        // known, books 25,000 - 16,667 = 8,333.
        int64_t threshold = d->threshold_us ? d->threshold_us : interval * 5 / 4;
        result.gap_us = gap;
        if (gap > threshold) {
            result.hitch = 1;
            int64_t decode = decode_us ? decode_us : d->last_decode_us;
            int64_t jitter = jitter_us ? jitter_us : d->last_jitter_us;
            if (jitter == 0) jitter = gap > interval ? gap - interval : 0;
            mw_micro_hitch_add(d->record, decode, jitter);
        }
    }
    // Also set after a hitch, so one late frame is not counted again in the next gap.
    d->last_arrival_us = now_us;
    return result;
}

void mw_jitter_samples_add(mw_jitter_samples *s, double ms) {
    if (!s) return;
    // Once 120 samples are in, next points at the oldest, which is overwritten.
    s->ms[s->next % MW_JITTER_SAMPLES] = ms;
    s->next = (s->next + 1) % MW_JITTER_SAMPLES;
    if (s->count < MW_JITTER_SAMPLES) ++s->count;
}

int mw_hitch_stats_line(const mw_jitter_samples *samples, char *buf, size_t size) {
    if (!buf || size == 0) return -1;
    double sorted[MW_JITTER_SAMPLES];
    size_t n = samples ? std::min(samples->count, MW_JITTER_SAMPLES) : 0;
    for (size_t i = 0; i < n; ++i)
        sorted[i] = samples->ms[i];
    // Sorts the copy, since the ring's own order decides which sample is replaced next.
    std::sort(sorted, sorted + n);
    double p50 = 0, p95 = 0, p99 = 0;
    if (n > 0) {
        p50 = percentile(sorted, n, 50);
        p95 = percentile(sorted, n, 95);
        p99 = percentile(sorted, n, 99);
    }
    int len = std::snprintf(buf, size, "[hitch_stats] samples=%zu p50=%.2f p95=%.2f p99=%.2f", n,
                            p50, p95, p99);
    if (len < 0 || static_cast<size_t>(len) >= size) return -1;
    return len;
}
