/*
 * Runs the display layer on a virtual clock, so that vblanks, presented handlers and sleeps happen
 * in a repeatable order. One driving thread takes the earliest event or dispatch deadline,
 * advances the clock to it and runs it, after waiting until the dispatch is drained and no hold or
 * woken thread is still active. Vblanks are events that schedule their successor, and presented
 * notices become events of their own. The sleeper ties other code to this clock: the driving
 * thread steps the simulation while it waits, and other threads park until an event, a notify or
 * the close wakes them.
 */
#include "platform/display/display_sim.h"

#include "platform/display/display_core.h"

#include <cerrno>
#include <cmath>
#include <map>
#include <set>

namespace {

constexpr int64_t kSettleBoundNs = 20 * MW_NS_PER_SEC; // real time a step may wait for threads
constexpr int64_t kParkBoundNs = 60 * MW_NS_PER_SEC;   // real time a parked thread waits at most

// A pure function of its input, so a given seed and vblank number produce the same jitter in every
// run.
uint64_t splitmix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// Lives on the stack of the thread parked in wait(), while the waiters map holds a bare pointer to
// it. The entry must therefore be erased under mu before wait() returns.
struct Waiter {
    uint64_t id = 0;
    mw_sleep_ready_fn ready = nullptr;
    void *arg = nullptr;
    bool woken = false;
    int result = 0;
    std::condition_variable cv;
};

using Key = std::pair<int64_t, uint64_t>;

} // namespace

struct mw_display_sim {
    mw_display_sim_options opt;
    mw_vclock *vc = nullptr;
    mw_dispatch *dispatch = nullptr;
    mw_gpu_device *device = nullptr;
    std::unique_ptr<mw_display> display;
    mw_clock vclock_source{};
    mw_clock wall{};
    mw_sleeper sleeper{};
    int64_t base_ns = 0;

    std::mutex mu; // everything below
    std::condition_variable idle_cv;
    // Ordered by time, then by seq, so events set for the same moment run in the order they were
    // scheduled.
    std::map<Key, std::function<void()>> events;
    std::set<Key> actions; // events that are a test's own actions
    int in_action = 0;     // driving thread only: depth of actions running
    uint64_t seq = 0;
    std::map<uint64_t, Waiter *> waiters;
    uint64_t next_waiter = 1;
    // Work is active while holds exceeds parked_holding: with two holds and one holder asleep in
    // wait(), one is still running and the clock must stand still.
    int holds = 0;
    int parked_holding = 0;
    // Waiters marked woken whose threads have not resumed yet. Counted by the waker under mu, so
    // the driver cannot take the gap before the thread runs for idleness.
    int unacked = 0;
    uint32_t park_bounds_hit = 0;
    bool closing = false;
    std::thread::id driver;
    uint32_t drop_ticks = 0;
    uint32_t miss_flips = 0;
    bool suppress_all = false;
    uint32_t suppress_next = 0;
    int64_t suppress_from = 0;
    std::vector<mw_display_sim_flip> log;

    int64_t now() const { return mw_vclock_now_ns(vc); }

    // The caller holds mu, which also protects seq; the key returned lets the caller mark the
    // event as an action.
    Key schedule_locked(int64_t t, std::function<void()> fn) {
        const Key key{t, seq++};
        events.emplace(key, std::move(fn));
        return key;
    }
    void schedule(int64_t t, std::function<void()> fn) {
        std::lock_guard<std::mutex> lock(mu);
        schedule_locked(t, std::move(fn));
    }

