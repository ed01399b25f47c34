/*
 * Decides when the newest planned frame is presented, and for which display refresh. The upper
 * half holds rules that work on the state and times handed to them; mw_tile_plan_present feeds
 * them from the presenter and hands the result to mw_tile_present_issue. A pass first clears its
 * gates (flip gap, full queue, open frame, busy window, catch-up), then takes the plan under
 * pending_lock, works out times with that lock released, issues, and takes it again to settle the
 * outcome. A gate that turns a pass away queues a later one through plan_after, so the plan is not
 * stranded. Flip times reported to mw_tile_plan_note_flip feed the next passes.
 */
#include "receiver/present/present_plan.h"

#include "platform/dispatch/dispatch.h"
#include "receiver/intake/present_glue.h"
#include "receiver/present/copy_ahead.h"
#include "receiver/present/frame_claims.h"
#include "receiver/present/pool_present.h"
#include "receiver/present/present_issue.h"
#include "receiver/present/present_queued.h"
#include "receiver/present/present_times.h"
#include "receiver/present/tile_present.h"
#include "receiver/present/trace_csv.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr double kMs = 0.001;
constexpr double kWatchdog = 0.070;     // s a full gate may stay full before it is written off
constexpr double kOpenFrameLimit = 0.1; // s an open frame may hold planning back
constexpr double kStep60Ms = 16.666666666666668;

// The first refresh of the grid (base, period) at or after t.
double refresh_at_or_after(double base, double period, double t) {
    // Callers must pass a period above zero. With base 100 ms, period 16 ms and t 120 ms, 1.25
    // periods round up to 2, giving 132 ms; a t exactly on the grid is returned as it is.
    return base + std::ceil((t - base) / period) * period;
}

} // namespace

// ---- the rules ------------------------------------------------------------------------------

void mw_adaptive_depth_note_miss(mw_adaptive_depth *a, double t) {
    // The eight newest miss times are kept in a ring, so a ninth overwrites the oldest.
    // mw_adaptive_depth_step needs no order among them, as it tests each time by itself.
    if (!a) return;
    a->misses[a->miss_next % 8] = t;
    a->miss_next = (a->miss_next + 1) % 8;
}

// Moves the depth between 1 and 2. Misses raise it; it falls again once the hold has run out and
// no recent slack lies near the critical point. A change_time above zero means a trial at depth 1
// is still being watched. The state is changed in place, so the pass calls this under stats_lock,
// which also covers the recording of misses.
int mw_adaptive_depth_step(mw_adaptive_depth *a, int depth, double now, double gpu_estimate,
                           const double *slack, uint32_t slack_count) {
    if (!a) return depth;
    int recent = 0, since_change = 0;
    // Entries that are zero or NaN count as empty. A miss at the very moment of the change counts
    // against the new depth.
    for (double m : a->misses) {
        if (!(m > 0)) continue;
        if (m > now - 2.0) recent++;
        if (a->change_time > 0 && m >= a->change_time) since_change++;
    }
    // Slack near this value means the GPU work ends close to the deadline. An estimate of 2 ms
    // puts it at 3.2 ms, so slacks from 1.7 to 4.7 ms are risky; slack far to either side is not
    // counted.
    const double critical = gpu_estimate > 0 ? gpu_estimate + 1.2 * kMs : 3.2 * kMs;
    int risky = 0;
    for (uint32_t i = 0; slack && i < slack_count; ++i)
        if (std::fabs(slack[i] - critical) <= 1.5 * kMs) risky++;
    // Also catches a NaN hold, so the doubling below starts from 4 s.
    if (!(a->hold > 0)) a->hold = 4;
    auto to_two = [&] {
        a->hold_until = now + a->hold;
        a->change_time = 0;
        a->changes++;
        return 2;
    };
    if (depth <= 1) {
        // During a trial a single miss is enough to go back, and each failed trial doubles the
        // wait before the next one: 4, 8, 16, then 32 s at most.
        if (a->change_time > 0 && since_change >= 1) {
            a->hold = std::min(2 * a->hold, 32.0);
            return to_two();
        }
        // Outside a trial it takes two misses within the last two seconds, so one stray late flip
        // does not deepen the queue.
        if (recent >= 2) return to_two();
        // The trial lasted over two seconds without a miss: it is over, and the next failure
        // starts from the short hold again.
        if (a->change_time > 0 && now - a->change_time > 2.0) {
            a->hold = 4;
            a->change_time = 0;
        }
        return depth;
    }
    // Starts a trial at depth 1. Risky slack blocks it even after the hold has run out, since a
    // shallower queue would leave that work no cover.
    if (now >= a->hold_until && risky == 0) {
        a->change_time = now;
        a->changes++;
        return 1;
    }
    return depth;
}

// Returns the seconds left of the minimum gap between flips, or 0 to go ahead. The extra 0.1 ms
// puts the repeated pass past the gap: with a gap of 8 ms and 3 ms elapsed it returns 5.1 ms. A
// last flip that lies in the future gives 0 and does not block planning.
double mw_plan_flip_gap_delay(double flip_gap, double now, double last_flip) {
    if (!(flip_gap > 0) || !std::isfinite(now) || !std::isfinite(last_flip)) return 0;
    const double elapsed = now - last_flip;
    if (!(elapsed >= 0 && elapsed < flip_gap)) return 0;
    return flip_gap - elapsed + 0.1 * kMs;
}

