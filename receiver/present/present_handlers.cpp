/*
 * Collects what each present leaves behind once the GPU and then the display report on it. Both
 * handlers share one capture record: the completed handler stores the GPU completion time and
 * settles the claim, and the presented handler turns the flip time into statistics, trace lines
 * and lead corrections. The capture's gate flag decides which of the two lowers the in-flight
 * count and queues the next planning pass. Statistics are changed under stats_lock, while planning
 * is only queued, so it never runs inside a callback.
 */
#include "receiver/present/present_handlers.h"

#include "platform/dispatch/dispatch.h"
#include "receiver/intake/present_glue.h"
#include "receiver/present/frame_claims.h"
#include "receiver/present/present_plan.h"
#include "receiver/present/tile_cursor.h"
#include "receiver/present/timing_ring.h"
#include "receiver/present/trace_csv.h"

#include <algorithm>
#include <cmath>

namespace {

int64_t to_us(double s) {
    return int64_t(std::llround(s * 1e6));
}

// An average of 0 means no sample yet, so the first sample is taken whole instead of being pulled
// towards zero.
double ewma(double old, double sample) {
    return old > 0 ? 0.9 * old + 0.1 * sample : sample;
}

} // namespace

void mw_tile_replan(mw_tile_presenter *p) {
    if (!p || !p->present_dispatch || !p->plan || p->closed.load()) return;
    // The closed flag is tested again inside the block, because the presenter may close between
    // queueing and running.
    mw_queue_async(p->present_dispatch, mw_tile_guarded_block(p->intake, [p] {
                       if (!p->closed.load()) p->plan(p);
                   }));
}

void mw_tile_note_flip(mw_tile_presenter *p, mw_drawable *drawable, double presented) {
    if (presented > 0 && drawable && p->config.flipped)
        p->config.flipped(p->config.flipped_ctx, drawable);
}

void mw_trace_present(mw_tile_presenter *p, uint32_t sequence, double presented,
                      double issue_start, double callback, double expected_refresh,
                      double present_at, double drawable_presented, double drawable_wait_ms,
                      double planned_time, double present_at_given) {
    if (!mw_trace_writing()) return;
    // Zero marks an unknown time and must stay 0.0 in the trace; converting it would give a
    // plausible but false wall time.
    auto wall = [p](double t) { return t > 0 ? mw_tile_wall_ms(p, t) : 0.0; };
    mw_trace_line("P,%u,%.2f,%.2f,%.2f,%.9f,%.9f,%.9f,%.3f,%c,%.9f,%.9f\n", sequence,
                  wall(issue_start), wall(presented), wall(callback), expected_refresh,
                  present_at, drawable_presented, drawable_wait_ms,
                  drawable_presented > 0 ? 's' : 'z', planned_time, present_at_given);
}

void mw_tile_on_present_completed(const mw_tile_capture_ptr &c, mw_gpu_command_buffer *cb) {
    mw_tile_presenter *p = c->presenter;
    const double now = mw_tile_now(p);
    c->gpu_completion.store(now);
    // With the gate on, a finished command buffer frees the in-flight place and replans; otherwise
    // both wait for the presented handler. Testing the same flag in both places keeps one present
    // from being lowered twice.
    if (c->gpu_gate) {
        mw_tile_in_flight_lower(p, c->generation);
        if (c->planned) mw_tile_replan(p);
    }
    const double start = mw_gpu_gpu_start_time(cb), end = mw_gpu_gpu_end_time(cb);
    const bool failed = mw_gpu_command_buffer_status(cb) == MW_GPU_STATUS_ERROR;
    if (c->timing_slot >= 0)
        mw_timing_ring_record_completion(p->modes.timing_ring.load(), c->timing_slot, c->attempt,
                                         failed, start, end, now);
    {
        std::lock_guard<std::mutex> lock(p->stats_lock);
        auto &s = p->stats;
        if (start > 0) {
            const double gpu = end - start;
            s.gpu_time.add(to_us(gpu));
            s.gpu_average = ewma(s.gpu_average, gpu);
            // Time slept on purpose is taken out. With an issue at 10.000, 0.004 s slept and a GPU
            // end at 10.010, the sample is 0.006 s. Samples outside 0 to 50 ms are dropped so that
            // one stall cannot distort the average.
            const double d = end - c->issue_start - c->slept;
            if (d > 0 && d < 0.050) s.issue_to_end_average = ewma(s.issue_to_end_average, d);
            if (mw_trace_writing())
                mw_trace_line("G,%u,%.3f,%.3f,%.2f,%.3f,%.3f\n", c->sequence,
                              mw_tile_wall_ms(p, start), mw_tile_wall_ms(p, end),
                              mw_tile_wall_ms(p, now),
                              c->commit_time.load() > 0 ? mw_tile_wall_ms(p, c->commit_time.load())
                                                        : 0.0,
                              c->slept * 1000);
        }
        if (c->a > 0 && now > c->a) s.late_presents++;
    }
    if (c->claim) {
        // A failed buffer never ran its encoded signal; without this a snapshot write already
        // queued behind the claim would wait out its whole limit.
        if (failed && p->sw.two_queues && p->present_event)
            mw_gpu_event_signal(p->present_event, c->claim);
        if (!mw_tile_claim_release(p, c->claim, !failed)) mw_tile_raise_finished_claim(p, c->claim);
        mw_tile_serve_watched_claim(p, c->claim);
    }
    if (p->fs_pool && p->pool_group) mw_group_leave(p->pool_group);
}

