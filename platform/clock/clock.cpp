/*
 * Supplies time and waiting behind small tables of functions, so callers can run on real or on
 * simulated time. An mw_clock pairs a function with a context: the real ones read the system
 * clocks, while one from mw_vclock_source reads a virtual clock that moves only through
 * mw_vclock_advance and mw_vclock_set, which also tell its watchers. The sleeper half waits for a
 * deadline or a condition; its real version shares one mutex and one condition variable across the
 * process. A missing clock or sleeper falls back to the real one.
 */
#include "platform/clock/clock.h"

#include "platform/memory/never_destroyed.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <time.h>
#include <vector>

namespace {

int64_t read_clock(clockid_t id) {
    struct timespec ts;
    if (clock_gettime(id, &ts) != 0) return 0;
    // Seconds are widened to 64 bits before multiplying, so the product does not overflow where
    // time_t is narrower.
    return static_cast<int64_t>(ts.tv_sec) * MW_NS_PER_SEC + ts.tv_nsec;
}

int64_t monotonic_source(void *) {
    return mw_clock_monotonic_ns();
}
int64_t continuous_source(void *) {
    return mw_clock_continuous_ns();
}
int64_t wall_source(void *) {
    return mw_clock_wall_ns();
}

const struct mw_clock k_monotonic = {monotonic_source, nullptr};
const struct mw_clock k_continuous = {continuous_source, nullptr};
const struct mw_clock k_wall = {wall_source, nullptr};

struct watcher {
    int id;
    mw_vclock_watch_fn fn;
    void *ctx;
};

} // namespace

struct mw_vclock {
    // Atomic so that readers need no lock; writers change it only while holding lock.
    std::atomic<int64_t> now{0};
    // Serialises moves of the clock with the watcher list, so a watcher sees the moves in order
    // and is never called after it has been removed.
    std::mutex lock;
    std::vector<watcher> watchers;
    int next_id = 1;

    // Runs the callbacks with lock held. A watcher may read the clock, which already shows t, but
    // must not move it, watch or unwatch: the mutex is not recursive.
    void notify_locked(int64_t t) {
        for (const watcher &w : watchers)
            w.fn(w.ctx, t);
    }
};

int64_t mw_clock_monotonic_ns(void) {
    return read_clock(CLOCK_MONOTONIC);
}
// On Linux this goes on counting while the machine is suspended, which CLOCK_MONOTONIC does not.
int64_t mw_clock_continuous_ns(void) {
    return read_clock(CLOCK_BOOTTIME);
}
int64_t mw_clock_wall_ns(void) {
    return read_clock(CLOCK_REALTIME);
}

const struct mw_clock *mw_clock_real_monotonic(void) {
    return &k_monotonic;
}
const struct mw_clock *mw_clock_real_continuous(void) {
    return &k_continuous;
}
const struct mw_clock *mw_clock_real_wall(void) {
    return &k_wall;
}

int64_t mw_clock_now_ns(const struct mw_clock *clock) {
    if (!clock || !clock->now_ns) return mw_clock_monotonic_ns();
    return clock->now_ns(clock->ctx);
}

struct mw_vclock *mw_vclock_create(int64_t start_ns) {
    auto vc = std::make_unique<mw_vclock>();
    vc->now.store(start_ns);
    return vc.release();
}

void mw_vclock_destroy(struct mw_vclock *vc) {
    std::unique_ptr<mw_vclock> owned(vc);
}

int64_t mw_vclock_now_ns(const struct mw_vclock *vc) {
    return vc ? vc->now.load(std::memory_order_acquire) : 0;
}

// Moves forward only: a negative step returns -1 and changes nothing, while a step of 0 still
// calls the watchers. From 1000, a step of 250 stores and returns 1250.
int64_t mw_vclock_advance(struct mw_vclock *vc, int64_t delta_ns) {
    if (!vc || delta_ns < 0) return -1;
    std::lock_guard<std::mutex> g(vc->lock);
    int64_t t = vc->now.load(std::memory_order_relaxed) + delta_ns;
    vc->now.store(t, std::memory_order_release);
    vc->notify_locked(t);
    return t;
}

// Unlike advance, this may move the time backwards, so watchers cannot assume rising values.
void mw_vclock_set(struct mw_vclock *vc, int64_t now_ns) {
    if (!vc) return;
    std::lock_guard<std::mutex> g(vc->lock);
    vc->now.store(now_ns, std::memory_order_release);
    vc->notify_locked(now_ns);
}

