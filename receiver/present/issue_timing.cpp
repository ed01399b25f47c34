/*
 * Writes each present attempt to the timing ring and works out two timing adjustments of an issue:
 * the hold before the commit and the held-at placement. A note taken at the start carries
 * generation, path and start time to the later record calls, and a note left off makes the attempt
 * calls write nothing. An attempt about to commit gets a ring slot and a number, and the caller
 * must hand both on to the commit record.
 */
#include "receiver/present/issue_timing.h"

#include "receiver/present/present_times.h"
#include "receiver/present/timing_ring.h"

namespace {

mw_tm_ring *ring_of(mw_tile_presenter *p) {
    return p->modes.timing_model.load() ? p->modes.timing_ring.load() : nullptr;
}

mw_tm_obs observation(mw_tile_presenter *p, const mw_tile_attempt_note &note,
                      const mw_tile_issue *in, double slept, int32_t outcome) {
    mw_tm_obs o;
    // fetch_add gives the value before the addition, so a counter at 41 makes this attempt 42, and
    // concurrent attempts draw different values.
    const uint32_t counter = p->attempt_counter.fetch_add(1) + 1;
    o.attempt = mw_timing_attempt_id(p->attempt_tag, uint32_t(note.generation), counter);
    o.sequence = in->sequence;
    o.started = note.start;
    o.target = in->c;
    o.slept = slept;
    o.spare = -1.0;
    // True when a change was under way at the start or the generation has moved on since the note
    // was taken.
    o.config_changed = note.config_changed || p->modes.config_generation.load() != note.generation;
    o.plan_supplied = note.plan_supplied;
    o.kind = in->keep_warm ? 2 : 1;
    o.path = note.path;
    o.outcome = outcome;
    if (in->decision) o.decision = *in->decision;
    return o;
}

} // namespace

mw_tile_attempt_note mw_tile_attempt_begin(mw_tile_presenter *p, const mw_tile_issue *in,
                                           double start) {
    mw_tile_attempt_note n;
    if (!ring_of(p)) return n;
    n.on = true;
    n.start = start;
    n.plan_supplied = in->decision != nullptr;
    // A supplied plan brings the generation it was made under, so a change between planning and
    // this start still shows as a mismatch later.
    n.generation = n.plan_supplied ? in->plan_generation : p->modes.config_generation.load();
    n.config_changed =
        n.plan_supplied ? in->plan_config_changed : p->modes.config_changing.load() > 0;
    const bool fast = p->replace_rule.load() != 0 && p->sw.latest && !p->sw.paced_flips &&
                      !p->sw.dejitter && p->pace_kind.load() == 0;
    // The first match wins: a planned issue with a target time is 1 even when the fast conditions
    // hold as well.
    n.path = in->planned && in->c > 0 ? 1 : fast ? 2 : p->fs_pool ? 3 : 4;
    return n;
}

void mw_tile_record_attempt(mw_tile_presenter *p, const mw_tile_attempt_note &note,
                            const mw_tile_issue *in, int32_t outcome) {
    mw_tm_ring *ring = note.on ? ring_of(p) : nullptr;
    if (!ring) return;
    const mw_tm_obs o = observation(p, note, in, 0, outcome);
    mw_timing_ring_record_attempt(ring, &o);
    p->recorded_attempts.fetch_add(1);
}

int mw_tile_record_issue_attempt(mw_tile_presenter *p, const mw_tile_attempt_note &note,
                                 const mw_tile_issue *in, double slept, uint64_t *attempt) {
    mw_tm_ring *ring = note.on ? ring_of(p) : nullptr;
    if (!ring) return -1;
    const mw_tm_obs o = observation(p, note, in, slept, 0);
    if (attempt) *attempt = o.attempt;
    return mw_timing_ring_record_attempt(ring, &o);
}

void mw_tile_record_issue_commit(mw_tile_presenter *p, int slot, uint64_t attempt,
                                 const mw_tile_attempt_note &note, int32_t how, int32_t result,
                                 double planned, double present_at, double committed) {
    // The slot decides here, not the model switch, so an attempt that was given a slot is still
    // completed after the model is turned off.
    mw_tm_ring *ring = slot >= 0 ? p->modes.timing_ring.load() : nullptr;
    if (!ring) return;
    const bool changed =
        note.config_changed || p->modes.config_generation.load() != note.generation;
    mw_timing_ring_record_issue(ring, slot, attempt, how, result, changed, planned, present_at,
                                committed);
}

double mw_tile_no_straddle_hold(mw_tile_presenter *p, double issue_start, double present_at,
                                double target, bool holding) {
    if (!p->modes.no_straddle.load() || !(target > 0)) return 0;
    const double n = mw_tile_now(p);
    if (!(present_at > n)) return 0;
    const double period = p->refresh_period.load();
    double g = 0, lead = 0;
    if (!mw_held_at_point(&p->park, p->last_vblank.load(), n, period, &g, &lead)) return 0;
    double average;
    {
        // The lock covers only the copy of the average; the sleep below must not hold up other
        // users of the statistics.
        std::lock_guard<std::mutex> lock(p->stats_lock);
        average = p->stats.issue_to_end_average;
    }
    const double s = mw_no_straddle_sleep(n, issue_start, g, lead, period, average, target);
    if (!(s > 0)) return 0;
    // The stop of the threads (the presenter closing) ends the hold: its wait is not bounded
    // by anything else the stop could undo.
    auto stopping = [](void *arg) {
        auto *pr = static_cast<mw_tile_presenter *>(arg);
        return pr->threads.stopping.load() || pr->closed.load();
    };
    mw_display_sleep_until_or(p->display, n + s, stopping, p, holding ? MW_SLEEP_HOLDING : 0);
    p->modes.no_straddle_held.fetch_add(1);
    // The measured time is returned rather than s, since a stop can end the sleep early.
    return mw_tile_now(p) - n;
}

double mw_tile_held_at_place(mw_tile_presenter *p, double present_at, double now) {
    const double held_at = p->modes.held_at.load();
    if (!(held_at > 0) || !(present_at > 0)) return present_at;
    return mw_present_at_held(&p->park, present_at, now, p->last_vblank.load(),
                              p->modes.flip_park_phase.load(), held_at, p->refresh_period.load());
}
