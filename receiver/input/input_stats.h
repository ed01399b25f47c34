// Statistics of the forwarding path while this machine drives the Mac: per-kind counts, three
// latency histograms, rounding loss, edge switches, the Space check's time, the transit of a
// pointer move until the Mac's cursor answers, and gesture and dock outcomes; one "[input]
// stats" line every ten seconds. All times in nanoseconds on the monotonic clock. Main thread,
// except the atomic switch, outcome and transit members (tap thread, cursor-lane thread), which
// the main thread reads and clears while they count.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#define MW_STATS_KINDS 15
#define MW_LATENCY_BINS 1025
#define MW_LATENCY_BIN_NS 250000ull
#define MW_TRANSIT_SLOTS 256
#define MW_TRANSIT_BINS 257
#define MW_STATS_INTERVAL_NS 10000000000ull

enum mw_stats_outcome : int {
    MW_OUTCOME_GESTURE_SEEN,
    MW_OUTCOME_GESTURE_BACK,
    MW_OUTCOME_GESTURE_CONSUMED,
    MW_OUTCOME_DOCK_SEEN,
    MW_OUTCOME_DOCK_BACK,
    MW_OUTCOME_DOCK_CONSUMED,
    MW_OUTCOME_DOCK_QUEUED,
    MW_OUTCOME_DOCK_DROPPED,
    MW_OUTCOME_DOCK_FORWARDED,
    MW_OUTCOME_COUNT
};

struct mw_latency_hist {
    uint64_t count, total, max;
    uint64_t bins[MW_LATENCY_BINS];
};

struct mw_input_stats {
    std::atomic<bool> enabled{false};
    uint64_t interval_start = 0;
    uint64_t kinds[MW_STATS_KINDS][3] = {}; // seen, forwarded, consumed
    mw_latency_hist callback{}, callback_to_sent{}, event_to_sent{};
    uint64_t invalid_timestamp = 0, tap_timeout = 0, tap_user_disabled = 0;
    double rounding_x = 0, rounding_y = 0;
    uint64_t edge_switches = 0, untapped_sent = 0;
    uint64_t space_count = 0, space_total = 0, space_max = 0;
    std::atomic<uint64_t> transit_ring[MW_TRANSIT_SLOTS] = {};
    std::atomic<uint64_t> transit_write{0}, transit_read{0};
    std::atomic<uint64_t> transit_count{0}, transit_total{0}, transit_max{0}, transit_overflow{0};
    std::atomic<uint64_t> transit_bins[MW_TRANSIT_BINS] = {};
    std::atomic<uint64_t> transit_sent{0}, transit_closed{0}, transit_dropped{0};
    std::atomic<uint64_t> outcomes[MW_OUTCOME_COUNT] = {};
};

struct mw_input_stats_stamp {
    int kind = 0;
    uint64_t event_time = 0, tap_time = 0, send_time = 0;
    bool valid = false, sent = false, edge_switch = false;
    bool current = false;
};

// The statistics kind of a platform event type ("other" for the rest).
int mw_input_stats_kind_of(uint32_t event_type);
const char *mw_input_stats_kind_name(int kind);
// The bin of a span: ceil(span / 250 us), at most 1024.
uint32_t mw_latency_bin(uint64_t span_ns);
void mw_latency_add(mw_latency_hist *h, uint64_t span_ns);
// The 95th percentile in ns (never above the maximum; the maximum from the last bin).
uint64_t mw_latency_p95(const mw_latency_hist *h);

void mw_input_stats_reset(mw_input_stats *s, bool on, uint64_t now);
void mw_input_stats_note_kind(mw_input_stats *s, mw_input_stats_stamp *st, int kind,
                              uint64_t event_time, uint64_t tap_time);
void mw_input_stats_mark_sent(mw_input_stats *s, mw_input_stats_stamp *st, uint64_t now);
void mw_input_stats_note_event(mw_input_stats *s, mw_input_stats_stamp *st, bool consumed);
void mw_input_stats_note_tap_disabled(mw_input_stats *s, bool by_timeout);
void mw_input_stats_note_rounding(mw_input_stats *s, double dx, double dy, double precise_dx,
                                  double precise_dy);
void mw_input_stats_note_value(mw_input_stats *s, uint64_t span_ns);
void mw_input_stats_note_outcome(mw_input_stats *s, int outcome);
void mw_input_stats_note_sent(mw_input_stats *s, uint64_t now);
void mw_input_stats_note_transit(mw_input_stats *s, uint64_t now);

// 1 with the line in out and a fresh interval; 0 before 10 s or when the line does not fit.
int mw_input_stats_report(mw_input_stats *s, uint64_t now, const char *path, bool consume,
                          char *out, size_t size);
// The gesture and dock line from the outcome counters, which it clears; false when it does not
// fit (the counters are then kept).
bool mw_input_stats_gesture_line(mw_input_stats *s, char *out, size_t size);
