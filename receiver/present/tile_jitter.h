// Stream and present measurements: the arrival jitter record (an average of the interval
// between arriving frames), the present intervals window (with misses counted apart) and the
// present statistics. The jitter record is guarded by the presenter's pending lock; the window
// and the statistics by its stats lock.
#pragma once

#include <cstdint>

struct mw_arrival_jitter {
    double interval = 1.0 / 60;
    double weight = 0.1;
    double last_arrival = 0;
    double last_target = 0;
    int64_t samples = 0;
    double initial_interval = 1.0 / 60;
    int64_t restarts = 0;
    uint32_t last_sequence = 0;
    int32_t sequence_seen = 0;
    double lead = 0.002;
    double last_present_at = 0;
};

void mw_arrival_jitter_note(mw_arrival_jitter *j, double arrival, uint32_t sequence);
void mw_arrival_jitter_reset(mw_arrival_jitter *j);

inline constexpr uint32_t MW_PRESENT_INTERVALS_KEPT = 128;
struct mw_present_intervals {
    uint32_t count = 0;
    uint32_t misses = 0;
    uint32_t stored = 0;
    float samples[MW_PRESENT_INTERVALS_KEPT] = {};
};

void mw_present_interval_add(mw_present_intervals *w, double interval_ms, double expected_ms);
// Gives the counts and the (upper) median and clears the window; false when nothing was added.
bool mw_present_interval_take(mw_present_intervals *w, uint32_t *count, uint32_t *misses,
                              double *median_ms);
int mw_compare_floats(const void *a, const void *b);

struct mw_present_stats {
    uint64_t frames = 0;
    uint64_t presented = 0;
    uint64_t superseded = 0;
    uint64_t stepped = 0;
    uint64_t skipped = 0;
    uint64_t steps = 0;
    double latency_sum = 0;
    double latency_max = 0;
    uint64_t presented_period = 0;
    uint64_t superseded_period = 0;
};

void mw_present_stats_init(mw_present_stats *s);
// Refresh steps between a and b in units of c (0 when it cannot be computed).
int64_t mw_present_stats_add_presented(mw_present_stats *s, double a, double b, double c,
                                       double latency);
void mw_present_stats_add_superseded(mw_present_stats *s);

// A batch whose entries cover at least a fifth of the tile grid (the intake's batch_is_large).
bool mw_tile_batch_is_large(uint32_t entries, uint32_t grid_cells);
// The same as the intake's `batch_is_large` op (mw_tile_present_ops), for the presenter to fill.
bool mw_tile_batch_is_large_op(void *ctx, uint32_t entries, uint32_t grid_cells);