// A free place in the queue means go. A full queue waits until 70 ms after the last issue and is
// then written off; delay is written for the wait alone.
int mw_plan_watchdog(int32_t in_flight, int32_t depth, double now, double last_issue,
                     double *delay) {
    if (in_flight < depth) return MW_PLAN_GO;
    if (now - last_issue < kWatchdog) {
        // The wait ends 1 ms past the limit, so the next pass can reach the write-off: issued 50
        // ms ago gives 21 ms. The lower bound keeps the delay from going negative.
        if (delay) *delay = std::max(last_issue + kWatchdog - now, -kMs) + kMs;
        return MW_PLAN_WAIT;
    }
    return MW_PLAN_WRITE_OFF;
}

// Holds a present back while a frame's bands are still arriving. Pool frames are exempt; without
// every_present, so are two queues and frames from the ready path. The time limit lets planning go
// on if the frame never closes.
bool mw_plan_open_frame_defers(const mw_plan_open_frame &f, double now) {
    if (!f.guard_on || f.pool || !f.open) return false;
    if (!(f.every_present || (!f.two_queues && !f.ready_path_pending))) return false;
    return now - f.opened_at < kOpenFrameLimit;
}

// Turns measured delays into a present time. The samples are sorted in place, so the caller must
// pass an array whose order it can lose. With fewer than 16 samples the result stays at its
// defaults and the estimate is untouched.
mw_plan_schedule mw_plan_schedule_step(double *samples, uint32_t count, double percentile,
                                       double margin, double *estimate, double capture_media,
                                       double now, double grid_base, double period) {
    mw_plan_schedule out;
    if (!samples || !estimate || count < 16) return out;
    count = std::min<uint32_t>(count, 128);
    std::qsort(samples, count, sizeof(double), mw_compare_doubles);
    const double pct = std::clamp(percentile, 0.0, 100.0);
    // The index is rounded down: 100 samples at 95 percent give 94.05, so samples[94] is used.
    const double p = samples[size_t(double(count - 1) * pct / 100)] + margin;
    // The estimate rises at once but sinks by at most 0.25 ms a call, and a rise of up to 0.5 ms
    // is ignored so that noise does not move it. From 20 ms, a p of 20.4 leaves it, 21 makes it
    // 21, and 15 makes it 19.75.
    double &e = *estimate;
    if (e == 0 || p > e + 0.5 * kMs)
        e = p;
    else if (p < e)
        e -= std::min(e - p, 0.25 * kMs);
    double s = capture_media + e;
    double target = 0;
    if (period > 0 && grid_base > 0) {
        // The present is placed halfway between two refreshes, so jitter of less than half a
        // period either way keeps the target. With a 16 ms period and s 3 ms past a refresh, the
        // target is the refresh at 16 ms and s becomes 8 ms.
        target = refresh_at_or_after(grid_base, period, s + period / 2);
        s = target - period / 2;
    }
    // A present more than 100 ms ahead means the estimate cannot be used. It is cleared, and the
    // caller learns through dropped that its samples should go too.
    if (s > now + 0.1) {
        e = 0;
        out.dropped = true;
        return out;
    }
    out.present_at = s;
    out.target = target;
    return out;
}

// Gives the number of refreshes between two captures, rounded to the nearest: 33 ms at 60 Hz is
// 1.98 steps, so 2. A period outside 4 to 50 ms is replaced by the 60 Hz step. The result can be 0
// when captures come faster than refreshes.
int32_t mw_plan_content_steps(double delta_ms, double period) {
    const double step_ms = period > 0.004 && period < 0.05 ? period * 1000 : kStep60Ms;
    return int32_t(std::lround(delta_ms / step_ms));
}