    // Idle: the dispatch drained, no active hold, every woken thread back on its feet.
    int quiesce() {
        const auto bound =
            std::chrono::steady_clock::now() + std::chrono::nanoseconds(kSettleBoundNs);
        for (;;) {
            const int64_t left = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     bound - std::chrono::steady_clock::now())
                                     .count();
            if (left <= 0) return -ETIMEDOUT;
            // Drained without mu, because dispatched work may itself need mu, for example to sleep
            // through wait().
            if (mw_dispatch_drain(dispatch, left) != 0) return -ETIMEDOUT;
            {
                std::unique_lock<std::mutex> lock(mu);
                if (!idle_cv.wait_until(
                        lock, bound, [&] { return holds - parked_holding <= 0 && unacked == 0; }))
                    return -ETIMEDOUT;
            }
            // A thread that has just resumed or released its hold may have queued new work, so the
            // dispatch is looked at again, and then the counters once more. Any change starts
            // another round within the same real-time bound.
            if (!mw_dispatch_idle(dispatch)) continue;
            std::lock_guard<std::mutex> lock(mu);
            if (holds - parked_holding <= 0 && unacked == 0) return 0;
        }
    }

    // Releases the next event or dispatch deadline at or before limit. false when none is
    // left there (the clock then stands at limit).
    bool step(int64_t limit, int *error) {
        if (int r = quiesce(); r != 0) {
            *error = r;
            return false;
        }
        int64_t dispatch_next = 0;
        const bool have_dispatch = mw_dispatch_next_deadline(dispatch, &dispatch_next) == 0;
        std::function<void()> fn;
        int64_t t = 0;
        bool dispatch_due = false;
        bool is_action = false;
        {
            std::lock_guard<std::mutex> lock(mu);
            // Inside a test's action (one that waits on the driving thread) only the world
            // moves on: a later action (the next packet) waits until this one has returned, as
            // the thread that it stands for would.
            auto next = events.begin();
            while (in_action > 0 && next != events.end() && actions.count(next->first))
                ++next;
            const bool have_event = next != events.end();
            const int64_t event_next = have_event ? next->first.first : 0;
            // On a tie the dispatch goes first: with both due at 5 ms, this step serves the
            // dispatch and the event stays queued for the next one.
            if (have_dispatch && dispatch_next <= limit &&
                (!have_event || dispatch_next <= event_next)) {
                t = dispatch_next;
                dispatch_due = true;
            } else if (have_event && event_next <= limit) {
                t = event_next;
                fn = std::move(next->second);
                is_action = actions.erase(next->first) > 0;
                // Removed before it runs, so a nested step, made when the event itself waits on
                // the driving thread, cannot run it a second time.
                events.erase(next);
            } else {
                t = limit;
            }
        }
        const int64_t n = now();
        // An event whose time has already passed advances the clock by 0, as time does not go
        // back. A due dispatch deadline makes the call even then.
        if (t > n || dispatch_due)
            mw_dispatch_advance(dispatch, std::max<int64_t>(0, t - n), kSettleBoundNs);
        if (fn) {
            in_action += is_action ? 1 : 0;
            // Runs without mu, so the event may schedule more events or wait on this thread and
            // step the simulation from inside.
            fn();
            in_action -= is_action ? 1 : 0;
            // Frees the captures before the wait for quiet, so that whatever their destructors set
            // off is settled within this step.
            fn = nullptr;
            if (int r = quiesce(); r != 0) *error = r;
            return true;
        }
        return dispatch_due;
    }

    // The calling thread becomes the driver, which decides how wait() treats it. A limit in the
    // past leaves the clock where it is.
    int run_until(int64_t limit) {
        {
            std::lock_guard<std::mutex> lock(mu);
            driver = std::this_thread::get_id();
        }
        int error = 0;
        while (error == 0 && step(limit, &error)) {
        }
        if (error == 0 && now() < limit)
            mw_dispatch_advance(dispatch, limit - now(), kSettleBoundNs);
        if (error == 0) error = quiesce();
        return error;
    }

    int64_t vblank_ns(int64_t n) const {
        // Each vblank is computed from its number instead of added to the last one, so rounding
        // does not build up. A period of 0.01 s with 100 ppm drift gives 10001000 ns, and vblank
        // 100 falls 1000100000 ns after the base.
        const double period_ns = opt.period_s * 1e9 * (1.0 + opt.drift_ppm * 1e-6);
        int64_t v = base_ns + int64_t(std::llround(double(n) * period_ns));
        if (opt.jitter_s > 0) {
            // The shift leaves 53 bits, as many as a double holds exactly, so u lies in [0, 1) and
            // the offset within plus or minus jitter_s. With u at 0.75 and a jitter of 1 ms, the
            // vblank comes 0.5 ms late.
            const double u =
                double(splitmix(opt.seed ^ uint64_t(n) * 0x2545F4914F6CDD1Dull) >> 11) /
                double(1ull << 53);
            v += int64_t(std::llround((2 * u - 1) * opt.jitter_s * 1e9));
        }
        return v;
    }

    void tick(int64_t n) {
        bool flips = true, links = true;
        {
            std::lock_guard<std::mutex> lock(mu);
            if (miss_flips > 0) {
                --miss_flips;
                flips = false;
            }
            if (drop_ticks > 0) {
                --drop_ticks;
                links = false;
            }
            // The next tick is queued before this one does its work, so vblanks go on even if a
            // callback below waits on the driving thread. Jitter could place it before the present
            // moment, hence the max.
            const int64_t next = std::max(vblank_ns(n + 1), now());
            schedule_locked(next, [this, n] { tick(n + 1); });
        }
        const int64_t v = now();
        // The presented time may lie after the vblank by a share of the period: a phase of 0.5 at
        // 60 Hz adds about 8.33 ms.
        const double flip = double(v) / 1e9 + opt.real_flip_phase * opt.period_s;
        mwdisp::vblank(display.get(), v, flip, flips, links);
    }

    void deliver(std::vector<mwdisp::Notice> &&notices) {
        for (auto &n : notices) {
            const int64_t flip_ns = n.time > 0 ? int64_t(std::llround(n.time * 1e9)) : now();
            bool lost = false;
            {
                std::lock_guard<std::mutex> lock(mu);
                // Notices lost to suppress_all or suppress_from do not use up the suppress_next
                // count.
                if (suppress_all || (suppress_from > 0 && flip_ns >= suppress_from)) lost = true;
                if (!lost && suppress_next > 0) {
                    --suppress_next;
                    lost = true;
                }
            }
            // A lost notice is still scheduled, without handlers, so its drawable reference is
            // dropped at the same simulated time as it would be otherwise.
            if (lost) n.handlers.clear();
            // Notice can be moved but not copied, while std::function needs a copyable callable,
            // so the closure shares a pointer to it.
            auto held = std::make_shared<mwdisp::Notice>(std::move(n));
            schedule(std::max(now(), flip_ns + opt.presented_delay_ns), [held] {
                std::vector<mwdisp::Notice> one;
                one.push_back(std::move(*held));
                mwdisp::run_notices(std::move(one));
            });
        }
    }

    void settled(const mwdisp::Settle &s) {
        mw_display_sim_flip f;
        f.vblank = display->ticks;
        f.vblank_ns = s.vblank_ns ? s.vblank_ns : now();
        f.time = s.time;
        f.drawable_id = mw_drawable_id(s.drawable);
        f.flipped = s.flipped;
        // The label is the top-left pixel with its first byte lowest: bytes 1, 2, 3, 4 give
        // 0x04030201. It is read before mu is taken, and a failed read leaves the label as it was.
        uint8_t px[4] = {};
        if (mw_gpu_texture_read(mw_drawable_texture(s.drawable), 0, 0, 1, 1, px, 4) == 0)
            f.label = uint32_t(px[0]) | uint32_t(px[1]) << 8 | uint32_t(px[2]) << 16 |
                      uint32_t(px[3]) << 24;
        std::lock_guard<std::mutex> lock(mu);
        log.push_back(f);
    }

    // ---- the sleeper ----

    int wait(int64_t deadline, mw_sleep_ready_fn ready, void *arg, int flags) {
        bool on_driver;
        {
            std::lock_guard<std::mutex> lock(mu);
            on_driver = std::this_thread::get_id() == driver;
        }
        if (on_driver) {
            // The driving thread runs the simulation while it waits.
            for (;;) {
                {
                    std::lock_guard<std::mutex> lock(mu);
                    // Tested before the deadline on each round, so a condition that comes true
                    // exactly at the deadline still counts as success.
                    if (ready && ready(arg)) return 0;
                    if (closing) return -ECANCELED;
                }
                if (now() >= deadline) return ready ? -ETIMEDOUT : 0;
                int error = 0;
                if (!step(deadline, &error) && error == 0 && now() >= deadline) continue;
                if (error != 0) return error;
            }
        }
        // mu stays held from this test until the waiter is registered, so a notify() cannot fall
        // between the two and be missed.
        std::unique_lock<std::mutex> lock(mu);
        if (ready && ready(arg)) return 0;
        if (closing) return -ECANCELED;
        if (now() >= deadline) return ready ? -ETIMEDOUT : 0;
        Waiter w;
        w.id = next_waiter++;
        w.ready = ready;
        w.arg = arg;
        waiters.emplace(w.id, &w);
        const uint64_t id = w.id;
        // The event carries the id, not the pointer: if the waiter is gone by then, wake() finds
        // no entry and does nothing.
        schedule_locked(deadline, [this, id] { wake(id); });
        const bool holding = (flags & MW_SLEEP_HOLDING) != 0;
        if (holding) ++parked_holding;
        // Work of the simulator's dispatch (a block that waits for a drawable) stops counting
        // as busy, or the driver would wait for it to finish before moving the clock it waits
        // for. The driver cannot step before this, so no wake is missed meanwhile.
        lock.unlock();
        const bool parked_work = mw_dispatch_park(dispatch);
        lock.lock();
        idle_cv.notify_all();
        const bool woke =
            w.cv.wait_for(lock, std::chrono::nanoseconds(kParkBoundNs), [&] { return w.woken; });
        waiters.erase(id);
        if (parked_work) {
            // Busy again before the wake is acknowledged, so the driver sees the work run.
            lock.unlock();
            mw_dispatch_unpark(dispatch);
            lock.lock();
        }
        if (woke) --unacked;
        else ++park_bounds_hit;
        if (holding) --parked_holding;
        idle_cv.notify_all();
        return woke ? w.result : -ETIMEDOUT;
    }

    void wake(uint64_t id) {
        std::lock_guard<std::mutex> lock(mu);
        auto it = waiters.find(id);
        if (it == waiters.end() || it->second->woken) return;
        Waiter &w = *it->second;
        w.woken = true;
        // The condition gets a last test at the deadline, so a change that nobody announced still
        // ends in 0 and not in a timeout.
        w.result = w.ready ? (w.ready(w.arg) ? 0 : -ETIMEDOUT) : 0;
        ++unacked;
        w.cv.notify_all();
    }

    // Wakes the parked threads whose condition now holds. Those without a ready function sleep on
    // to their deadline, and the driving thread is not listed here because it tests its own
    // condition between steps.
    void notify() {
        std::lock_guard<std::mutex> lock(mu);
        for (auto &[id, w] : waiters) {
            if (w->woken || !w->ready || !w->ready(w->arg)) continue;
            w->woken = true;
            w->result = 0;
            ++unacked;
            w->cv.notify_all();
        }
    }

    // Cancels the parked threads; closing then makes a later wait() return -ECANCELED too, unless
    // its condition already holds.
    void close() {
        std::lock_guard<std::mutex> lock(mu);
        closing = true;
        for (auto &[id, w] : waiters) {
            if (w->woken) continue;
            w->woken = true;
            w->result = -ECANCELED;
            ++unacked;
            w->cv.notify_all();
        }
    }
};

