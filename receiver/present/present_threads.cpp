/*
 * Runs the presenter's timed loops: each reads the refresh period and last vblank, works out a
 * wake time on that grid, sleeps to it and then acts on what is pending. The paced-flip and
 * two-queue loops issue presents themselves, while the pacer commits a drawable left in the
 * hand-off slot and then asks the present queue for the next one. Planned pictures and the slot
 * are exchanged under pending_lock, leads and counters under stats_lock, cursor work under
 * cursor_lock. Presented handlers run later and count pacer presents back down, guarded by a
 * generation number. Stopping clears the running flags first, then joins, and only then drops the
 * queued drawable.
 */
#include "receiver/present/present_threads.h"

#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/thread_policy.h"
#include "receiver/intake/present_glue.h"
#include "receiver/present/first_present.h"
#include "receiver/present/frame_claims.h"
#include "receiver/present/present_handlers.h"
#include "receiver/present/present_issue.h"
#include "receiver/present/present_plan.h"
#include "receiver/present/present_queued.h"
#include "receiver/present/tile_present.h"
#include "receiver/present/trace_csv.h"
#include "receiver/present/two_queue_present.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>

namespace {

constexpr double kCheck = 0.050;    // s: every thread looks at its running flag this often
constexpr double kNoTiming = 0.002; // s: the sleep while the display link has not ticked
constexpr double kStall = 0.070;    // s: pacer presents unanswered this long are written off

// Rounds to the nearest nanosecond; a plain cast would cut toward zero and could turn 0.05 s into
// one nanosecond less.
int64_t to_ns(double s) {
    return int64_t(std::llround(s * 1e9));
}

// The stop test handed to the sleeper: arg is the thread's running flag, so a cleared flag ends a
// wait before its deadline.
bool stopped(void *arg) {
    return !static_cast<std::atomic<bool> *>(arg)->load();
}

// The sleeper's hold for a thread's working time: the simulator moves its clock only while
// every thread is parked, so a thread that works holds and parks "holding".
struct WorkHold {
    const mw_sleeper *s;
    explicit WorkHold(const mw_sleeper *sl) : s(sl) { mw_sleeper_hold(s); }
    ~WorkHold() { mw_sleeper_release(s); }
    // Not copyable, because a copy would release the same hold a second time.
    WorkHold(const WorkHold &) = delete;
    WorkHold &operator=(const WorkHold &) = delete;
};

// Sleeps until media time t in waits of at most 50 ms; false once the flag is cleared.
bool sleep_until(mw_tile_presenter *p, std::atomic<bool> &running, double t) {
    const mw_sleeper *s = mw_display_sleeper(p->display);
    const mw_clock *clock = mw_display_clock(p->display);
    // In whole nanoseconds of the display's clock, so the wait and the test agree.
    const int64_t deadline = int64_t(std::ceil(t * 1e9));
    for (;;) {
        if (!running.load()) return false;
        const int64_t now = mw_clock_now_ns(clock);
        if (now >= deadline) return true;
        // Each wait ends at the deadline or 50 ms from now, whichever is earlier. A deadline 120
        // ms away takes waits of about 50, 50 and 20 ms, with the flag tested between them.
        mw_sleeper_wait(s, std::min(deadline, now + to_ns(kCheck)), stopped, &running,
                        MW_SLEEP_HOLDING);
    }
}

bool sleep_for(mw_tile_presenter *p, std::atomic<bool> &running, double seconds) {
    // The relative time is fixed to an absolute deadline once, so waking early for a flag check
    // does not lengthen the sleep.
    return sleep_until(p, running, mw_tile_now(p) + seconds);
}

// The refresh grid, or false (after a 2 ms sleep) before the first tick.
bool grid(mw_tile_presenter *p, std::atomic<bool> &running, double *period, double *base) {
    *period = p->refresh_period.load();
    *base = p->last_vblank.load();
    // Both values must be above zero before the wake rules may use them: with a zero period their
    // stepping loops would never reach the present time.
    if (*period > 0 && *base > 0) return true;
    sleep_for(p, running, kNoTiming);
    return false;
}

// The configured lookup replaces the process environment completely: when it is set, a name it
// does not know is not looked up with getenv.
const char *env_value(mw_tile_presenter *p, const char *name) {
    return p->config.env ? p->config.env(p->config.env_ctx, name) : std::getenv(name);
}

// The first cycle with display timing: the real-time policy, only when asked for and allowed.
bool rt_asked(mw_tile_presenter *p) {
    const char *rt = env_value(p, "MW_RECEIVER_PRESENT_RT");
    return rt && std::strcmp(rt, "1") == 0;
}

// Not asked for, the line is written once at start; asked for but refused, here.
void take_policy(mw_tile_presenter *p, const char *who) {
    const char *why = "not asked for";
    // A zero result means the policy was taken, so nothing is logged. The rt_logged exchange lets
    // one thread write the line even when several are refused.
    if (!rt_asked(p) || mw_thread_set_fifo(2, &why) == 0) return;
    if (!p->threads.rt_logged.exchange(true))
        std::fprintf(p->log, "[tile] present threads: normal scheduling\n");
    (void)who;
}

void note_superseded(mw_tile_presenter *p, mw_tile_pending_present *record, uint32_t newer) {
    if (record->valid) mw_tile_settle_present(p, record, newer);
}

// ---- pacer presents -------------------------------------------------------------------------

struct PacerCapture {
    mw_tile_presenter *p;
    int32_t generation;
    double target, commit;
    uint32_t sequence;
    uint64_t capture_ms;
    int64_t reference_ms;
    double wait_ms;
};

// Runs when the system answers a pacer present, possibly long after the commit. It gives up if the
// presenter is closed or the pool lifetime cannot be entered; once entered, the lifetime must be
// left at the end.
void on_pacer_presented(const PacerCapture &c, mw_drawable *drawable, double presented_time) {
    mw_tile_presenter *p = c.p;
    if (p->closed.load()) return;
    mw_pool_lifetime *life = p->pool_lifetime.get();
    if (!mw_pool_lifetime_enter(life)) return;
    // A write-off advanced the generation: this present is no longer counted.
    if (p->threads.queued_generation.load() == c.generation) {
        // Lowers the count by compare-and-swap and stops at zero, so a write-off that clears it at
        // the same moment cannot drive it negative.
        int32_t q = p->threads.queued_presents.load();
        while (q > 0 && !p->threads.queued_presents.compare_exchange_weak(q, q - 1)) {
        }
    }
    mw_tile_note_flip(p, drawable, presented_time);
    const double now = mw_tile_now(p);
    p->last_presented_callback.store(now);
    const double period = p->refresh_period.load();
    // The target is a wake at refresh + phase x period, so adding the rest of the period gives the
    // following refresh. With a 16 ms period and phase 0.25 the wake is 4 ms after a refresh and
    // the flip is expected 12 ms later.
    const double expected = c.target + (1 - p->sw.pace_phase) * period;
    mw_trace_present(p, c.sequence, presented_time, c.commit, now, expected, c.target,
                     presented_time, c.wait_ms, 0, 0);
    mw_tile_plan_note_flip(p, presented_time, 0);
    {
        std::lock_guard<std::mutex> lock(p->stats_lock);
        // A presented time that is not above zero carries no flip time: it is counted as unknown
        // and the handler's own time stands in for it.
        if (!(presented_time > 0)) p->stats.unknown_presented++;
        mw_tile_note_presented(p, presented_time > 0 ? presented_time : now, c.capture_ms,
                               c.reference_ms, 0);
    }
    mw_pool_lifetime_leave(life);
}

} // namespace