// Picks the refresh index for a frame so that its spacing on the glass follows the spacing of the
// captures. The out values count only if used is set; the early returns leave it unset, and the
// pass then keeps its other times. A used step also records planned_flip and last_content_ms, from
// which the next step is measured.
mw_plan_lock_out mw_plan_lock_step(mw_plan_lock_state *st, const mw_plan_lock_in &in) {
    mw_plan_lock_out out;
    if (!st) return out;
    mw_present_lock &lock = st->lock;
    if (st->burst && !mw_present_lock_in_burst_window(double(in.capture_ms), in.burst_start_ms)) {
        if (lock.locked) mw_present_lock_reset(&lock);
        return out;
    }
    const double T = in.period, B = in.grid_base, now = in.now;
    // The order of the tests matters: mw_present_lock_check_flip gets the lock by pointer and is
    // reached only once the flip is judged missed. Both take milliseconds, while the state here is
    // in seconds.
    if (in.capture_ms != 0 && T > 0 && B > 0 && lock.locked &&
        mw_present_lock_missed(now * 1000, st->planned_flip * 1000, in.last_real_flip * 1000,
                               T * 1000, 25) &&
        mw_present_lock_check_flip(&lock, now * 1000, st->planned_flip * 1000, 25)) {
        out.fell_back = true;
        return out;
    }
    if (in.capture_ms == 0 || !(T > 0) || !(B > 0)) return out;
    // The time needed before a refresh: GPU work plus 0.9 ms, or 2.9 ms while there is no
    // estimate.
    double need = in.gpu_estimate > 0 ? in.gpu_estimate + 0.9 * kMs : 2.9 * kMs;
    // The earliest refresh still within reach, counted from B. With T 16 ms and a need of 2.9 ms,
    // 10 ms past B gives 1, while 14 ms past B gives 2.
    int64_t k = int64_t(std::ceil((now + need - B) / T));
    const double L = in.real_lead;
    // A negative lead means there is none. Otherwise the flip needs the lead on top of the copy: a
    // 3 ms estimate and a 2 ms lead raise the need from 3.9 to 5.7 ms. It is never lowered here,
    // and k must be worked out again from the new need.
    if (L >= 0 && in.copy_estimate > 0 && in.copy_estimate < 0.05 && L <= 0.05) {
        const double raised = in.copy_estimate + 0.7 * kMs + L;
        if (raised > need) {
            need = raised;
            out.raised_need = true;
        }
        k = int64_t(std::ceil((now + need - B) / T));
    }
    int32_t steps = 1;
    double slack_ms = 0;
    if (lock.locked) {
        const double delta = double(in.capture_ms) - double(st->last_content_ms);
        // A capture time that repeats or runs back, a jump over 500 ms, or a planned flip more
        // than half a second old gives no spacing to follow, so the lock starts over with one
        // step.
        if (delta <= 0 || delta > 500 || now - st->planned_flip > 0.5) {
            mw_present_lock_reset(&lock);
        } else {
            steps = mw_plan_content_steps(delta, T);
            // Indices count from B, which moves between passes. The last index is therefore
            // derived again from the planned flip time; a stored one would refer to an older base.
            lock.last_index = std::llround((st->planned_flip - B) / T);
            // Spare time before the refresh the content asks for; negative when it is already out
            // of reach. With last_index 0, one step, T 16 ms and now plus need 12 ms past B, the
            // slack is 4 ms.
            slack_ms =
                ((std::max(steps, 1) + double(lock.last_index)) * T - (now + need - B)) * 1000;
        }
    }
    const int32_t late = lock.late_steps, early = lock.early_steps;
    const int64_t index = mw_present_lock_advance_held(&lock, k, steps, slack_ms, T * 1000,
                                                       st->hysteresis_ms, now * 1000, st->hold_ms);
    out.used = true;
    out.k = k;
    out.index = index;
    out.steps = steps;
    out.slack_ms = slack_ms;
    out.need = need;
    out.target = B + double(index) * T;
    st->planned_flip = out.target;
    st->last_content_ms = in.capture_ms;
    // The frame is held for a refresh later than the earliest one. Presenting half a period before
    // the target puts it after the refresh ahead of it, so it does not go up early. Otherwise
    // present_at keeps its default and the pass leaves its own time alone.
    if (index > k) {
        out.present_at = B + double(index - 1) * T + T / 2;
        out.held = true;
    }
    (void)late;
    (void)early;
    return out;
}

// Spaces frames by their measured arrival interval, and returns the present time or 0 for no
// pacing. It writes last_target and last_present_at into j; the pass hands in a copy and stores
// the results itself after a successful issue.
double mw_tile_arrival_pace(mw_arrival_jitter *j, double *target, double now, double B, double T) {
    if (target) *target = 0;
    if (!j) return 0;
    // Needs a plausible period, a grid and an arrival no more than half a second away, and at
    // least one sample. If one of these fails, the old target is dropped so that a later frame
    // does not step from it.
    const bool usable = std::isfinite(now) && std::isfinite(B) && B > 0 && std::isfinite(T) &&
                        T >= 0.001 && T <= 0.5 && std::fabs(now - B) <= 0.5 && j->samples > 0 &&
                        j->last_arrival <= now && now - j->last_arrival <= 0.5;
    if (!usable) {
        j->last_target = 0;
        j->last_present_at = 0;
        return 0;
    }
    const double lead = j->lead > 0 && j->lead <= 0.002 ? j->lead : 0.002;
    const int64_t k = int64_t(std::ceil((now + lead - B) / T));
    int64_t index = k;
    if (j->last_target > 0 && std::fabs(j->last_target - now) <= 0.5) {
        // m is the refresh after the last target, o the one nearest to a whole interval after it.
        // With T 16 ms, last target 5 and an interval of 33 ms, m is 6 and o is 7; with k at 6 the
        // result is 7. The cap of k + 1 wins over both, so pacing adds at most one refresh of
        // delay.
        const int64_t m = std::llround((j->last_target - B) / T) + 1;
        const int64_t o = std::llround((j->last_target + j->interval - B) / T);
        index = std::min(std::max({o, k, m}), k + 1);
    }
    const double t = B + double(index) * T;
    j->last_target = t;
    const double at = std::max(now, t - lead);
    j->last_present_at = at;
    if (target) *target = t;
    return at;
}

