// Timing ring: while the timing model is on, every present attempt of the tile presenter is
// recorded in 3600 slots — the planner's decision and inputs at its start, the issue at commit,
// the GPU completion and the presented time when they are reported. Each record carries the
// attempt's 64-bit identifier, so a record for an overwritten attempt is counted, never mixed
// in. Every operation holds the ring's mutex; `changes` is also atomic for cheap reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

inline constexpr uint32_t MW_TM_SLOTS = 3600;

struct mw_tm_decision {
    double now = 0;
    double grid_base = 0;
    double period = 0;
    double lead = -1;
    double spare = -1.0;
    int32_t lead_given = 0;
    double need = 0;
    int32_t kind = 0;
    uint32_t ring_attempts = 0;
    int32_t ring_flag = 0;
};

struct mw_tm_obs {
    uint32_t version = 0;
    uint64_t attempt = 0;
    uint32_t sequence = 0;
    double started = 0;
    double target = 0;
    double planned = 0;
    int32_t how = 0; // 0 no present call, 1 presentDrawable:, 2 presentDrawable:atTime:
    double present_at = 0;
    double committed = 0;
    double slept = 0;
    double spare = -1.0;
    int32_t config_changed = 0;
    int32_t plan_supplied = 0;
    int32_t kind = 0; // 1 normal, 2 keep-warm
    int32_t path = 0;
    int32_t outcome = 0; // 0 open, 1 presented, 2 no drawable, 3 claim gone, 4 refused, 5 no cb
    mw_tm_decision decision{};
    double gpu_start = 0;
    double gpu_end = 0;
    double completion_seen = 0;
    int32_t gpu_error = 0;
    double presented_at = 0;
    double presented_seen = 0;
    int32_t presented_how = 0;
};

struct mw_tm_slot {
    uint64_t number = 0; // attempt number + 1; 0 = never used
    int32_t completed = 0;
    int32_t presented = 0;
    int32_t issued = 0;
    mw_tm_obs obs{};
};

struct mw_tm_ring {
    std::mutex mutex;
    uint64_t attempts = 0;
    uint64_t drained = 0;
    uint64_t overwritten = 0;
    uint64_t unmatched = 0;
    uint64_t late = 0;
    std::atomic<uint64_t> changes{0};
    uint64_t rejected = 0;
    mw_tm_slot slots[MW_TM_SLOTS];
};

struct mw_tm_counters {
    uint64_t attempts, drained, overwritten, unmatched, rejected, late;
};

// (tag & 0xffff) << 48 | (generation & 0xffff) << 32 | counter; never 0.
uint64_t mw_timing_attempt_id(uint32_t tag, uint32_t generation, uint32_t counter);

int mw_timing_ring_init(mw_tm_ring *ring);
void mw_timing_ring_destroy(mw_tm_ring *ring);
int mw_timing_ring_record_attempt(mw_tm_ring *ring, const mw_tm_obs *observation);
int mw_timing_ring_record_issue(mw_tm_ring *ring, int slot, uint64_t attempt, int32_t how,
                                int32_t outcome, bool config_changed, double planned,
                                double present_at, double committed);
int mw_timing_ring_record_completion(mw_tm_ring *ring, int slot, uint64_t attempt, bool error,
                                     double gpu_start, double gpu_end, double seen);
int mw_timing_ring_record_presented(mw_tm_ring *ring, int slot, uint64_t attempt, int32_t how,
                                    double presented, double seen);
// 1 with a copy, 0 not recorded yet, -1 gone before read (or no ring).
int mw_timing_ring_read(mw_tm_ring *ring, uint64_t number, mw_tm_obs *out, int32_t *completed,
                        int32_t *presented);
int mw_timing_ring_finalize(mw_tm_ring *ring, uint64_t number, int32_t outcome, int32_t completed,
                            int32_t presented);
void mw_timing_ring_mark_drained(mw_tm_ring *ring, uint64_t number);
uint64_t mw_timing_ring_changes(mw_tm_ring *ring);
int mw_timing_ring_counters(mw_tm_ring *ring, mw_tm_counters *out);

bool mw_timing_drain_skippable(bool model_on, bool reached_end, uint64_t recorded,
                               uint64_t previous_recorded, uint64_t changes,
                               uint64_t previous_changes);
bool mw_timing_report_due(bool model_on, bool reached_end_while_off, uint64_t attempts,
                          uint64_t changed, double seconds_since_first_drain, double every);