// ---- grid rules -----------------------------------------------------------------------------

double mw_grid_next_after(double base, double period, double t) {
    if (!(period > 0)) return t;
    double n = base + std::ceil((t - base) / period) * period;
    if (!(n > t)) n += period;
    return n;
}

// When the lead point of the next refresh has passed or is too close, the one after is used. With
// base 0, period 16, lead 3 and now 14 ms, the first candidate is 13, so the wake is 29. The
// period must be positive or the loop does not end.
double mw_paced_flip_wake(double base, double period, double now, double lead) {
    double wake = mw_grid_next_after(base, period, now) - lead;
    while (now + 0.0002 > wake)
        wake += period;
    return wake;
}

// The phase can push the wake past a nearer one, which the second loop takes back. With base 0,
// period 16, phase 0.5 and now 5 ms, the next refresh is 16, the wake starts at 24, is 19 ms away
// and so becomes 8. The second loop stops before undoing the 0.3 ms margin. The period must be
// positive.
double mw_pacer_wake(double base, double period, double now, double phase) {
    double wake = mw_grid_next_after(base, period, now) + phase * period;
    while (now + 0.0003 > wake)
        wake += period;
    while (wake - now > period + 0.0003)
        wake -= period;
    return wake;
}

// The extra 0.5 ms keeps target - lead ahead of now. With base 0, period 16 and lead 5, now = 10
// ms gives target 16 and a wake at 11; now = 10.8 ms misses that refresh and gives 32, a wake at
// 27.
double mw_queue_thread_target(double base, double period, double now, double lead) {
    return mw_grid_next_after(base, period, now + lead + 0.0005);
}

