/*
 * Runs submitted work on serial threads and a shared pool, and turns deadlines into queued work on
 * one timer thread. Work enters a queue through Core::enqueue_locked, which counts it in busy and
 * starts or wakes a thread; that thread runs it unlocked and calls finish_locked to take the count
 * back. Delayed work and timer fires wait in the timed map until the timer thread finds them due.
 * Drain, advance and idle judge by those counts and that map. Functions ending in _locked need
 * Core::mu held by the caller. Threads hold a bare Core pointer, so destroy joins them before
 * releasing its Core.
 */
#include "platform/dispatch/dispatch_core.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <pthread.h>

namespace mwd {

namespace {

// The pool starts a thread per core as work arrives. Past that it grows only when its threads
// have all been busy without finishing anything for a while (work blocked on other work),
// up to a hard limit.
constexpr size_t k_max_workers = 64;
constexpr int64_t k_stall_ns = 2 * MW_NS_PER_MS;
constexpr int64_t k_max_wait_ns = 3600 * MW_NS_PER_SEC;

thread_local const Core *tls_core = nullptr;
// Set around each item on pool threads; a serial thread sets it once, as it serves one queue for
// life. The timer thread leaves it null, which is how park tells it from a thread running work.
thread_local QueueState *tls_queue = nullptr;

void name_thread(const std::string &name) {
    // Linux limits a thread name to 16 bytes with the terminator and rejects longer ones, so a
    // 20-character label is cut to its first 15.
    char buf[16];
    snprintf(buf, sizeof buf, "%s", name.c_str());
    pthread_setname_np(pthread_self(), buf);
}

// Takes the queue by shared pointer, so the state outlives its handle until this thread ends.
void serial_main(Core *core, std::shared_ptr<QueueState> q) {
    tls_core = core;
    tls_queue = q.get();
    name_thread(q->label.empty() ? "mw-serial" : q->label);
    std::unique_lock<std::mutex> lk(core->mu);
    for (;;) {
        q->cv.wait(lk, [&] { return !q->items.empty() || q->closed; });
        // Only an empty queue ends the loop: after closing, items already queued still run.
        if (q->items.empty()) break;
        Work w = std::move(q->items.front());
        q->items.pop_front();
        lk.unlock();
        w();
        // Captured state goes before finish_locked lowers busy, so a drain also waits for its
        // destructors.
        w = nullptr;
        lk.lock();
        core->finish_locked();
    }
}

// Scans from the highest priority down on every pick, so a lower priority gets a thread only while
// all higher queues are empty.
QueueState *next_global_locked(Core *core) {
    for (int p = MW_QUEUE_PRIORITY_COUNT - 1; p >= 0; --p) {
        if (!core->globals[p]->items.empty()) return core->globals[p].get();
    }
    return nullptr;
}

void worker_main(Core *core) {
    tls_core = core;
    name_thread("mw-global");
    std::unique_lock<std::mutex> lk(core->mu);
    for (;;) {
        QueueState *g = next_global_locked(core);
        if (!g) {
            // Shutdown is looked at only when no global queue holds work, so the pool empties its
            // queues before its threads end.
            if (core->shut) break;
            ++core->pool_idle;
            core->pool_cv.wait(lk);
            --core->pool_idle;
            // Rescan after a wakeup: it may be spurious, or another worker may have taken the
            // item.
            continue;
        }
        Work w = std::move(g->items.front());
        g->items.pop_front();
        --core->pool_pending;
        lk.unlock();
        tls_queue = g;
        w();
        w = nullptr;
        tls_queue = nullptr;
        lk.lock();
        ++core->pool_progress;
        core->finish_locked();
    }
}

using TimedNode = std::map<TimedKey, Timed>::node_type;

// Handles one due entry already taken out of the map. The node stays with the caller, which
// destroys it after unlocking.
void fire_locked(Core *core, TimedNode &node, int64_t now) {
    Timed &t = node.mapped();
    if (!t.timer) {
        core->enqueue_locked(*t.queue, t.work); // a closed queue drops it with the node
        return;
    }
    TimerState &ts = *t.timer;
    // The timer was started again or cancelled after this entry was made; in_heap and heap_key now
    // belong to the newer schedule and must not be touched.
    if (t.generation != ts.generation) return;
    ts.in_heap = false;
    // A fire still marked as queued stands for this one too; only the schedule below moves on.
    if (!ts.fire_queued) {
        Work w = [sp = t.timer, gen = t.generation] { run_timer(sp, gen); };
        if (core->enqueue_locked(*ts.queue, w) != 0) return; // queue gone: the timer stops
        ts.fire_queued = true;
    }
    if (ts.interval_ns <= 0) return;
    // Keep the phase of the schedule; fires that fell behind the clock collapse into one.
    int64_t deadline = node.key().first;
    int64_t next = add_clamped(deadline, ts.interval_ns);
    // With deadline 100, interval 30 and now 205, next is first 130; (205 - 130) / 30 + 1 = 3 more
    // intervals give 220, still on the 100 + 30n grid and past now.
    if (next <= now) next = add_clamped(next, ((now - next) / ts.interval_ns + 1) * ts.interval_ns);
    ts.heap_key = core->schedule_locked(next, Timed{nullptr, nullptr, t.timer, ts.generation});
    ts.in_heap = true;
}

bool pool_waiting_locked(const Core *core) {
    return core->pool_pending > core->pool_idle && core->workers.size() < k_max_workers;
}

void timer_main(Core *core) {
    tls_core = core;
    name_thread("mw-timers");
    std::vector<TimedNode> garbage;
    uint64_t seen_progress = 0;
    auto last_check = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lk(core->mu);
    while (!core->shut) {
        int64_t now = core->now();
        // All entries due at this one reading of the clock fire in key order: by deadline, then by
        // submission.
        while (!core->timed.empty() && core->timed.begin()->first.first <= now) {
            garbage.push_back(core->timed.extract(core->timed.begin()));
            fire_locked(core, garbage.back(), now);
        }
        // A due entry may leave the map without queuing anything, as a stale fire does, so no
        // finish_locked would wake a drain waiting on it.
        core->idle_cv.notify_all();
        if (!garbage.empty()) {
            lk.unlock();
            garbage.clear();
            lk.lock();
            // Start over, since the clock, the map and shut may have changed while the mutex was
            // free.
            continue;
        }

        // Work waiting for the pool while no item finished for a whole stall period: add a
        // thread, so work that waits on other work cannot starve it.
        bool watch_pool = pool_waiting_locked(core);
        auto real_now = std::chrono::steady_clock::now();
        // While nothing waits for the pool this resets the reference each pass, so a stall is
        // measured from when waiting began. Afterwards at most one thread is added per period.
        if (!watch_pool || real_now - last_check >= std::chrono::nanoseconds(k_stall_ns)) {
            if (watch_pool && core->pool_progress == seen_progress) {
                core->workers.emplace_back(worker_main, core);
            }
            seen_progress = core->pool_progress;
            last_check = real_now;
        }

        int64_t wait_ns = k_max_wait_ns;
        bool bounded = false;
        // On a virtual clock, real time says nothing about the next deadline; on_vclock_move wakes
        // the thread instead.
        if (!core->vc && !core->timed.empty()) {
            // Bounded so a far deadline never overflows the wait's arithmetic.
            wait_ns = std::min(core->timed.begin()->first.first - now, k_max_wait_ns);
            bounded = true;
        }
        if (watch_pool) {
            wait_ns = std::min(wait_ns, k_stall_ns);
            bounded = true;
        }
        // Tells enqueue_locked that this thread will wake within a stall period anyway, so it need
        // not notify.
        core->pool_watched = watch_pool;
        if (bounded) {
            core->timer_cv.wait_for(lk, std::chrono::nanoseconds(wait_ns));
        } else {
            core->timer_cv.wait(lk); // woken by new deadlines, clock moves, pool work, shutdown
        }
    }
}

void on_vclock_move(void *ctx, int64_t) {
    Core *core = static_cast<Core *>(ctx);
    // The timer thread holds this mutex from reading the clock until it waits, so the notification
    // cannot fall between the two and be lost.
    std::lock_guard<std::mutex> g(core->mu);
    core->timer_cv.notify_all();
}

int64_t remaining_ns(std::chrono::steady_clock::time_point deadline) {
    auto left = deadline - std::chrono::steady_clock::now();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
}

std::chrono::steady_clock::time_point deadline_after(int64_t timeout_ns) {
    return std::chrono::steady_clock::now() + wait_bound(timeout_ns);
}

int drain_until(Core *core, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lk(core->mu);
    while (!core->settled_locked() || core->due_locked()) {
        if (core->idle_cv.wait_until(lk, deadline) == std::cv_status::timeout) {
            // Check again, because the last work may have finished just as the wait ran out.
            return (!core->settled_locked() || core->due_locked()) ? -ETIMEDOUT : 0;
        }
    }
    return 0;
}

mw_dispatch *create(mw_clock clock, mw_vclock *vc) {
    auto d = std::make_unique<mw_dispatch>();
    d->core = std::make_shared<Core>();
    Core *core = d->core.get();
    core->clock = clock;
    core->vc = vc;
    // hardware_concurrency may return 0 when the count is unknown; the floor of 2 covers that.
    core->pool_soft_max = std::max(2u, std::thread::hardware_concurrency());
    static const char *const names[MW_QUEUE_PRIORITY_COUNT] = {"global.background", "global.low",
                                                               "global.default", "global.high"};
    for (int p = 0; p < MW_QUEUE_PRIORITY_COUNT; ++p) {
        auto q = std::make_shared<QueueState>();
        q->core = core;
        q->label = names[p];
        q->serial = false;
        q->prio = p;
        core->globals[p] = q;
        d->globals[p] = mw_queue{d->core, q};
    }
    // Started after the clock, vc and global queues are set, because the new thread reads them and
    // create fills them without the mutex.
    core->timer_thread = std::thread(timer_main, core);
    if (vc) core->watch_id = mw_vclock_watch(vc, on_vclock_move, core);
    return d.release();
}

} // namespace

bool on_own_thread(const Core *core) {
    return core && tls_core == core;
}

QueueState *current_queue() {
    return tls_queue;
}

int64_t add_clamped(int64_t a, int64_t b) {
    int64_t r;
    // A sum overflows only when both operands have the same sign, so the sign of b tells which end
    // was passed.
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

int Core::enqueue_locked(QueueState &q, Work &w) {
    if (shut || q.closed) return -ECANCELED;
    q.items.push_back(std::move(w));
    ++busy;
    if (q.serial) {
        // The new thread blocks on the mutex until the caller releases it, so it sees the item
        // just pushed.
        if (!q.thread.joinable()) q.thread = std::thread(serial_main, this, q.shared_from_this());
        q.cv.notify_one();
        return 0;
    }
    ++pool_pending;
    // A notified worker counts as idle until it wakes, so pending is compared with idle: with one
    // idle thread, a first item needs no new thread, but a second right behind it makes 2 > 1 and
    // does.
    if (pool_pending > pool_idle) {
        if (workers.size() < pool_soft_max) {
            workers.emplace_back(worker_main, this);
        } else if (!pool_watched) {
            timer_cv.notify_all(); // the timer thread watches for a stuck pool
        }
    }
    pool_cv.notify_one();
    return 0;
}

TimedKey Core::schedule_locked(int64_t deadline, Timed &&t) {
    // The sequence number makes each key unique, so emplace cannot collide and equal deadlines
    // keep submission order.
    TimedKey key{deadline, timed_seq++};
    auto it = timed.emplace(key, std::move(t)).first;
    // Only a new earliest entry shortens the timer thread's wait; later ones are found when it
    // wakes.
    if (it == timed.begin()) timer_cv.notify_all();
    return key;
}

void Core::finish_locked() {
    // With parked work the dispatch can settle while busy is above zero, so each finish must then
    // wake the waiters.
    if (--busy == 0 || parked > 0) idle_cv.notify_all();
}

// Example: busy is 4, with one parked item, two queued behind it on its serial queue and one
// running elsewhere: 4 - 1 - 2 = 1, not settled until that last one finishes. Items on a global
// queue are not subtracted, since another pool thread can take them.
bool Core::settled_locked() const {
    int64_t waiting = busy - parked;
    for (const QueueState *q : parked_queues)
        if (q->serial) waiting -= int64_t(q->items.size());
    return waiting <= 0;
}

bool Core::due_locked() const {
    return !timed.empty() && timed.begin()->first.first <= now();
}

} // namespace mwd

using namespace mwd;

struct mw_dispatch *mw_dispatch_create(void) {
    return create(*mw_clock_real_monotonic(), nullptr);
}

struct mw_dispatch *mw_dispatch_create_virtual(struct mw_vclock *vc) {
    if (!vc) return nullptr;
    return create(mw_vclock_source(vc), vc);
}

int mw_dispatch_destroy(struct mw_dispatch *d) {
    if (!d) return 0;
    Core *core = d->core.get();
    // A thread of this dispatch would end up joining itself.
    if (on_own_thread(core)) return -EDEADLK;
    // The watch callback uses the bare Core pointer, so it is removed before teardown.
    if (core->vc) mw_vclock_unwatch(core->vc, core->watch_id);

    std::vector<std::thread> threads;
    std::vector<std::map<TimedKey, Timed>::node_type> garbage;
    std::vector<std::shared_ptr<QueueState>> queues;
    {
        std::lock_guard<std::mutex> g(core->mu);
        core->shut = true;
        while (!core->timed.empty()) {
            garbage.push_back(core->timed.extract(core->timed.begin()));
            // heap_key no longer names an entry in the map.
            if (garbage.back().mapped().timer) garbage.back().mapped().timer->in_heap = false;
        }
        core->timer_cv.notify_all();
        core->pool_cv.notify_all();
        for (auto &q : core->serials) {
            q->closed = true;
            q->cv.notify_all();
            if (q->thread.joinable()) threads.push_back(std::move(q->thread));
        }
        queues.swap(core->serials);
        for (auto &t : core->retired)
            threads.push_back(std::move(t));
        core->retired.clear();
        threads.push_back(std::move(core->timer_thread));
    }
    // Serial queues finish what they hold before their threads end; only then is the pool's
    // list of threads final (nothing new is accepted once shut).
    for (auto &t : threads)
        t.join();
    // Joined without the mutex, which the workers need to finish their remaining items.
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> g(core->mu);
        workers.swap(core->workers);
    }
    for (auto &t : workers)
        t.join();
    garbage.clear();
    queues.clear();
    // Frees the handle; the Core itself lives on while queue or timer handles still share it.
    std::unique_ptr<mw_dispatch> owned(d);
    return 0;
}