namespace {

int sim_wait(void *ctx, int64_t deadline, mw_sleep_ready_fn ready, void *arg, int flags) {
    return static_cast<mw_display_sim *>(ctx)->wait(deadline, ready, arg, flags);
}
void sim_notify(void *ctx) {
    static_cast<mw_display_sim *>(ctx)->notify();
}
void sim_hold(void *ctx) {
    auto *s = static_cast<mw_display_sim *>(ctx);
    std::lock_guard<std::mutex> lock(s->mu);
    ++s->holds;
}
void sim_release(void *ctx) {
    auto *s = static_cast<mw_display_sim *>(ctx);
    {
        std::lock_guard<std::mutex> lock(s->mu);
        --s->holds;
    }
    s->idle_cv.notify_all();
}
int64_t sim_wall(void *ctx) {
    auto *s = static_cast<mw_display_sim *>(ctx);
    return s->opt.wall_epoch_ns + s->now();
}

} // namespace

mw_display_sim *mw_display_sim_create(const mw_display_sim_options *options) {
    auto sim = std::make_unique<mw_display_sim>();
    sim->opt = options ? *options : mw_display_sim_options{};
    // Written as a negated comparison so that NaN falls back to 60 Hz along with zero and negative
    // periods.
    if (!(sim->opt.period_s > 0) || !std::isfinite(sim->opt.period_s)) sim->opt.period_s = 1.0 / 60;
    sim->vc = mw_vclock_create(sim->opt.start_ns);
    sim->dispatch = mw_dispatch_create_virtual(sim->vc);
    sim->base_ns = sim->opt.base_ns >= 0 ? sim->opt.base_ns : sim->opt.start_ns;
    sim->vclock_source = mw_vclock_source(sim->vc);
    // The clock and the sleeper keep the bare address of the simulator, so it must stay in place
    // and outlive everything that was given them.
    sim->wall = mw_clock{sim_wall, sim.get()};
    sim->sleeper = mw_sleeper{sim_wait, sim_notify, sim_hold, sim_release, sim.get()};
    sim->driver = std::this_thread::get_id();
    mw_gpu_device_options go;
    go.threads = sim->opt.gpu_threads;
    go.clock = &sim->vclock_source;
    go.cost = &sim->opt.gpu_cost;
    go.sleeper = &sim->sleeper;
    sim->device = mw_gpu_device_create(&go);
    mw_display_options dopt;
    dopt.period_ns = int64_t(std::llround(sim->opt.period_s * 1e9));
    dopt.latch_ns = sim->opt.latch_ns;
    sim->display = mwdisp::make_display(&dopt, sim->vclock_source, sim->sleeper);
    mw_display_sim *raw = sim.get();
    sim->display->backend.deliver = [raw](std::vector<mwdisp::Notice> &&n) {
        raw->deliver(std::move(n));
    };
    sim->display->backend.settled = [raw](const mwdisp::Settle &s) { raw->settled(s); };
    // First vblank after the start.
    int64_t n = 0;
    // Finds the first vblank strictly after the start: when base and start coincide and there is
    // no jitter, number 0 is passed over and 1 is scheduled.
    while (sim->vblank_ns(n) <= sim->opt.start_ns)
        ++n;
    sim->schedule(sim->vblank_ns(n), [raw, n] { raw->tick(n); });
    return sim.release();
}