// No margin is added here, so the wake can be almost immediate. Without a positive period it
// returns now + lead, which lets the cursor pacer call it before checking the grid.
double mw_cursor_pace_refresh(double base, double period, double now, double lead) {
    return mw_grid_next_after(base, period, now + lead);
}

// ---- the paced-flip thread ------------------------------------------------------------------

void mw_tile_paced_flip_thread(mw_tile_presenter *p) {
    std::atomic<bool> &running = p->threads.paced_running;
    const mw_sleeper *s = mw_display_sleeper(p->display);
    WorkHold hold(s);
    bool policy = false;
    while (running.load()) {
        double T, B;
        if (!grid(p, running, &T, &B)) continue;
        if (!policy) {
            // Set before the attempt, so a refused policy is not tried again at every refresh.
            policy = true;
            take_policy(p, "paced-flip");
        }
        double lead;
        {
            // Read afresh each turn, because the two-queue thread can change flip_lead while this
            // one runs.
            std::lock_guard<std::mutex> lock(p->stats_lock);
            lead = p->flip_lead;
        }
        if (!sleep_until(p, running, mw_paced_flip_wake(B, T, mw_tile_now(p), lead))) break;

        mw_gpu_texture *picture = mw_tile_intake_picture(p->intake);
        mw_tile_issue issue;
        mw_tile_pending_present record{};
        bool taken = false;
        {
            // The plan, the slot's pending record and the frame claim are taken in one step under
            // pending_lock, so the sequence and the picture's data belong together. The present
            // itself runs after the lock is let go.
            std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
            if (!p->quiescing && p->planned.planned && picture) {
                // Clearing the flag makes this turn the plan's only taker; it is set again below
                // if the present fails.
                p->planned.planned = 0;
                taken = true;
                issue.frame = picture;
                issue.width = p->intake->frame_width;
                issue.height = p->intake->frame_height;
                issue.sequence = p->planned.sequence;
                issue.capture_ms = p->planned.capture_ms;
                issue.capture_ns = p->planned.capture_ns;
                issue.reference_ms = p->planned.reference_ms;
                const int32_t slot = p->latest_slot;
                // With a frame-store pool or two queues the picture comes from the latest slot, if
                // its index is in range. Otherwise the intake picture and the single pending
                // record are used.
                if ((p->fs_pool || p->sw.two_queues) && slot >= 0 && slot < MW_TILE_SLOTS) {
                    if (mw_gpu_texture *snapshot = mw_tile_snapshot_texture(p, slot)) {
                        mw_tile_issue_keep_frame(&issue, snapshot); // the frame's snapshot
                        issue.colour = mw_tile_snapshot_colour(p, slot);
                    }
                    issue.ready_ticket = p->slots[slot].ready_ticket;
                    issue.claim = mw_tile_claim_frame_view(p, slot);
                    record = p->slots[slot].pending;
                    // The record moves to this turn: marking the source invalid keeps it from
                    // being settled twice.
                    p->slots[slot].pending.valid = 0;
                } else {
                    record = p->single_pending;
                    p->single_pending.valid = 0;
                }
            }
        }
        bool presented = false;
        // With a frame-store pool a frame that could not be claimed is not presented; it counts as
        // failed and goes back to the plan below.
        if (taken && p->showing.load() && (!p->fs_pool || issue.claim)) {
            // Holds a reference across the present, which runs without pending_lock while the
            // intake may move on to another picture.
            mw_gpu_texture_retain(picture);
            // Issued inside the hold: its waits park holding, so a simulation cannot run time
            // on past the refresh this present was planned for.
            issue.holding = true;
            presented = mw_tile_present_issue(p, &issue);
            mw_gpu_texture_release(picture);
        } else if (issue.claim && !mw_tile_claim_cancel(p, issue.claim)) {
            mw_tile_claim_done(p, issue.claim);
        }
        if (taken && !presented) {
            std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
            // The lock was released during the present, so a newer plan may have arrived. If the
            // sequence is unchanged the same picture is planned again; if not, its record is
            // settled as superseded by the newer sequence.
            if (p->planned.sequence == issue.sequence) {
                p->planned.planned = 1; // shown at the next refresh
                if (record.valid && !p->single_pending.valid) p->single_pending = record;
            } else {
                note_superseded(p, &record, p->planned.sequence);
            }
        }
        std::lock_guard<std::mutex> lock(p->stats_lock);
        auto &c = p->threads.counters;
        // Counts turns that reached their wake. One that took a picture but failed to present it
        // raises neither of the other two counters.
        c.paced_wakes++;
        if (presented) c.paced_presents++;
        if (!taken) c.paced_empty++;
    }
}