// Finds times for a frame that follows a real flip at a within the last period, with b as the
// current time and e as the time needed. Both outputs are zeroed first, and false means no hold
// applies, for instance when the last flip is a full period old.
bool mw_tile_held_at_times(double *present_at, double *target, double a, double b, double B,
                           double T, double e) {
    if (present_at) *present_at = 0;
    if (target) *target = 0;
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(B) || !(B > 0) || !(a > 0) ||
        !std::isfinite(T) || T < 0.001 || T > 0.5 || std::fabs(b - B) > 0.5 || b < a ||
        !(b - a < T))
        return false;
    const double lead = e > 0 && e <= 0.5 ? e : 2 * kMs;
    double t = refresh_at_or_after(B, T, b + lead);
    if (t - a < T / 2) t += T; // never the refresh right after the real flip
    double pa, tg;
    // The present point halfway before t has passed, so the next one is taken. With a at B, T 16
    // ms and a need of 2.9 ms, b at 5 ms gives target 16 and present 8; b at 10 ms gives target 32
    // and present 24.
    if (b >= t - T / 2) {
        tg = t + T;
        pa = t + T / 2;
    } else {
        tg = t;
        pa = t - T / 2;
    }
    if (present_at) *present_at = pa;
    if (target) *target = tg;
    return true;
}

// Moves a present to the refresh planned for it when the current target is more than half a period
// earlier. An empty target is filled with the earliest reachable refresh first, and stays filled
// even when the result is false. With T 16 ms, target 16 and planned 32 give target 32, present
// 24.
bool mw_plan_later_vblank(double *target, double *present_at, double planned_target, double now,
                          double gpu_estimate, double B, double T) {
    if (!target || !present_at || !(T > 0) || !(B > 0)) return false;
    if (!(*target > 0))
        *target = refresh_at_or_after(
            B, T, now + (gpu_estimate > 0 ? gpu_estimate : 2 * kMs) + 0.9 * kMs);
    if (*target + T / 2 < planned_target) {
        *target = planned_target;
        *present_at = planned_target - T / 2;
        return true;
    }
    return false;
}

// ---- the pass -------------------------------------------------------------------------------

namespace {

// The base for refresh indices: the last vblank, or the parked flip time once the park is on and
// has been updated.
double parked_grid(mw_tile_presenter *p, double now, double period) {
    const double base = p->last_vblank.load();
    if (mw_flip_park_on(&p->park) && p->park.last_update.load() > 0 && period > 0)
        return mw_parked_flip_time(&p->park, base, now, period);
    return base;
}

// A pass again after `delay` seconds, on the present queue (guarded); `armed` is cleared
// first when given.
void plan_after(mw_tile_presenter *p, double delay, std::atomic<int32_t> *armed) {
    // The flag is cleared here as well, because no block will run to do it; left set, it would
    // stop later passes from arming a wake.
    if (!p->present_dispatch || p->closed.load()) {
        if (armed) armed->store(0);
        return;
    }
    const int64_t ns = std::max<int64_t>(0, int64_t(std::llround(delay * 1e9)));
    mw_queue_after(p->present_dispatch, ns, mw_tile_guarded_block(p->intake, [p, armed] {
                       // Cleared before the pass runs, so that this pass can arm the next wake if
                       // the same gate still holds.
                       if (armed) armed->store(0);
                       if (!p->closed.load()) mw_tile_plan_present(p);
                   }));
}

} // namespace

bool mw_tile_replace_rule_on(const mw_tile_presenter *p) {
    return p && p->replace_rule.load() == 1 && p->sw.latest && !p->sw.paced_flips &&
           !p->sw.dejitter && p->pace_kind.load() == 0;
}

// Applies when neither the schedule nor the lock sets the times, so arrival pacing does not
// overwrite a plan of theirs.
bool mw_tile_arrival_pacing_on(const mw_tile_presenter *p) {
    return p && p->sw.latest && !p->sw.paced_flips && !p->sw.dejitter &&
           !p->modes.scheduled.load() && !p->modes.lock_on.load() && p->pace_kind.load() == 0;
}

bool mw_tile_window_busy(mw_tile_presenter *p) {
    // A present still on its way to the glass counts as a flip the window has yet to take.
    return p && p->config.window_busy &&
           (mw_tile_in_flight_count(p) > 0 || p->config.window_busy(p->config.flipped_ctx));
}

// Makes the frame held behind the current one the planned frame. The pass calls it with
// pending_lock held. Clearing held_ticket makes a second call do nothing until another frame is
// held.
void mw_tile_promote_held(mw_tile_presenter *p, double now) {
    if (!p->held_ticket || p->held_slot < 0 || p->held_slot >= MW_TILE_SLOTS) return;
    const mw_tile_slot_data &s = p->slots[p->held_slot];
    p->latest_slot = p->held_slot;
    // The held frame's own slot: left at the frame it was held behind, the promoted present
    // showed that older frame again.
    p->planned.slot = p->held_slot;
    p->planned.sequence = s.sequence;
    p->planned.capture_ms = s.capture_ms;
    p->planned.capture_ns = s.capture_ns;
    p->planned.reference_ms = s.reference_ms;
    p->planned.capture_media = s.capture_media;
    p->planned.target = p->held_target;
    p->planned.ready_path_pending = 1;
    p->held_ticket = 0;
    p->planned.planned = 1;
    p->planned.planned_at = now;
}