void mw_display_sim_destroy(mw_display_sim *sim) {
    if (!sim) return;
    // Comes first, so that threads parked in wait() return before the display, dispatch and device
    // they may be working for are destroyed.
    sim->close();
    mw_display *d = sim->display.release();
    // Without this hook, notices settled during the destroy are run at once instead of being
    // queued as events that no step would reach.
    d->backend.deliver = nullptr;
    mw_display_destroy(d);
    mw_dispatch_destroy(sim->dispatch);
    mw_gpu_device_destroy(sim->device);
    {
        std::lock_guard<std::mutex> lock(sim->mu);
        // Pending handler runs hold drawables: run them with their handlers dropped.
        for (auto &e : sim->events)
            e.second = nullptr;
        sim->events.clear();
    }
    mw_vclock_destroy(sim->vc);
    // Frees the simulator on return, after the block above has unlocked its mutex.
    std::unique_ptr<mw_display_sim> owned(sim);
}

mw_display *mw_display_sim_display(mw_display_sim *sim) {
    return sim ? sim->display.get() : nullptr;
}
mw_vclock *mw_display_sim_vclock(mw_display_sim *sim) {
    return sim ? sim->vc : nullptr;
}
mw_dispatch *mw_display_sim_dispatch(mw_display_sim *sim) {
    return sim ? sim->dispatch : nullptr;
}
mw_gpu_device *mw_display_sim_device(mw_display_sim *sim) {
    return sim ? sim->device : nullptr;
}
const mw_clock *mw_display_sim_wall_clock(mw_display_sim *sim) {
    return sim ? &sim->wall : nullptr;
}
int64_t mw_display_sim_now_ns(const mw_display_sim *sim) {
    return sim ? sim->now() : 0;
}
int64_t mw_display_sim_vblank_ns(const mw_display_sim *sim, int64_t n) {
    return sim ? sim->vblank_ns(n) : 0;
}

