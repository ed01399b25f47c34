/*
 * Keeps the latest 3600 present attempts in a fixed array and lets later events fill in the
 * attempt they belong to. Recording an attempt returns its slot; issue, completion and presented
 * records must bring back that slot with the same attempt identifier, or they are only counted. A
 * reader copies an attempt by its running number and then finalizes it, which succeeds only if
 * nothing changed in between. The drained mark separates attempts already summarised from those
 * still waiting, and decides what counts as overwritten or late.
 */
#include "receiver/present/timing_ring.h"

#include <algorithm>
#include <cmath>

namespace {

// Called with the ring's mutex held, which guards the plain counter. The atomic total beside it
// lets a poller notice these events without the lock; relaxed order is enough because no other
// data is read on the strength of it.
void count(mw_tm_ring *r, uint64_t &counter) {
    ++counter;
    r->changes.fetch_add(1, std::memory_order_relaxed);
}

// Lock held: the slot for a later record, or null after counting why not.
mw_tm_slot *match_locked(mw_tm_ring *r, int slot, uint64_t attempt, int32_t mw_tm_slot::*seen) {
    if (slot < 0 || uint32_t(slot) >= MW_TM_SLOTS || attempt == 0) {
        count(r, r->rejected);
        return nullptr;
    }
    mw_tm_slot &s = r->slots[slot];
    if (s.number == 0 || s.obs.attempt != attempt || s.*seen) {
        count(r, r->unmatched);
        return nullptr;
    }
    // A late record is still stored. With number 5 and drained 5, attempt 4 has already been
    // summarised, so the record is counted but changes no report.
    if (s.number - 1 < r->drained) count(r, r->late);
    return &s;
}

} // namespace

// Tag 1, generation 2 and counter 3 give 0x0001000200000003. An all-zero result becomes 1 because
// the ring rejects identifier 0.
uint64_t mw_timing_attempt_id(uint32_t tag, uint32_t generation, uint32_t counter) {
    const uint64_t id =
        uint64_t(tag & 0xffffu) << 48 | uint64_t(generation & 0xffffu) << 32 | counter;
    return id ? id : 1;
}

// Takes no lock, so it has to finish before other threads use the ring.
int mw_timing_ring_init(mw_tm_ring *ring) {
    if (!ring) return -1;
    ring->attempts = ring->drained = ring->overwritten = ring->unmatched = ring->late = 0;
    ring->rejected = 0;
    ring->changes.store(0);
    for (auto &s : ring->slots)
        s = mw_tm_slot{};
    return 0;
}

void mw_timing_ring_destroy(mw_tm_ring *) {}

int mw_timing_ring_record_attempt(mw_tm_ring *ring, const mw_tm_obs *obs) {
    if (!ring || !obs) return -1;
    std::lock_guard<std::mutex> lock(ring->mutex);
    if (obs->attempt == 0) {
        count(ring, ring->rejected);
        return -1;
    }
    // The running number picks the slot and never restarts: number 3601 goes to slot 1 and is
    // stored there as 3602, since 0 marks a slot never used.
    const uint64_t n = ring->attempts++;
    const int slot = int(n % MW_TM_SLOTS);
    mw_tm_slot &s = ring->slots[slot];
    // Only an attempt that no reader had finished with counts as overwritten.
    if (s.number != 0 && s.number - 1 >= ring->drained) ++ring->overwritten;
    s.number = n + 1;
    s.completed = s.presented = s.issued = 0;
    s.obs = *obs;
    s.obs.version = 3;
    // The callback fields are cleared whatever the caller passed in, so they hold values only once
    // a callback has been recorded.
    s.obs.gpu_start = s.obs.gpu_end = s.obs.completion_seen = 0;
    s.obs.gpu_error = 0;
    s.obs.presented_at = s.obs.presented_seen = 0;
    s.obs.presented_how = 0;
    return slot;
}

int mw_timing_ring_record_issue(mw_tm_ring *ring, int slot, uint64_t attempt, int32_t how,
                                int32_t outcome, bool config_changed, double planned,
                                double present_at, double committed) {
    if (!ring) return -1;
    std::lock_guard<std::mutex> lock(ring->mutex);
    mw_tm_slot *s = match_locked(ring, slot, attempt, &mw_tm_slot::issued);
    if (!s) return -1;
    s->obs.planned = planned;
    s->obs.how = how;
    s->obs.present_at = how == 2 ? present_at : 0;
    s->obs.committed = committed;
    s->obs.outcome = outcome;
    // Only ever raised: a change already noted when the attempt was recorded stays noted.
    if (config_changed) s->obs.config_changed = 1;
    s->issued = 1;
    return 0;
}