struct mw_clock mw_dispatch_clock(const struct mw_dispatch *d) {
    return d ? d->core->clock : *mw_clock_real_monotonic();
}

int64_t mw_dispatch_now_ns(const struct mw_dispatch *d) {
    return d ? d->core->now() : mw_clock_monotonic_ns();
}

int mw_dispatch_drain(struct mw_dispatch *d, int64_t timeout_ns) {
    if (!d) return -EINVAL;
    if (on_own_thread(d->core.get())) return -EDEADLK;
    return drain_until(d->core.get(), deadline_after(timeout_ns));
}

// From 0 with a delta of 10, work due at 3 that schedules more work 4 later makes the clock stop
// at 3, 7 and 10. One real-time bound covers all the stops together.
int mw_dispatch_advance(struct mw_dispatch *d, int64_t delta_ns, int64_t timeout_ns) {
    if (!d || !d->core->vc || delta_ns < 0) return -EINVAL;
    Core *core = d->core.get();
    if (on_own_thread(core)) return -EDEADLK;
    auto deadline = deadline_after(timeout_ns);
    int64_t target = add_clamped(mw_vclock_now_ns(core->vc), delta_ns);
    for (;;) {
        int r = drain_until(core, deadline);
        if (r != 0) return r;
        int64_t next = 0;
        bool have = false;
        {
            std::lock_guard<std::mutex> g(core->mu);
            if (!core->timed.empty()) {
                have = true;
                next = core->timed.begin()->first.first;
            }
        }
        int64_t now = mw_vclock_now_ns(core->vc);
        if (!have || next > target) break;
        // An entry can fall due between the drain and the look at the map; the clock then stays
        // put and the next pass drains it.
        if (next > now) mw_vclock_advance(core->vc, next - now);
        // drain_until returns 0 without looking at the deadline when already settled, so this
        // check bounds a long run of short timer intervals.
        if (remaining_ns(deadline) <= 0) return -ETIMEDOUT;
    }
    int64_t now = mw_vclock_now_ns(core->vc);
    if (target > now) mw_vclock_advance(core->vc, target - now);
    return drain_until(core, deadline);
}

