/*
 * Turns finished present attempts from the timing ring into counts and, when one is due, a single
 * log line. Each report call first checks whether anything can have changed, then drains the ring
 * in attempt number order, and only then decides whether to print. All progress lives in the
 * caller's mw_timing_drain: the next number to read, the totals seen last time and the open window
 * of counts. An attempt enters the window only after the ring confirms that its state is still the
 * one that was read, so it is counted once.
 */
#include "receiver/present/timing_report.h"

#include <algorithm>

namespace {

constexpr double kNoCommitFinal = 5.0;  // s after the attempt
constexpr double kCallbacksFinal = 1.0; // s after the commit
constexpr double kLineEvery = 10.0;
constexpr int kTries = 3;

using ull = unsigned long long;

// Sorts one final attempt into the window. The early returns make the end states exclusive: an
// attempt without a commit never reaches the GPU counts, and one without a present call never
// reaches the flip counts. The GPU and flip counts are independent, so a committed attempt can add
// to both.
void count_attempt(mw_timing_window &w, const mw_tm_obs &o, int32_t completed, int32_t presented) {
    // Attempts are not assumed to start in number order, so the window keeps the smallest and
    // largest start. The first attempt sets both, because their initial zeros are not real times.
    if (w.attempts == 0 || o.started < w.first_issue) w.first_issue = o.started;
    if (w.attempts == 0 || o.started > w.last_issue) w.last_issue = o.started;
    ++w.attempts;
    if (o.plan_supplied) ++w.config_before;
    if (o.config_changed) ++w.config_changed;
    if (o.decision.kind != 0) ++w.with_lock;
    if (o.outcome == 0) {
        ++w.no_commit_5s;
        return;
    }
    // Written as a negated comparison so that a NaN commit time also lands here.
    if (!(o.committed > 0)) {
        ++w.never_committed;
        return;
    }
    if (completed) {
        ++w.gpu_callbacks;
        if (o.gpu_error) ++w.gpu_errors;
        // A callback seen at 11.2 s for a commit at 10.0 s is late. It is still counted as
        // received.
        if (o.completion_seen - o.committed > kCallbacksFinal) ++w.gpu_late;
    } else {
        ++w.gpu_none;
    }
    if (o.how == 0) {
        ++w.committed_without_present;
        return;
    }
    if (!presented) {
        ++w.presented_none;
        return;
    }
    if (o.presented_how == 1) ++w.flips_presented;
    else if (o.presented_how == 2) ++w.flips_estimated;
    else ++w.flips_unknown;
    if (o.presented_seen - o.committed > kCallbacksFinal) ++w.presented_late;
}

// Reads what is final from d->next on; true when it reached the end of what was written.
bool drain_ring(mw_tm_ring *ring, mw_timing_drain *d, double now) {
    // Stops at the first attempt that is not final, so one open attempt holds back those after it
    // until a later drain.
    for (;;) {
        bool taken = false;
        for (int attempt = 0; attempt < kTries && !taken; ++attempt) {
            mw_tm_obs obs;
            int32_t completed = 0, presented = 0;
            const int r = mw_timing_ring_read(ring, d->next, &obs, &completed, &presented);
            if (r == 0) return true;
            if (r < 0) {
                ++d->gone_before_read;
                // Moving the ring's drained mark past a lost number keeps it in step with d->next.
                mw_timing_ring_mark_drained(ring, d->next + 1);
                ++d->next;
                taken = true;
                break;
            }
            if (!mw_timing_attempt_final(obs, completed, presented, now)) return false;
            const int f = mw_timing_ring_finalize(ring, d->next, obs.outcome, completed, presented);
            if (f == 0) continue; // a callback landed between the read and now: read it again
            if (f < 0) ++d->gone_before_read;
            else count_attempt(d->window, obs, completed, presented);
            ++d->next;
            taken = true;
        }
        // After three changed reads in a row the drain gives up for now. d->next has not moved, so
        // the next drain starts with the same attempt.
        if (!taken) return false;
    }
}

} // namespace

// With a commit at 20.0 s, a GPU callback and no presented callback, a presenting attempt becomes
// final at 21.0 s. With no present call it is final as soon as the GPU callback is in.
bool mw_timing_attempt_final(const mw_tm_obs &obs, int32_t completed, int32_t presented,
                             double now) {
    if (obs.outcome == 0) return now - obs.started >= kNoCommitFinal;
    if (!(obs.committed > 0)) return true;
    const bool callbacks = completed && (obs.how == 0 || presented);
    return callbacks || now - obs.committed >= kCallbacksFinal;
}