int mw_timing_ring_record_completion(mw_tm_ring *ring, int slot, uint64_t attempt, bool error,
                                     double gpu_start, double gpu_end, double seen) {
    if (!ring) return -1;
    std::lock_guard<std::mutex> lock(ring->mutex);
    mw_tm_slot *s = match_locked(ring, slot, attempt, &mw_tm_slot::completed);
    if (!s) return -1;
    s->obs.gpu_start = gpu_start;
    s->obs.gpu_end = gpu_end;
    s->obs.completion_seen = seen;
    s->obs.gpu_error = error ? 1 : 0;
    s->completed = 1;
    return 0;
}

int mw_timing_ring_record_presented(mw_tm_ring *ring, int slot, uint64_t attempt, int32_t how,
                                    double presented, double seen) {
    if (!ring) return -1;
    std::lock_guard<std::mutex> lock(ring->mutex);
    mw_tm_slot *s = match_locked(ring, slot, attempt, &mw_tm_slot::presented);
    if (!s) return -1;
    // A time of 0, a non-finite time or an unknown source is stored as 0 and 0. The callback
    // itself still counts, so the attempt can become final and is reported as an unknown flip.
    const bool usable = std::isfinite(presented) && presented > 0 && (how == 1 || how == 2);
    s->obs.presented_at = usable ? presented : 0;
    s->obs.presented_how = usable ? how : 0;
    s->obs.presented_seen = seen;
    s->presented = 1;
    return 0;
}

int mw_timing_ring_read(mw_tm_ring *ring, uint64_t number, mw_tm_obs *out, int32_t *completed,
                        int32_t *presented) {
    if (!ring) return -1;
    std::lock_guard<std::mutex> lock(ring->mutex);
    if (number >= ring->attempts) return 0;
    const mw_tm_slot &s = ring->slots[number % MW_TM_SLOTS];
    // The number was written once, so a mismatch means a later attempt has taken the slot.
    if (s.number != number + 1) return -1;
    if (out) *out = s.obs;
    if (completed) *completed = s.completed;
    if (presented) *presented = s.presented;
    return 1;
}

// Confirms that the attempt still looks as it did when read. Returns 1 when it does, 0 when a
// record arrived in between and it must be read again, and -1 when it was overwritten. Comparing
// and moving the drained mark under one lock means any record after this is counted as late.
int mw_timing_ring_finalize(mw_tm_ring *ring, uint64_t number, int32_t outcome, int32_t completed,
                            int32_t presented) {
    if (!ring) return -1;
    std::lock_guard<std::mutex> lock(ring->mutex);
    if (number >= ring->attempts) return 1;
    const mw_tm_slot &s = ring->slots[number % MW_TM_SLOTS];
    int r;
    if (s.number != number + 1)
        r = -1;
    else if (s.obs.outcome == outcome && s.completed == completed && s.presented == presented)
        r = 1;
    else
        return 0;
    // The maximum keeps the mark from moving back.
    ring->drained = std::max(ring->drained, number + 1);
    return r;
}

void mw_timing_ring_mark_drained(mw_tm_ring *ring, uint64_t number) {
    if (!ring) return;
    std::lock_guard<std::mutex> lock(ring->mutex);
    // Capped at what has been written, so future attempts cannot be marked as drained.
    ring->drained = std::max(ring->drained, std::min(number, ring->attempts));
}

uint64_t mw_timing_ring_changes(mw_tm_ring *ring) {
    return ring ? ring->changes.load(std::memory_order_relaxed) : 0;
}

int mw_timing_ring_counters(mw_tm_ring *ring, mw_tm_counters *out) {
    if (!ring || !out) return -1;
    // The values follow the field order of mw_tm_counters, where rejected comes before late; the
    // ring declares them differently.
    std::lock_guard<std::mutex> lock(ring->mutex);
    *out = {ring->attempts,  ring->drained,  ring->overwritten,
            ring->unmatched, ring->rejected, ring->late};
    return 0;
}

bool mw_timing_drain_skippable(bool model_on, bool reached_end, uint64_t recorded,
                               uint64_t previous_recorded, uint64_t changes,
                               uint64_t previous_changes) {
    // Once the end was reached with the model off, only a new attempt or a counted late, unmatched
    // or rejected record can give a drain something to do.
    return !model_on && reached_end && recorded == previous_recorded && changes == previous_changes;
}

bool mw_timing_report_due(bool model_on, bool reached_end_while_off, uint64_t attempts,
                          uint64_t changed, double seconds, double every) {
    // A full interval gives a line even with no attempts while the model is on; with it off, there
    // must be attempts to report.
    if (std::isfinite(seconds) && seconds >= every && (model_on || attempts > 0)) return true;
    // Once everything is drained with the model off, the rest is reported without waiting for the
    // interval.
    return reached_end_while_off && (attempts > 0 || changed > 0);
}