bool mw_dispatch_idle(struct mw_dispatch *d) {
    if (!d) return true;
    std::lock_guard<std::mutex> g(d->core->mu);
    return d->core->settled_locked() && !d->core->due_locked();
}

bool mw_dispatch_park(struct mw_dispatch *d) {
    if (!d) return false;
    Core *core = d->core.get();
    QueueState *q = mwd::current_queue();
    if (!on_own_thread(core) || !q) return false;
    std::lock_guard<std::mutex> g(core->mu);
    ++core->parked;
    // A global queue can have several parked items but is listed once, at the first.
    if (q->parked++ == 0) core->parked_queues.push_back(q);
    // Parking can itself settle the dispatch, with no item finishing. Unpark needs no such wakeup,
    // as it only adds work to wait for.
    core->idle_cv.notify_all();
    return true;
}

void mw_dispatch_unpark(struct mw_dispatch *d) {
    if (!d) return;
    Core *core = d->core.get();
    QueueState *q = mwd::current_queue();
    if (!on_own_thread(core) || !q) return;
    std::lock_guard<std::mutex> g(core->mu);
    // An unpark without a matching park is ignored, which keeps both counts from going negative.
    if (q->parked <= 0) return;
    --core->parked;
    if (--q->parked == 0)
        core->parked_queues.erase(
            std::find(core->parked_queues.begin(), core->parked_queues.end(), q));
}

int mw_dispatch_next_deadline(struct mw_dispatch *d, int64_t *deadline_ns) {
    if (!d || !deadline_ns) return -EINVAL;
    std::lock_guard<std::mutex> g(d->core->mu);
    // An entry found here may already be due, as it stays in the map until the timer thread takes
    // it.
    if (d->core->timed.empty()) return -ENOENT;
    *deadline_ns = d->core->timed.begin()->first.first;
    return 0;
}