// ---- the pacer ------------------------------------------------------------------------------

void mw_tile_pacer_thread(mw_tile_presenter *p) {
    std::atomic<bool> &running = p->threads.pacer_running;
    const mw_sleeper *s = mw_display_sleeper(p->display);
    WorkHold hold(s);
    bool policy = false;
    mw_tile_threads &t = p->threads;
    uint64_t generation = p->modes.pacer_generation.load();
    while (running.load()) {
        double T, B;
        if (!grid(p, running, &T, &B)) continue;
        if (!policy) {
            policy = true;
            take_policy(p, "pacer");
        }
        const double wake = mw_pacer_wake(B, T, mw_tile_now(p), p->sw.pace_phase);
        // Published before the sleep, so other threads can read when the pacer will next look at
        // the slot.
        t.pacer_next_wake.store(wake, std::memory_order_release);
        if (!sleep_until(p, running, wake)) break;
        // A change of present mode took the pacer's picture away: what it queued belongs to
        // the old mode and is dropped, never committed late.
        if (const uint64_t now_generation = p->modes.pacer_generation.load();
            now_generation != generation) {
            generation = now_generation;
            mw_tile_drop_queued(p);
            continue;
        }
        const int kind = p->pace_kind.load();
        // Kinds 1 and 2 are the paced and smooth modes. In any other mode the thread keeps its
        // rhythm but leaves the slot alone.
        if (!p->showing.load() || (kind != 1 && kind != 2)) continue;

        mw_tile_handoff taken;
        {
            std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
            mw_tile_handoff &h = t.handoff;
            // A drawable the GPU has not finished stays in the slot for a later turn and is only
            // counted, so the pacer does not wait for drawing.
            if (h.drawable && h.ready) {
                taken = h;
                // Resetting the record would put the generation back to 0. It is carried over plus
                // one, so a number remembered from the old contents no longer matches.
                const uint64_t generation = h.generation + 1;
                h = mw_tile_handoff{};
                h.generation = generation;
                t.last_pacer_ticket = std::max(t.last_pacer_ticket, taken.ticket);
            } else if (h.drawable) {
                // stats_lock is taken inside pending_lock here; code that needs both must take
                // them in this order, or two threads can block each other.
                std::lock_guard<std::mutex> stats(p->stats_lock);
                t.counters.handoff_not_ready++;
            }
        }
        // Moved on one period before the queue block is sent, so preparation that reads it aims at
        // the next wake and not at the one just used. The block is sent even when the slot gave
        // nothing, which keeps the slot being refilled.
        t.pacer_next_wake.store(wake + T, std::memory_order_release);
        if (p->present_dispatch)
            mw_queue_async(p->present_dispatch,
                           mw_tile_guarded_block(p->intake, [p] { mw_tile_queue_block(p); }));
        if (!taken.drawable) continue;

        const double now = mw_tile_now(p);
        t.last_commit_time.store(now);
        // Raised before the commit, so the handler cannot try to lower the count before this
        // present is in it.
        t.queued_presents.fetch_add(1);
        PacerCapture c{p,
                       t.queued_generation.load(),
                       wake,
                       now,
                       taken.sequence,
                       taken.capture_ms,
                       taken.reference_ms,
                       taken.drawable_wait_ms};
        // Added before the present is encoded and committed, so that the flip cannot happen
        // without a handler to report it.
        mw_drawable_add_presented_handler(
            taken.drawable, [c](mw_drawable *d, double when) { on_pacer_presented(c, d, when); });
        bool committed = false;
        mw_present_note_unrecorded(&p->modes);
        if (mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(p->present_queue)) {
            if (mw_present_audit_first_present(taken.drawable, "pacer", p->log))
                mw_command_buffer_present(cb, taken.drawable);
            mw_gpu_commit(cb);
            mw_gpu_command_buffer_release(cb);
            committed = true;
        }
        // Taking the hand-off took over its reference to the drawable, which is given up here
        // whether or not a command buffer was made.
        mw_drawable_release(taken.drawable);
        std::lock_guard<std::mutex> lock(p->stats_lock);
        if (committed) {
            t.counters.pacer_commits++;
            t.counters.total_presents++;
            p->stats.presents_issued++;
        }
    }
}