int mw_display_sim_run_until(mw_display_sim *sim, int64_t t_ns) {
    if (!sim) return -EINVAL;
    return sim->run_until(t_ns);
}

int mw_display_sim_run_for(mw_display_sim *sim, int64_t duration_ns) {
    if (!sim || duration_ns < 0) return -EINVAL;
    return sim->run_until(sim->now() + duration_ns);
}

void mw_display_sim_at(mw_display_sim *sim, int64_t t_ns, std::function<void()> action) {
    if (!sim || !action) return;
    std::lock_guard<std::mutex> lock(sim->mu);
    // A time in the past is moved up to now. Scheduling and marking share one lock, so the event
    // cannot be seen without its action mark.
    sim->actions.insert(sim->schedule_locked(std::max(t_ns, sim->now()), std::move(action)));
}

void mw_display_sim_drop_ticks(mw_display_sim *sim, uint32_t n) {
    if (!sim) return;
    std::lock_guard<std::mutex> lock(sim->mu);
    // Replaces the remaining count instead of adding to it, so 0 cancels. Flips go on during these
    // vblanks; just the link calls are left out.
    sim->drop_ticks = n;
}

void mw_display_sim_miss_flips(mw_display_sim *sim, uint32_t n) {
    if (!sim) return;
    std::lock_guard<std::mutex> lock(sim->mu);
    // The counterpart of drop_ticks: the links are still called, but the panel does not flip for
    // the next n vblanks.
    sim->miss_flips = n;
}