static int64_t vclock_source(void *ctx) {
    return mw_vclock_now_ns(static_cast<mw_vclock *>(ctx));
}

// The result holds a bare pointer to vc and must not be used after mw_vclock_destroy.
struct mw_clock mw_vclock_source(struct mw_vclock *vc) {
    return mw_clock{vclock_source, vc};
}

// Ids start at 1 and are not reused after removal. The first call comes with the next move, not on
// registering.
int mw_vclock_watch(struct mw_vclock *vc, mw_vclock_watch_fn fn, void *ctx) {
    if (!vc || !fn) return -1;
    std::lock_guard<std::mutex> g(vc->lock);
    int id = vc->next_id++;
    vc->watchers.push_back(watcher{id, fn, ctx});
    return id;
}

// Waits for a move in progress, so once this returns fn will not be called for that id and its ctx
// may be freed. An unknown id is ignored.
void mw_vclock_unwatch(struct mw_vclock *vc, int id) {
    if (!vc) return;
    std::lock_guard<std::mutex> g(vc->lock);
    for (auto it = vc->watchers.begin(); it != vc->watchers.end(); ++it) {
        if (it->id == id) {
            vc->watchers.erase(it);
            return;
        }
    }
}

// ---- the real sleeper -------------------------------------------------------------------

namespace {

std::mutex g_sleep_mu;

// Never destroyed: threads may still wait on it while exit() runs the static destructors, and
// destroying it under them would wait for ever.
std::condition_variable &sleep_cv() {
    static mw::NeverDestroyed<std::condition_variable> cv;
    return cv.get();
}

// The deadline is an absolute monotonic time. Without ready this is a plain sleep that notify does
// not cut short; with it, ready runs under g_sleep_mu and so must not call notify itself.
int real_wait(void *, int64_t deadline_ns, mw_sleep_ready_fn ready, void *arg, int) {
    if (!ready) {
        struct timespec ts;
        ts.tv_sec = deadline_ns / MW_NS_PER_SEC;
        ts.tv_nsec = deadline_ns % MW_NS_PER_SEC;
        if (deadline_ns <= 0) return 0;
        // As the deadline is absolute, resuming after a signal does not lengthen the sleep.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
        return 0;
    }
    // libstdc++'s steady_clock is CLOCK_MONOTONIC, so the deadline carries over as it is.
    const auto until = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline_ns));
    std::unique_lock<std::mutex> lock(g_sleep_mu);
    // ready is tested once more at the deadline, so a condition met by then gives 0, not
    // -ETIMEDOUT.
    return sleep_cv().wait_until(lock, until, [&] { return ready(arg); }) ? 0 : -ETIMEDOUT;
}

// Taking the mutex for a moment ensures that a waiter which just found ready false is already
// asleep, or the wake-up would be lost. Callers must make the condition true first. All waiters
// share one variable, hence notify_all.
void real_notify(void *) {
    { std::lock_guard<std::mutex> lock(g_sleep_mu); }
    sleep_cv().notify_all();
}

void real_noop(void *) {}

const struct mw_sleeper k_real_sleeper = {real_wait, real_notify, real_noop, real_noop, nullptr};

// A sleeper without wait is replaced as a whole, so its notify is not used with the real wait.
const struct mw_sleeper &pick(const struct mw_sleeper *s) {
    return s && s->wait ? *s : k_real_sleeper;
}

} // namespace

const struct mw_sleeper *mw_sleeper_real(void) {
    return &k_real_sleeper;
}

int mw_sleeper_wait(const struct mw_sleeper *s, int64_t deadline_ns, mw_sleep_ready_fn ready,
                    void *arg, int flags) {
    const mw_sleeper &p = pick(s);
    return p.wait(p.ctx, deadline_ns, ready, arg, flags);
}

void mw_sleeper_notify(const struct mw_sleeper *s) {
    const mw_sleeper &p = pick(s);
    if (p.notify) p.notify(p.ctx);
}

void mw_sleeper_hold(const struct mw_sleeper *s) {
    const mw_sleeper &p = pick(s);
    if (p.hold) p.hold(p.ctx);
}

void mw_sleeper_release(const struct mw_sleeper *s) {
    const mw_sleeper &p = pick(s);
    if (p.release) p.release(p.ctx);
}