// ---- the cursor pacer -----------------------------------------------------------------------

void mw_tile_cursor_pacer_thread(mw_tile_presenter *p) {
    std::atomic<bool> &running = p->threads.cursor_running;
    const mw_tile_cursor_hooks &hooks = p->threads.cursor_hooks;
    double lead = 0.003;
    if (const char *v = env_value(p, "MW_CURSOR_PACE_LEAD_MS")) {
        const double ms = std::strtod(v, nullptr);
        // Only a positive, finite number of milliseconds replaces the 3 ms default: "4.5" gives
        // 0.0045 s, while text that is no number reads as 0 and is ignored.
        if (ms > 0 && std::isfinite(ms)) lead = ms / 1000;
    }
    const mw_sleeper *s = mw_display_sleeper(p->display);
    WorkHold hold(s);
    bool sent = false, have_last = false;
    int32_t last_x = 0, last_y = 0;
    uint32_t generation = 0;
    auto active = [&] { return hooks.sample && hooks.active && hooks.active(hooks.ctx); };
    while (running.load()) {
        if (!active()) {
            p->threads.cursor_armed.store(false);
            // The idle hook is called once per active spell, and only if that spell moved the
            // cursor.
            if (sent && hooks.idle) {
                std::lock_guard<std::mutex> lock(p->cursor_lock);
                hooks.idle(hooks.ctx);
            }
            sent = false;
            while (running.load() && !active())
                sleep_for(p, running, kCheck);
            // Forgets the last position, so the first one after a pause is sent even if it is the
            // same.
            have_last = false;
            continue;
        }
        const double T = p->refresh_period.load(), B = p->last_vblank.load();
        const double now = mw_tile_now(p);
        const double refresh = mw_cursor_pace_refresh(B, T, now, lead);
        // Accepts periods of 4 to 50 ms (250 to 20 Hz) with a vblank at most 1 s old and a wake
        // within 100 ms. Otherwise the grid is too doubtful to predict from, and it looks again in
        // 10 ms.
        if (!(T >= 0.004 && T <= 0.05 && B > 0 && now - B <= 1.0) || refresh - lead - now > 0.1) {
            p->threads.cursor_armed.store(false);
            sleep_for(p, running, 0.010);
            continue;
        }
        p->threads.cursor_armed.store(true);
        if (!sleep_until(p, running, refresh - lead)) break;
        double x = 0, y = 0, fw = 0, fh = 0;
        bool have = false;
        // Held to the end of the turn, so the sample, the comparison and the warp are one step for
        // everything else that takes cursor_lock.
        std::lock_guard<std::mutex> lock(p->cursor_lock);
        // Both tests are repeated because pacing may have been disarmed or turned off during the
        // sleep. The sample is asked for the refresh being aimed at, not for the present moment.
        if (p->threads.cursor_armed.load() && active())
            have = hooks.sample(hooks.ctx, mw_tile_wall_ms(p, refresh), T * 1000, &x, &y, &fw, &fh);
        if (!have || !(fw > 0 && fh > 0)) {
            have_last = false;
            continue;
        }
        // Clamped to the frame with both ends included: in a frame 1920 wide, 1925.3 becomes 1920
        // and -2 becomes 0.
        const int32_t cx = int32_t(std::lround(std::clamp(x, 0.0, fw)));
        const int32_t cy = int32_t(std::lround(std::clamp(y, 0.0, fh)));
        const uint32_t g = hooks.generation ? hooks.generation(hooks.ctx) : 0;
        if (g != generation) {
            generation = g;
            have_last = false;
        }
        if (have_last && cx == last_x && cy == last_y) continue;
        // Leaves the remembered position untouched, so an unsent position is tried again at the
        // next refresh.
        if (!p->showing.load() || !p->sw.hw_cursor || !hooks.warp) continue;
        hooks.warp(hooks.ctx, cx, cy, fw, fh);
        sent = true;
        have_last = true;
        last_x = cx;
        last_y = cy;
        if (mw_trace_writing())
            mw_trace_line("W,%.2f,%d,%d\n", mw_tile_wall_ms(p, refresh), cx, cy);
        std::lock_guard<std::mutex> stats(p->stats_lock);
        p->threads.counters.cursor_moves++;
    }
}

