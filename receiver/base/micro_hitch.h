// Smoothness of the picture: the micro-hitch detector run for every frame that arrives, the
// hitch record the statistics report prints, and the upload jitter samples behind the
// "[hitch_stats]" line.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int64_t MW_HITCH_DEFAULT_INTERVAL_US = 16667;
constexpr size_t MW_JITTER_SAMPLES = 120;

struct mw_hitch_sum {
    uint32_t count;
    uint64_t total_us;
    uint64_t max_us;
};

struct mw_micro_hitch {
    uint32_t total;
    mw_hitch_sum decode;
    mw_hitch_sum jitter;
};

struct mw_hitch_detector {
    mw_micro_hitch *record;  // where hitches are added
    int64_t last_arrival_us; // 0 before the first frame
    int64_t interval_us;     // 0 = 16,667
    int64_t threshold_us;    // 0 = five quarters of the interval
    int64_t last_decode_us;
    int64_t last_jitter_us;
};

struct mw_hitch_result {
    int hitch;
    int64_t gap_us;
};

// A zero now_us, decode_us or jitter_us takes the default (the monotonic clock, the last
// value seen, or the gap's excess over the interval).
mw_hitch_result mw_micro_hitch_check(mw_hitch_detector *detector, int64_t now_us, int64_t decode_us,
                                     int64_t jitter_us);
void mw_micro_hitch_add(mw_micro_hitch *record, int64_t decode_us, int64_t jitter_us);

// Upload jitter samples in milliseconds: the newest 120.
struct mw_jitter_samples {
    double ms[MW_JITTER_SAMPLES];
    size_t next;
    size_t count; // stops at 120
};

void mw_jitter_samples_add(mw_jitter_samples *samples, double ms);

// "[hitch_stats] samples=%zu p50=%.2f p95=%.2f p99=%.2f"; the length, or -1 when buf is
// missing or the text does not fit.
int mw_hitch_stats_line(const mw_jitter_samples *samples, char *buf, size_t size);