void mw_display_sim_suppress_presented(mw_display_sim *sim, bool all) {
    if (!sim) return;
    std::lock_guard<std::mutex> lock(sim->mu);
    sim->suppress_all = all;
}

void mw_display_sim_suppress_presented_next(mw_display_sim *sim, uint32_t n) {
    if (!sim) return;
    std::lock_guard<std::mutex> lock(sim->mu);
    sim->suppress_next = n;
}

void mw_display_sim_suppress_presented_from(mw_display_sim *sim, int64_t t_ns) {
    if (!sim) return;
    std::lock_guard<std::mutex> lock(sim->mu);
    // Compared with the flip time, not the later delivery time; zero or a negative value switches
    // it off.
    sim->suppress_from = t_ns;
}

uint32_t mw_display_sim_park_bounds_hit(const mw_display_sim *sim) {
    if (!sim) return 0;
    std::lock_guard<std::mutex> lock(const_cast<mw_display_sim *>(sim)->mu);
    // Above zero means that a parked thread used up its real-time bound without being woken, so
    // its -ETIMEDOUT did not come from the virtual clock.
    return sim->park_bounds_hit;
}

std::vector<mw_display_sim_flip> mw_display_sim_flip_log(const mw_display_sim *sim) {
    if (!sim) return {};
    std::lock_guard<std::mutex> lock(const_cast<mw_display_sim *>(sim)->mu);
    return sim->log;
}