// Compares this flip with the one before it, so the previous values are read first and replaced
// only after the interval and source steps are counted. The caller must hold stats_lock. A capture
// time of 0 means unknown and leaves the latency samples and the previous capture time alone.
void mw_tile_note_presented(mw_tile_presenter *p, double presented, uint64_t capture_ms,
                            int64_t reference_ms, double completion) {
    const double period = p->refresh_period.load();
    const double base = p->last_vblank.load();
    auto &s = p->stats;
    // The present statistics count every flip with its refresh step and capture-to-glass.
    mw_present_stats_add_presented(
        &s.present_stats, s.previous_presented, presented, period,
        capture_ms ? (mw_tile_wall_ms(p, presented) - double(capture_ms)) / 1000 : NAN);
    int64_t n = 0;
    if (s.previous_presented > 0 && period > 0) {
        // Refreshes between two flips: 0.021 s at a 0.010 s period rounds to 2 and counts in the
        // second bucket. Steps of 0 or above 4 fall in no bucket.
        n = std::llround((presented - s.previous_presented) / period);
        if (n == 1) s.intervals[0]++;
        if (n == 2) s.intervals[1]++;
        if (n == 3 || n == 4) s.intervals[2]++;
    }
    if (s.previous_capture_ms > 0 && capture_ms && period > 0) {
        // Does the same for capture times, which are in milliseconds. Captures 20 ms apart at a
        // 0.010 s period make 2 source steps; if the flips were only 1 refresh apart, steps_above
        // grows. Gaps of more than 4 steps are left out.
        const int64_t steps =
            std::llround((double(capture_ms) - s.previous_capture_ms) / (1000 * period));
        if (steps >= 1 && steps <= 4) {
            s.source_steps++;
            if (n > 0 && steps < n) s.steps_below++;
            if (n > 0 && steps > n) s.steps_above++;
        }
    }
    s.previous_presented = presented;
    if (capture_ms) s.previous_capture_ms = double(capture_ms);
    const double glass_ms = mw_tile_wall_ms(p, presented);
    if (capture_ms) {
        const int64_t us = to_us((glass_ms - double(capture_ms)) / 1000);
        s.capture_to_glass.add(us);
        s.capture_to_glass_period.add(us);
    }
    if (reference_ms) s.reference_to_glass.add(to_us((glass_ms - double(reference_ms)) / 1000));
    if (completion > 0) s.completion_to_glass.add(to_us(presented - completion));
    p->last_presented.store(presented);
    p->presented_once.store(1);
    if (period > 0 && base > 0) {
        double phase = std::fmod(presented - base, period) / period;
        // fmod keeps the sign of its first argument, so a flip before the base vblank gives a
        // negative phase: -0.25 becomes 0.75.
        if (phase < 0) phase += 1;
        s.phases++;
        if (phase < 0.1) s.phases_low++;
        s.phase_sum += phase;
        if (p->sw.paced_flips) {
            // Folding the phase to -0.5..0.5 makes a flip just before a vblank count as slightly
            // early, not very late. A phase of 0.9 becomes -0.1, and at a 0.010 s period the lead
            // shrinks by 0.2 * 0.010 * 0.12 = 0.00024 s. The correction rests at a phase of 0.02.
            const double signed_phase = phase > 0.5 ? phase - 1 : phase;
            p->flip_lead =
                std::clamp(p->flip_lead + 0.2 * period * (signed_phase - 0.02), 0.002, 0.014);
        }
    }
}

