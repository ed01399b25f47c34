/*
 * Starts, cancels and runs timers on a queue. mw_timer_start puts an entry carrying the timer's
 * current generation in the core's timed heap; run_timer later gets that generation back and runs
 * the handler if it still matches. Restart, cancel and destroy go through disarm_locked, which
 * raises the generation and so voids a fire already queued. The timer's state is guarded by
 * core->mu, which is released while the handler runs.
 */
#include "platform/dispatch/dispatch_core.h"

#include <cerrno>

using namespace mwd;

namespace {

using TimedNode = std::map<TimedKey, Timed>::node_type;

// Stops every fire not yet started; the heap entry leaves with the returned node.
TimedNode disarm_locked(Core *core, TimerState &ts) {
    // A fire queued with generation 4 finds 5 after this and returns from run_timer without
    // calling the handler.
    ++ts.generation;
    ts.fire_queued = false;
    TimedNode node;
    if (ts.in_heap) {
        // Handed back instead of erased, so callers can let the node die after they release
        // core->mu.
        node = core->timed.extract(ts.heap_key);
        ts.in_heap = false;
    }
    return node;
}

} // namespace

namespace mwd {

void run_timer(const std::shared_ptr<TimerState> &ts, uint64_t generation) {
    Core *core = ts->queue->core;
    std::unique_lock<std::mutex> lk(core->mu);
    if (generation != ts->generation) return; // cancelled or restarted since it was queued
    ts->fire_queued = false;
    ts->running = true;
    ts->running_on = std::this_thread::get_id();
    // Counted before the handler runs, so the handler sees its own run included in mw_timer_runs.
    ++ts->runs;
    // The handler may start, cancel or destroy its own timer, and those calls take core->mu.
    lk.unlock();
    ts->handler();
    lk.lock();
    ts->running = false;
    // Releases a mw_timer_destroy that waits on another thread for this handler to end.
    core->timer_done_cv.notify_all();
}

} // namespace mwd

// Creates the timer unarmed; nothing fires until mw_timer_start.
struct mw_timer *mw_timer_create(struct mw_queue *q, std::function<void()> handler) {
    if (!q || !handler) return nullptr;
    auto st = std::make_shared<TimerState>();
    st->queue = q->st;
    st->handler = std::move(handler);
    return new mw_timer{q->core, std::move(st)};
}

struct mw_timer *mw_timer_create(struct mw_queue *q, void *ctx, mw_work_fn fn) {
    if (!fn) return nullptr;
    return mw_timer_create(q, [ctx, fn] { fn(ctx); });
}

int mw_timer_start(struct mw_timer *t, int64_t delay_ns, int64_t interval_ns) {
    if (!t || delay_ns < 0 || interval_ns < 0) return -EINVAL;
    Core *core = t->core.get();
    TimerState &ts = *t->st;
    TimedNode old;
    std::unique_lock<std::mutex> lk(core->mu);
    // Refused before the disarm, so a failed start leaves the timer's earlier schedule as it was.
    if (core->shut || ts.queue->closed) return -ECANCELED;
    old = disarm_locked(core, ts);
    ts.interval_ns = interval_ns;
    int64_t deadline = add_clamped(core->now(), delay_ns);
    // The key is kept so that disarm_locked can find this very entry again.
    ts.heap_key = core->schedule_locked(deadline, Timed{nullptr, nullptr, t->st, ts.generation});
    ts.in_heap = true;
    return 0;
}

// Does not wait: a handler already running goes on after this returns. mw_timer_destroy is the
// call that waits.
void mw_timer_cancel(struct mw_timer *t) {
    if (!t) return;
    TimedNode old;
    std::lock_guard<std::mutex> g(t->core->mu);
    old = disarm_locked(t->core.get(), *t->st);
}

void mw_timer_destroy(struct mw_timer *t) {
    if (!t) return;
    std::unique_ptr<mw_timer> owned(t);
    Core *core = t->core.get();
    TimerState &ts = *t->st;
    TimedNode old;
    std::unique_lock<std::mutex> lk(core->mu);
    old = disarm_locked(core, ts);
    // When the handler destroys its own timer, waiting would block on itself, so that case returns
    // at once.
    if (ts.running && ts.running_on != std::this_thread::get_id()) {
        // After this wait the handler has finished, so what it captured or its context points to
        // may go. The lock is released first on return, then `old`, then the handle that keeps the
        // core.
        core->timer_done_cv.wait(lk, [&] { return !ts.running; });
    }
}

uint64_t mw_timer_runs(const struct mw_timer *t) {
    if (!t) return 0;
    std::lock_guard<std::mutex> g(t->core->mu);
    return t->st->runs;
}