// Copies the lock state and estimate out of the planner's working fields. The pass calls it under
// pending_lock after a ready path present is issued, so the copies change together there.
void mw_tile_plan_publish(mw_tile_presenter *p) {
    if (!p) return;
    mw_tile_plan_state &ps = p->plan_state;
    ps.lock_copy = ps.lock.lock;
    ps.lock_planned_flip_copy = ps.lock.planned_flip;
    ps.lock_last_content_copy = ps.lock.last_content_ms;
    ps.schedule_estimate_copy = ps.schedule_estimate;
}

void mw_tile_plan_note_flip(mw_tile_presenter *p, double presented, double expected) {
    if (!p || !(presented > 0)) return;
    p->last_flip_time.store(presented);
    const double period = p->refresh_period.load();
    // Late means more than half a period past the expected time: with a 16 ms period, 9 ms late is
    // a miss and 7 ms is not. The miss ring is shared with the depth step in the pass, hence
    // stats_lock.
    if (expected > 0 && period > 0 && presented > expected + period / 2) {
        std::lock_guard<std::mutex> lock(p->stats_lock);
        mw_adaptive_depth_note_miss(&p->plan_state.depth, presented);
    }
}

void mw_tile_plan_present(mw_tile_presenter *p) {
    if (!p || p->closed.load() || !p->showing.load()) return;
    const int kind = p->pace_kind.load();
    if (p->sw.dejitter || kind == 3 || kind == 4) return;
    // The paced-flip thread and the pacer present their frames themselves.
    if (p->sw.paced_flips || (p->threads.pacer_running.load() && (kind == 1 || kind == 2))) return;
    mw_tile_plan_state &ps = p->plan_state;
    const double now = mw_tile_now(p);
    const double T = p->refresh_period.load();

    double gpu_estimate;
    {
        std::lock_guard<std::mutex> lock(p->stats_lock);
        ps.passes++;
        gpu_estimate = p->stats.gpu_average;
        const bool adaptive = p->modes.adaptive_depth.load() != 0;
        if (adaptive && !ps.adaptive_was) ps.depth = mw_adaptive_depth{}; // turned on: start over
        ps.adaptive_was = adaptive;
        if (adaptive) {
            const int depth =
                mw_adaptive_depth_step(&ps.depth, p->pending_depth.load(), now, gpu_estimate,
                                       p->stats.grid_slack, p->stats.slack_count);
            p->pending_depth.store(depth);
        }
    }

    const double gap =
        mw_plan_flip_gap_delay(p->modes.flip_gap.load(), now, p->last_flip_time.load());
    if (gap > 0) {
        // The exchange lets one delayed pass be outstanding for this gate; passes that arrive
        // meanwhile just return. The other armed flags work the same way.
        if (!ps.gap_armed.exchange(1)) plan_after(p, gap, &ps.gap_armed);
        return;
    }

    double wake = 0;
    switch (mw_plan_watchdog(mw_tile_in_flight_count(p), p->pending_depth.load(), now,
                             p->last_issue.load(), &wake)) {
    case MW_PLAN_WAIT:
        if (!ps.watchdog_armed.exchange(1)) plan_after(p, wake, &ps.watchdog_armed);
        return;
    case MW_PLAN_WRITE_OFF: {
        // Presents the system lost: the count and its generation go in one store, so their
        // late handlers leave the new count alone.
        ps.watchdog_fires.fetch_add(1);
        mw_tile_in_flight_reset(p);
        // A drawable copied ahead belongs to a flip that never came back: it goes too.
        mw_tile_ahead_clear(p);
        // The lock steps from a planned flip that will not be confirmed, so it starts over. The
        // pass then goes on and plans in the emptied queue.
        mw_present_lock_reset(&ps.lock.lock);
        std::lock_guard<std::mutex> lock(p->stats_lock);
        ps.watchdog_resets++;
        break;
    }
    default:
        break;
    }

    // The frame textures change only while presents are quiesced, and a quiesce waits for
    // this block: the picture stays valid while the pass runs.
    mw_gpu_texture *picture = mw_tile_intake_picture(p->intake);

    const bool replace_active = mw_tile_replace_rule_on(p);
    mw_tile_issue issue;
    mw_tile_pending_present record{};
    bool ready_path_pending = false;
    int32_t slot = -1;
    mw_arrival_jitter jitter;
    double planned_target = 0, capture_media = 0;
    // Asked before pending_lock: the window's locks are never taken under it.
    const bool window_busy = mw_tile_window_busy(p);
    {
        std::unique_lock<std::mutex> lock(p->intake->pool.pending_lock);
        if (!replace_active && p->planned.ready_path_pending) {
            // Without the later-vblank rule a frame from the ready path is planned as any
            // other: its marker goes and the lock starts over.
            p->planned.ready_path_pending = 0;
            mw_present_lock_reset(&ps.lock.lock);
        }
        if (p->quiescing || !p->planned.planned || !picture) return;

        mw_plan_open_frame guard;
        guard.guard_on = p->sw.open_frame_guard;
        guard.pool = p->fs_pool;
        guard.every_present = p->intake->pool.open_guard_all.load() != 0;
        guard.two_queues = p->sw.two_queues;
        guard.ready_path_pending = p->planned.ready_path_pending != 0;
        guard.open = p->intake->bands_arriving.load() != 0;
        guard.opened_at = p->intake->band_started.load();
        if (mw_plan_open_frame_defers(guard, now)) {
            // pending_lock is released before stats_lock is taken, so the two are not nested on
            // this path.
            lock.unlock();
            {
                std::lock_guard<std::mutex> stats(p->stats_lock);
                ps.open_frame_deferrals++;
            }
            // The last band may have been handed over before the frame was marked closed, and
            // no further frame need come: look again shortly (the guard ends after 100 ms).
            if (!ps.open_frame_armed.exchange(1)) plan_after(p, 0.001, &ps.open_frame_armed);
            return;
        }

        // The window draws slower than the panel flips: a present made now would only replace
        // a flip the window has not taken. Newer frames replace the plan meanwhile.
        if (window_busy && now - p->planned.planned_at < 0.1) {
            // The wait counts from planned_at and ends after 100 ms, so a window that stays busy
            // does not block a plan for good.
            lock.unlock();
            {
                std::lock_guard<std::mutex> stats(p->stats_lock);
                ps.window_deferrals++;
            }
            if (!ps.window_armed.exchange(1)) plan_after(p, 0.001, &ps.window_armed);
            return;
        }

        ps.catchup.on = p->modes.catchup_on.load();
        ps.catchup.lead = p->modes.catchup_lead.load();
        const int32_t starts = ps.catchup.starts;
        double hold_until = 0;
        if (mw_present_catchup_step(&ps.catchup, int32_t(p->planned.sequence), &hold_until, now,
                                    now - p->planned.planned_at, T)) {
            const uint32_t sequence = p->planned.sequence;
            const double waited_ms = (now - p->planned.planned_at) * 1000;
            lock.unlock();
            // A changed start count marks the beginning of a hold; later passes within the same
            // hold are not counted or traced again.
            if (ps.catchup.starts != starts) {
                {
                    std::lock_guard<std::mutex> stats(p->stats_lock);
                    ps.catchup_starts++;
                }
                if (mw_trace_writing())
                    mw_trace_line("K,%u,%.2f,%.2f\n", sequence, mw_tile_wall_ms(p, now), waited_ms);
            }
            // Aims 0.2 ms past the end of the hold so that the next pass finds it over; the bound
            // keeps the delay at zero or more when the end has already passed.
            plan_after(p, std::max(hold_until - now, -0.2 * kMs) + 0.2 * kMs, nullptr);
            return;
        }

        ready_path_pending = p->planned.ready_path_pending != 0;
        // The frame texture, or in the pool kinds the planned slot's plane through a claim.
        if (!mw_tile_issue_source(p, picture, &issue)) {
            p->planned.planned = 0; // its slot was rewritten or may not be shown
            if (p->held_ticket) {
                // Nothing is ahead of a frame held behind it any more: it is planned now.
                mw_tile_promote_held(p, now);
                lock.unlock();
                plan_after(p, 0, nullptr);
            }
            return;
        }
        // A slot of -1 stands for the single frame texture, whose record lives in single_pending.
        slot = p->fs_pool || mw_tile_snapshots_on(p) ? p->planned.slot : -1;
        mw_tile_pending_present &held =
            slot >= 0 && slot < MW_TILE_SLOTS ? p->slots[slot].pending : p->single_pending;
        // The record is taken out before the lock is released, so it is not found valid in its old
        // place while the present is being issued. If the issue fails, the code below puts it back
        // or settles it.
        record = held;
        held.valid = 0;
        if (ready_path_pending) p->planned.planner_presenting = 1;
        issue.capture_ms = p->planned.capture_ms;
        issue.capture_ns = p->planned.capture_ns;
        issue.reference_ms = p->planned.reference_ms;
        issue.sequence = p->planned.sequence;
        issue.planned = true;
        planned_target = p->planned.target;
        capture_media = p->planned.capture_media;
        // Pacing works on this copy outside the lock, while new arrivals may change the original.
        jitter = p->jitter;
        p->planned.reference_ms = 0;
    }

    const double B = parked_grid(p, now, T);
    double present_at = 0, target = 0, scheduled_at = 0;

    if (p->modes.scheduled.load()) {
        mw_schedule_samples smp;
        mw_tile_schedule_samples(p, &smp);
        const mw_plan_schedule s =
            mw_plan_schedule_step(smp.values, smp.count, smp.percentile, smp.margin,
                                  &ps.schedule_estimate, capture_media, now, B, T);
        std::lock_guard<std::mutex> lock(p->stats_lock);
        // The samples behind a dropped estimate go with it, so the next estimate is not built from
        // them.
        if (s.dropped) {
            p->stats.ctr_count = 0;
            p->stats.ctr_index = 0;
        }
        ps.schedule_estimate_ms = ps.schedule_estimate * 1000;
        present_at = scheduled_at = s.present_at;
        target = s.target;
    }

    mw_plan_lock_out lk;
    ps.lock.on = p->modes.lock_on.load() != 0;
    ps.lock.hysteresis_ms = p->modes.lock_hysteresis_ms.load();
    ps.lock.burst = p->modes.lock_burst.load() != 0;
    ps.lock.hold_ms = p->modes.lock_hold_ms.load();
    ps.lock.plan_real = p->modes.plan_real.load() != 0;
    // A time from the schedule takes precedence; the lock plans when that gave none.
    if (ps.lock.on && !(scheduled_at > 0)) {
        mw_plan_lock_in in;
        in.now = now;
        in.capture_ms = issue.capture_ms;
        in.grid_base = B;
        in.period = T;
        in.gpu_estimate = gpu_estimate;
        // A present's GPU work is its output copy into the drawable, so the copy estimate is
        // the presents' GPU-time average.
        in.copy_estimate = gpu_estimate;
        in.last_real_flip = p->last_flip_time.load();
        in.burst_start_ms = p->intake->large_capture_ms.load();
        // The lead of -1 stays unless a held-at point is found, and then mw_plan_lock_step does
        // not raise its need.
        double grid = 0, lead = -1;
        if (ps.lock.plan_real && !replace_active &&
            mw_held_at_point(&p->park, p->last_vblank.load(), now, T, &grid, &lead)) {
            in.grid_base = grid;
            in.real_lead = lead;
        }
        const int32_t late = ps.lock.lock.late_steps, early = ps.lock.lock.early_steps;
        lk = mw_plan_lock_step(&ps.lock, in);
        if (lk.used) {
            target = lk.target;
            if (lk.present_at > 0) present_at = lk.present_at;
            std::lock_guard<std::mutex> lock(p->stats_lock);
            ps.lock_plans++;
            if (lk.held) ps.lock_holds++;
            ps.lock_late += uint32_t(ps.lock.lock.late_steps - late);
            ps.lock_early += uint32_t(ps.lock.lock.early_steps - early);
        }
    }

    const bool paced_by_arrival = mw_tile_arrival_pacing_on(p);
    // Replaces present_at even with 0, which means the frame is not paced.
    if (paced_by_arrival) present_at = mw_tile_arrival_pace(&jitter, &target, now, B, T);

    // The order matters: mw_plan_later_vblank may change the target even when the lock was not
    // used, and lk.used then decides whether the lock must be told. Without the update it would
    // measure the next frame from a refresh this one no longer aims at.
    if (replace_active && ready_path_pending && T > 0 && B > 0 &&
        mw_plan_later_vblank(&target, &present_at, planned_target, now, gpu_estimate, B, T) &&
        lk.used) {
        ps.lock.planned_flip = target;
        ps.lock.lock.last_index = std::llround((target - B) / T);
    }

    if (p->sw.interval_lock && p->sw.latest && !p->sw.paced_flips && !p->sw.dejitter && kind == 0) {
        const double need = gpu_estimate > 0 ? gpu_estimate + 0.9 * kMs : 2.9 * kMs;
        double held_at = 0, held_target = 0;
        // Can only move the present later. An unset present_at of 0 is below every held time, so
        // it takes the held one.
        if (mw_tile_held_at_times(&held_at, &held_target, p->last_flip_time.load(), now, B, T,
                                  need) &&
            present_at < held_at) {
            present_at = held_at;
            target = held_target;
        }
    }

    if (mw_trace_writing()) {
        auto wall = [p](double t) { return t > 0 ? mw_tile_wall_ms(p, t) : 0.0; };
        mw_trace_line("D,%u,%.3f,%.3f,%.4f,%.3f,%d,%lld,%lld,%d,%.3f,%.3f,%.3f,%.3f,%.3f\n",
                      issue.sequence, wall(now), wall(B), T * 1000, gpu_estimate * 1000,
                      lk.used ? 1 : 0, (long long)(lk.used ? lk.k : -1),
                      (long long)(lk.used ? lk.index : -1), lk.used ? lk.steps : 0,
                      lk.used ? lk.slack_ms : 0.0, wall(scheduled_at), wall(present_at),
                      wall(target), lk.used ? lk.need * 1000 : 0.0);
    }

    issue.a = present_at;
    issue.b = target;
    issue.c = target;
    // The issue runs without pending_lock, so the pass holds its own reference to the texture
    // until the call returns.
    mw_gpu_texture_retain(picture);
    const bool issued = mw_tile_present_issue(p, &issue);
    mw_gpu_texture_release(picture);

    std::unique_lock<std::mutex> lock(p->intake->pool.pending_lock);
    // Nothing was presented. Meanwhile the slot or the plan may have changed, so the saved record
    // goes back only where it still belongs; otherwise a valid one is settled rather than lost.
    if (!issued) {
        const bool same = p->planned.sequence == issue.sequence;
        if (!ready_path_pending) {
            // A matching ticket shows that the slot still holds the frame that was tried; a
            // rewritten slot must not get the old frame's record.
            if (slot >= 0 && slot < MW_TILE_SLOTS &&
                p->slots[slot].ready_ticket == issue.ready_ticket)
                p->slots[slot].pending = record;
            else if (slot < 0 && same && !p->single_pending.valid)
                p->single_pending = record;
            else if (record.valid)
                mw_tile_settle_present(p, &record, p->newest_pending_sequence);
        } else if (slot >= 0 && slot < MW_TILE_SLOTS) {
            p->planned.planner_presenting = 0;
            if (p->planned.ready_path_pending && same &&
                p->slots[slot].ready_ticket == issue.ready_ticket) {
                p->slots[slot].pending = record;
                // The plan's reference time was zeroed when the frame was taken, so the retry
                // needs it back from the slot.
                p->planned.reference_ms = p->slots[slot].reference_ms;
            } else if (record.valid) {
                mw_tile_settle_present(p, &record, p->newest_pending_sequence);
            }
        } else {
            p->planned.planner_presenting = 0;
            if (same && !p->single_pending.valid)
                p->single_pending = record;
            else if (record.valid)
                mw_tile_settle_present(p, &record, p->newest_pending_sequence);
        }
        // The plan stays open for another try, and its age starts again from this pass, which also
        // restarts the busy window's 100 ms.
        p->planned.planned = 1;
        p->planned.planned_at = now;
        return;
    }
    {
        std::lock_guard<std::mutex> stats(p->stats_lock);
        ps.issued++;
    }
    // A newer frame planned during the issue has another sequence and stays planned.
    if (p->planned.sequence == issue.sequence) p->planned.planned = 0;
    // If the jitter state was restarted during the issue, the target found from the old copy must
    // not be written into the new one.
    if (paced_by_arrival && p->jitter.restarts == jitter.restarts) {
        // The refresh the present was issued for, which held-at may have moved one later: the
        // next frame aims past it. Told the earlier one, it would aim at the same refresh and
        // replace this frame there, and so every second frame from then on.
        const bool paced = jitter.last_target > 0;
        p->jitter.last_target = paced ? target : 0;
        p->jitter.last_present_at = paced ? present_at : 0;
    }
    if (ready_path_pending) {
        p->planned.planner_presenting = 0;
        p->last_planned_target = target;
        mw_tile_plan_publish(p);
        if (p->planned.ready_path_pending && p->planned.sequence == issue.sequence) {
            p->planned.ready_path_pending = 0;
            if (p->held_ticket) {
                // The held frame aims at least one refresh past the one just issued, so it does
                // not replace this frame there. With target 32 ms and T 16 ms, a held target of 40
                // becomes 48, while 64 stays.
                p->held_target = std::max(target + T, p->held_target);
                mw_tile_promote_held(p, now);
            }
        }
        // The follow-up pass takes the promoted frame, or a newer one planned meanwhile; with
        // nothing planned it returns early.
        lock.unlock();
        mw_queue_async(p->present_dispatch, mw_tile_guarded_block(p->intake, [p] {
                           if (!p->closed.load()) mw_tile_plan_present(p);
                       }));
    }
}

