/*
 * Creates and destroys serial queues, hands out the dispatcher's global ones, and posts work to
 * either. Plain work goes through the core's enqueue_locked and delayed work through
 * schedule_locked, both under core->mu, which also guards the list of serial queues and the timed
 * entries. mw_queue_sync is built on mw_queue_async: it wraps the work with a signal that fires
 * when the closure is destroyed, and blocks until then. The forms that take a context and function
 * wrap the pair and call the std::function forms.
 */
#include "platform/dispatch/dispatch_core.h"

#include <algorithm>
#include <cerrno>

using namespace mwd;

namespace {

mwd::Work wrap(void *ctx, mw_work_fn fn) {
    return [ctx, fn] { fn(ctx); };
}

// Tells a waiting mw_queue_sync when its work has gone, run or dropped.
struct SyncDone {
    std::mutex m;
    std::condition_variable cv;
    bool ran = false;
    // Set by SyncSignal's destructor, whether or not the work ran; `ran` tells the two cases
    // apart.
    bool gone = false;
};

struct SyncSignal {
    std::shared_ptr<SyncDone> done;
    ~SyncSignal() {
        std::lock_guard<std::mutex> g(done->m);
        done->gone = true;
        done->cv.notify_all();
    }
};

} // namespace

struct mw_queue *mw_queue_create(struct mw_dispatch *d, const char *label) {
    if (!d) return nullptr;
    Core *core = d->core.get();
    auto st = std::make_shared<QueueState>();
    st->core = core;
    st->label = label ? label : "";
    std::lock_guard<std::mutex> g(core->mu);
    // Checked under the same lock that covers the registration, so a queue is not added once the
    // core is marked shut.
    if (core->shut) return nullptr;
    core->serials.push_back(st);
    return new mw_queue{d->core, std::move(st)};
}

void mw_queue_destroy(struct mw_queue *q) {
    // Global queue handles are elements of the dispatcher's own array, so they must not be deleted
    // here.
    if (!q || !q->st->serial) return;
    std::unique_ptr<mw_queue> owned(q);
    Core *core = q->core.get();
    QueueState *st = q->st.get();
    std::thread to_join;
    std::shared_ptr<QueueState> registered;
    // Holds the removed entries until after the unlock, so the captures of dropped work are not
    // destroyed under core->mu.
    std::vector<std::map<TimedKey, Timed>::node_type> dropped;
    {
        std::lock_guard<std::mutex> g(core->mu);
        st->closed = true;
        st->cv.notify_all();
        auto it = std::find_if(core->serials.begin(), core->serials.end(),
                               [st](const auto &p) { return p.get() == st; });
        if (it != core->serials.end()) {
            registered = std::move(*it);
            core->serials.erase(it);
        }
        for (auto t = core->timed.begin(); t != core->timed.end();) {
            // Steps on before the extract, which invalidates the iterator to the entry it takes
            // out. Timer entries carry a null queue and do not match here.
            auto cur = t++;
            if (cur->second.queue.get() == st) dropped.push_back(core->timed.extract(cur));
        }
        if (st->thread.joinable()) {
            // A queue destroyed from its own work cannot join the thread it is running on, so the
            // thread is handed to the core's retired list instead.
            if (st->thread.get_id() == std::this_thread::get_id()) {
                core->retired.push_back(std::move(st->thread));
            } else {
                to_join = std::move(st->thread);
            }
        }
    }
    // Joined without core->mu, as the work still running on that thread may need the lock, for
    // example to post.
    if (to_join.joinable()) to_join.join();
}

struct mw_queue *mw_dispatch_global_queue(struct mw_dispatch *d, enum mw_queue_priority prio) {
    int p = static_cast<int>(prio); // an enum may hold any value of its range
    if (!d || p < 0 || p >= MW_QUEUE_PRIORITY_COUNT) return nullptr;
    return &d->globals[prio];
}

const char *mw_queue_label(const struct mw_queue *q) {
    return q ? q->st->label.c_str() : "";
}

bool mw_queue_is_current(const struct mw_queue *q) {
    // Compares the shared state, not the handle, so copies of a handle count as the same queue.
    return q && current_queue() == q->st.get();
}

int mw_queue_async(struct mw_queue *q, std::function<void()> work) {
    if (!q || !work) return -EINVAL;
    Core *core = q->core.get();
    std::unique_lock<std::mutex> lk(core->mu);
    int r = core->enqueue_locked(*q->st, work);
    lk.unlock(); // a refused work is destroyed outside the lock
    return r;
}

int mw_queue_async(struct mw_queue *q, void *ctx, mw_work_fn fn) {
    if (!fn) return -EINVAL;
    return mw_queue_async(q, wrap(ctx, fn));
}

int mw_queue_sync(struct mw_queue *q, std::function<void()> work) {
    if (!q || !work) return -EINVAL;
    // A serial queue waiting for itself would never reach the new work. Global queues are let
    // through when they are not serial.
    if (q->st->serial && current_queue() == q->st.get()) return -EDEADLK;
    auto done = std::make_shared<SyncDone>();
    // Shared because std::function copies its closure: `gone` is set when the last copy is
    // destroyed.
    auto signal = std::make_shared<SyncSignal>();
    signal->done = done;
    int r = mw_queue_async(q, [signal = std::move(signal), work = std::move(work)] {
        work();
        std::lock_guard<std::mutex> g(signal->done->m);
        signal->done->ran = true;
    });
    if (r != 0) return r;
    std::unique_lock<std::mutex> lk(done->m);
    // Waits for `gone` rather than `ran`, so work that is dropped unrun also releases the caller,
    // who then gets -ECANCELED.
    done->cv.wait(lk, [&] { return done->gone; });
    return done->ran ? 0 : -ECANCELED;
}

int mw_queue_sync(struct mw_queue *q, void *ctx, mw_work_fn fn) {
    if (!fn) return -EINVAL;
    return mw_queue_sync(q, wrap(ctx, fn));
}

int mw_queue_after(struct mw_queue *q, int64_t delay_ns, std::function<void()> work) {
    if (!q || !work) return -EINVAL;
    Core *core = q->core.get();
    std::unique_lock<std::mutex> lk(core->mu);
    // Refused under the lock that mw_queue_destroy holds while it closes the queue and clears its
    // timed entries, so no entry slips in behind that sweep.
    if (core->shut || q->st->closed) {
        lk.unlock();
        return -ECANCELED;
    }
    int64_t deadline = add_clamped(core->now(), std::max<int64_t>(delay_ns, 0));
    core->schedule_locked(deadline, Timed{q->st, std::move(work), nullptr, 0});
    return 0;
}

int mw_queue_after(struct mw_queue *q, int64_t delay_ns, void *ctx, mw_work_fn fn) {
    if (!fn) return -EINVAL;
    return mw_queue_after(q, delay_ns, wrap(ctx, fn));
}