// ---- the two-queue present thread ----------------------------------------------------------

void mw_tile_queue_present_thread(mw_tile_presenter *p) {
    std::atomic<bool> &running = p->threads.queue_running;
    const mw_sleeper *s = mw_display_sleeper(p->display);
    WorkHold hold(s);
    bool policy = false;
    mw_tile_threads &t = p->threads;
    while (running.load()) {
        double T, B;
        if (!grid(p, running, &T, &B)) continue;
        if (!policy) {
            policy = true;
            take_policy(p, "two-queue");
        }
        const int kind = p->pace_kind.load();
        double lead;
        {
            std::lock_guard<std::mutex> lock(p->stats_lock);
            lead = p->queue_lead;
            // In these modes the paced-flip lead follows the queue lead, and the paced-flip thread
            // picks it up on its next turn.
            if (p->sw.dejitter || kind == 3 || kind == 4) p->flip_lead = lead;
            t.counters.queue_wakes++;
        }
        const double target = mw_queue_thread_target(B, T, mw_tile_now(p), lead);
        if (!sleep_until(p, running, target - lead)) break;
        // Tested after the sleep, so a mode that does not use this thread costs one wake per
        // refresh and not a busy loop.
        if (!p->showing.load() || !p->sw.two_queues || !(p->sw.dejitter || kind == 3 || kind == 4))
            continue;
        // Presents the system never answered: after 70 ms they are written off in one step
        // (the generation moves, so their late handlers leave the new count alone).
        if (t.queued_presents.load() > 1) {
            if (mw_tile_now(p) - t.last_commit_time.load() < kStall) continue;
            // The generation moves before the count is cleared, so a late handler that reads the
            // new value leaves the count to newer presents.
            t.queued_generation.fetch_add(1);
            t.queued_presents.store(0);
            std::lock_guard<std::mutex> lock(p->stats_lock);
            t.counters.stall_write_offs++;
        }
        mw_two_queue_take taken;
        if (!mw_tile_two_queue_take(p, kind, target, target - lead, &taken)) continue;
        taken.issue.holding = true;
        // Reported whether or not the present succeeded, so that each successful take is matched
        // by one done call.
        mw_tile_two_queue_done(p, &taken, mw_tile_present_issue(p, &taken.issue));
    }
}