// Runs when the display reports a drawable. It enters the pool lifetime before touching further
// presenter state and leaves it as its last step; if entry is refused, the present is not
// recorded.
void mw_tile_on_drawable_presented(const mw_tile_capture_ptr &c, mw_drawable *drawable,
                                   double presented_time) {
    mw_tile_presenter *p = c->presenter;
    if (p->closed.load()) return;
    mw_pool_lifetime *life = p->pool_lifetime.get();
    if (!mw_pool_lifetime_enter(life)) return;
    mw_tile_note_flip(p, drawable, presented_time);
    if (!c->gpu_gate) mw_tile_in_flight_lower(p, c->generation);
    const double now = mw_tile_now(p);
    p->last_presented_callback.store(now);
    const bool known = presented_time > 0;
    // Without a reported time the callback time stands in, so the statistics go on; the ring, the
    // trace and the unknown counter still mark the time as unknown.
    const double presented = known ? presented_time : now;
    if (c->timing_slot >= 0)
        mw_timing_ring_record_presented(p->modes.timing_ring.load(), c->timing_slot, c->attempt,
                                        known ? 1 : 2, presented, now);
    mw_cursor_predict_for_present(p, c->capture_ns, c->cursor_generation, presented);
    // Keep-warm presents write only their own trace line and stay out of the plan, the interval
    // statistics and the lead control.
    if (c->keep_warm) {
        if (mw_trace_writing())
            mw_trace_line("Q,%u,%.2f,%.2f,%.2f\n", c->sequence, mw_tile_wall_ms(p, c->issue_start),
                          known ? mw_tile_wall_ms(p, presented) : 0.0, mw_tile_wall_ms(p, now));
    } else {
        mw_trace_present(p, c->sequence, known ? presented : 0, c->issue_start, now,
                         c->expected_refresh, c->a, presented_time, c->drawable_wait_ms,
                         c->planned_time.load(), c->present_at_given.load());
        mw_tile_plan_note_flip(p, presented_time, c->expected_refresh);
        std::lock_guard<std::mutex> lock(p->stats_lock);
        if (!known) p->stats.unknown_presented++;
        mw_tile_note_presented(p, presented, c->capture_ms, c->reference_ms,
                               c->gpu_completion.load());
        const double period = p->refresh_period.load();
        if (period > 0) {
            mw_present_interval_add(&p->stats.present_intervals,
                                    (presented - c->issue_start) * 1000, period * 1000);
            if (c->target_b > 0) {
                // The two-queue lead follows how late presents land against their target,
                // measured from the best landing of the last 120 presents.
                auto &st = p->stats;
                // Whole refreshes between target and landing: a target of 5.000 and a flip at
                // 5.021 give 2 at a 0.010 s period.
                const int64_t k = std::llround((presented - c->target_b) / period);
                // The minimum restarts with the current value every 120 counted presents, so an
                // old good landing does not set the standard for good.
                st.lead_k_min = st.lead_window == 0 ? k : std::min(st.lead_k_min, k);
                st.lead_window = (st.lead_window + 1) % 120;
                if (k > st.lead_k_min) {
                    // The lead rises fast and falls slowly: one late landing adds 0.5 ms, which
                    // takes 25 landings at the minimum to undo. It moves between 6 and 16 ms.
                    p->queue_lead = std::min(p->queue_lead + 0.0005, 0.016);
                    st.late_presents++;
                } else {
                    p->queue_lead = std::max(p->queue_lead - 0.00002, 0.006);
                }
            }
        }
        // The park is fed here only when the display gave no time, so the callback time is
        // published as the flip.
        if (!known && mw_flip_park_on(&p->park)) {
            const double base = p->last_vblank.load();
            mw_flip_park_publish_flip(&p->park, now, base, period);
            auto &st = p->stats;
            st.park_samples++;
            st.park_phase_sum += mw_flip_park_phase(&p->park, now, base, period, nullptr);
            st.park_offset_ms = mw_flip_park_offset_now(&p->park, now, period) * 1000;
        }
    }
    // Comes after stats_lock is released and before the pool lifetime is left, since it still uses
    // the presenter.
    if (c->planned && !c->gpu_gate) mw_tile_replan(p);
    mw_pool_lifetime_leave(life);
}