// Shows the latest frame once more, without a planned time. It gives way to a planned frame, a
// quiesce or a full queue, and queues no retry of its own.
void mw_tile_present_latest_again(mw_tile_presenter *p, bool keep_warm) {
    if (!p || p->closed.load() || !p->showing.load()) return;
    if (mw_tile_in_flight_count(p) >= p->pending_depth.load()) return;
    mw_gpu_texture *picture = mw_tile_intake_picture(p->intake);
    mw_tile_issue issue;
    issue.keep_warm = keep_warm;
    {
        std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
        if (p->quiescing || p->planned.planned || !picture) return;
        issue.frame = picture;
        issue.width = p->intake->frame_width;
        issue.height = p->intake->frame_height;
        // The frame texture takes a frame's bands one by one: between them it holds the new top
        // over the old bottom, so it is not shown again until the last band is in.
        const bool frame_open = p->intake->bands_arriving.load() != 0;
        // Tracks whether the present would read the shared frame texture. If so, an open frame
        // must stop it; a snapshot may be shown while bands arrive.
        bool reads_frame = !p->fs_pool;
        if (p->fs_pool || p->sw.two_queues) {
            const int32_t slot = p->latest_slot;
            // A slot without a ticket has no finished frame to show.
            if (slot < 0 || slot >= MW_TILE_SLOTS || !p->slots[slot].ready_ticket) return;
            issue.ready_ticket = p->slots[slot].ready_ticket;
            if (mw_gpu_texture *snapshot = mw_tile_snapshot_texture(p, slot)) {
                mw_tile_issue_keep_frame(&issue, snapshot); // never the frame being written
                issue.colour = mw_tile_snapshot_colour(p, slot);
                reads_frame = false;
            } else if (mw_tile_snapshots_on(p)) {
                // Snapshots are on but this slot has none, so there is nothing stable to show;
                // falling back to the frame texture could show another frame.
                return;
            }
            if (reads_frame && frame_open) return;
            issue.claim = mw_tile_claim_frame_view(p, slot);
            // In the pool the claim is required, as for planned frames. With two queues and no
            // pool the present goes on without one.
            if (p->fs_pool && !issue.claim) return;
            issue.sequence = p->slots[slot].sequence;
        } else if (frame_open) {
            return;
        }
    }
    mw_gpu_texture_retain(picture);
    mw_tile_present_issue(p, &issue);
    mw_gpu_texture_release(picture);
}

// Queues the re-present and returns at once, so the checks on the current state happen later, on
// the present queue.
void mw_tile_keep_warm_present(void *, mw_tile_presenter *p) {
    if (!p || !p->present_dispatch) return;
    // A new frame planned meanwhile wins: the re-present gives way to it (planned is checked
    // again on the queue).
    mw_queue_async(p->present_dispatch, mw_tile_guarded_block(p->intake, [p] {
                       if (!p->closed.load()) mw_tile_present_latest_again(p, true);
                   }));
}