// ---- start and stop -------------------------------------------------------------------------

void mw_tile_threads_start(mw_tile_presenter *p) {
    if (!p) return;
    mw_tile_threads &t = p->threads;
    t.stopping.store(false);
    if (!rt_asked(p) && !t.rt_logged.exchange(true))
        std::fprintf(p->log, "[tile] present threads: normal scheduling\n");
    auto start = [p](std::atomic<bool> &flag, std::thread &th, void (*body)(mw_tile_presenter *),
                     const char *name) {
        // Set before the thread exists, because the body tests the flag first and would return at
        // once if it were still clear.
        flag.store(true);
        try {
            th = std::thread(body, p);
        } catch (const std::exception &e) {
            flag.store(false);
            std::fprintf(p->log, "[tile] %s thread not started: %s\n", name, e.what());
        }
    };
    if (p->sw.paced_flips) start(t.paced_running, t.paced, mw_tile_paced_flip_thread, "paced-flip");
    if (p->sw.pacer) {
        start(t.pacer_running, t.pacer, mw_tile_pacer_thread, "pacer");
        const int kind = p->pace_kind.load();
        std::fprintf(p->log,
                     "[tile] present mode %s (switch with %s), pacer phase %.2f, smooth slack "
                     "%.0f ms\n",
                     kind == 2   ? "smooth"
                     : kind == 1 ? "paced"
                                 : "fast",
                     "~/Library/Application Support/Marlowave Display/present-mode",
                     p->sw.pace_phase, p->sw.smooth_slack * 1000);
    }
    start(t.cursor_running, t.cursor, mw_tile_cursor_pacer_thread, "cursor pacer");
    if (p->sw.two_queues)
        start(t.queue_running, t.queue, mw_tile_queue_present_thread, "two-queue");
}

void mw_tile_threads_stop(mw_tile_presenter *p) {
    if (!p) return;
    mw_tile_threads &t = p->threads;
    struct Entry {
        std::atomic<bool> *flag;
        std::thread *th;
        const char *name;
    } entries[] = {{&t.paced_running, &t.paced, "paced-flip"},
                   {&t.queue_running, &t.queue, "two-queue"},
                   {&t.pacer_running, &t.pacer, "pacer"},
                   {&t.cursor_running, &t.cursor, "cursor pacer"}};
    t.stopping.store(true);
    // Every flag is cleared before the first join, so the threads wind down side by side and not
    // one after another.
    for (Entry &e : entries)
        e.flag->store(false);
    // A paced flip may be waiting for a drawable (a display that stopped flipping holds them
    // all): that wait ends now, so every body sees its flag within its 50 ms step.
    mw_display_layer_refuse_waits(p->layer, true);
    mw_sleeper_notify(mw_display_sleeper(p->display));
    for (Entry &e : entries) {
        // Skips threads that were not started or whose handle an earlier stop already moved away,
        // so a second stop finds nothing to join.
        if (!e.th->joinable()) continue;
        // Joined for sure: the bodies use the presenter, which is freed next. A slow end is
        // logged after 1 s, and waited for.
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        // A std::thread join has no time limit, so a helper thread does the join and fulfils the
        // promise; this thread can then wait 1 s, log, and go on waiting.
        std::thread joiner([th = std::move(*e.th), done]() mutable {
            th.join();
            done->set_value();
        });
        if (finished.wait_for(std::chrono::seconds(1)) != std::future_status::ready)
            std::fprintf(p->log, "[tile] %s thread still running after 1 s, waiting for it\n",
                         e.name);
        joiner.join();
    }
    // Drawable waits are allowed again only after the joins, so no ending thread can start a new
    // long wait.
    mw_display_layer_refuse_waits(p->layer, false);
    // Comes last: with the pacer gone, the queued drawable can no longer be taken and committed
    // while it is being dropped.
    mw_tile_drop_queued(p);
}