bool mw_timing_report(mw_tm_ring *ring, mw_timing_drain *d, bool model_on, double now,
                      uint64_t unrecorded, FILE *log) {
    if (!ring || !d) return false;
    mw_tm_counters before{};
    // The totals are taken before the drain, so whatever is written while it runs counts as new at
    // the next call.
    mw_timing_ring_counters(ring, &before);
    const uint64_t changes = mw_timing_ring_changes(ring);
    if (mw_timing_drain_skippable(model_on, d->reached_end, before.attempts, d->recorded_seen,
                                  changes, d->changes_seen))
        return false;
    const uint64_t new_writes =
        (before.attempts - d->recorded_seen) + (changes - d->changes_seen);
    d->recorded_seen = before.attempts;
    d->changes_seen = changes;
    if (d->window_start < 0) d->window_start = now;
    // Attempts overwritten before they were read are gone: start from the oldest one kept.
    if (before.attempts > MW_TM_SLOTS && d->next < before.attempts - MW_TM_SLOTS) {
        // With 4000 attempts written and next at 100, the 3600 slots reach back to 400: 300
        // attempts are added as gone and reading resumes at 400.
        d->gone_before_read += before.attempts - MW_TM_SLOTS - d->next;
        d->next = before.attempts - MW_TM_SLOTS;
    }
    d->reached_end = drain_ring(ring, d, now);
    const bool end_while_off = d->reached_end && !model_on;
    const mw_timing_window &w = d->window;
    if (!mw_timing_report_due(model_on, end_while_off, w.attempts, new_writes,
                              now - d->window_start, kLineEvery))
        return false;
    // Read again after the drain so the line includes what was counted while it ran.
    mw_tm_counters c{};
    mw_timing_ring_counters(ring, &c);
    char previous[64];
    if (d->last_line >= 0)
        std::snprintf(previous, sizeof previous, "the previous line %.0f s ago", now - d->last_line);
    else
        std::snprintf(previous, sizeof previous, "first line");
    // Without a log the window is still closed below and the call still returns true.
    if (log)
        std::fprintf(
            log,
            "[timing] %llu attempts in %.0f s of drains (%s), issued over %.2f s (%llu never "
            "committed: no drawable / no command buffer / suppressed; %llu with no commit seen in "
            "5 s): GPU callbacks %llu (errors %llu; received over 1 s after the commit %llu; none "
            "yet when finalized, 1 s or more after it, %llu); flips presented %llu / handler "
            "estimate %llu / unknown %llu; presented handler over 1 s %llu, none when finalized "
            "%llu; committed without a present %llu; with the lock's decision %llu; configuration "
            "read before planning %llu, changed mid-attempt %llu; presents on paths not recorded "
            "(pacers, direct submission) %llu; since start: late or repeated callbacks %llu, "
            "written after the summary took the attempt %llu, rejected %llu, overwritten %llu, "
            "gone before read %llu\n",
            ull(w.attempts), now - d->window_start, previous,
            w.attempts ? w.last_issue - w.first_issue : 0.0, ull(w.never_committed),
            ull(w.no_commit_5s), ull(w.gpu_callbacks), ull(w.gpu_errors), ull(w.gpu_late),
            ull(w.gpu_none), ull(w.flips_presented), ull(w.flips_estimated), ull(w.flips_unknown),
            ull(w.presented_late), ull(w.presented_none), ull(w.committed_without_present),
            ull(w.with_lock), ull(w.config_before), ull(w.config_changed),
            ull(unrecorded - std::min(unrecorded, d->unrecorded_seen)), ull(c.unmatched),
            ull(c.late), ull(c.rejected), ull(c.overwritten), ull(d->gone_before_read));
    // The next line reports only the growth since this value; the std::min above gives 0 instead
    // of a wrapped number if the running count ever went down.
    d->unrecorded_seen = unrecorded;
    d->last_line = now;
    d->window = mw_timing_window{};
    // After the closing line with the model off, -1 leaves no window open, so idle time is not
    // counted into the next one.
    d->window_start = end_while_off ? -1 : now;
    return true;
}
