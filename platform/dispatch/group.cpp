/*
 * Counts outstanding work and acts when the count falls to zero. mw_group_async raises the count
 * and wraps the work with a GroupLeave, whose destructor calls leave; mw_group_enter and
 * mw_group_leave do the same by hand. The leave that reaches zero wakes the waiters in
 * mw_group_wait and posts the stored notifies to their queues. The handle, the wrapped works and
 * their GroupLeave share one GroupState, so a work still queued can leave after the handle is
 * gone.
 */
#include "platform/dispatch/dispatch_core.h"

#include <cerrno>
#include <chrono>

using namespace mwd;

namespace {

struct Notify {
    mw_queue target; // keeps the queue's records alive until the group empties
    Work work;
};

struct GroupState {
    std::mutex m;
    std::condition_variable cv;
    long count = 0;
    std::vector<Notify> notifies;
};

// Lowers the count under the lock and, at zero, takes the notifies out to post them afterwards. A
// leave without a matching enter is refused with -EINVAL, so the count stays at or above zero.
int leave(GroupState &g) {
    std::vector<Notify> ready;
    {
        std::lock_guard<std::mutex> lk(g.m);
        if (g.count == 0) return -EINVAL;
        if (--g.count == 0) {
            ready.swap(g.notifies);
            g.cv.notify_all();
        }
    }
    // Posted with g.m released, as mw_queue_async takes the queue's own lock. Its result is not
    // looked at: a notify that its queue refuses does not run.
    for (Notify &n : ready)
        mw_queue_async(&n.target, std::move(n.work));
    return 0;
}

// Leaves the group when the work holding it is destroyed: after it ran, or when it was dropped.
struct GroupLeave {
    std::shared_ptr<GroupState> group;
    ~GroupLeave() {
        if (group) leave(*group);
    }
};

} // namespace

struct mw_group {
    std::shared_ptr<GroupState> st;
};

struct mw_group *mw_group_create(void) {
    return new mw_group{std::make_shared<GroupState>()};
}

void mw_group_destroy(struct mw_group *g) {
    if (!g) return;
    std::unique_ptr<mw_group> owned(g);
    // Declared before the lock so it is destroyed after the unlock: the captures of a dropped
    // notify may call back into the group. `owned` goes last, as the lock reaches the mutex
    // through the handle.
    std::vector<Notify> dropped;
    std::lock_guard<std::mutex> lk(g->st->m);
    dropped.swap(g->st->notifies);
}

void mw_group_enter(struct mw_group *g) {
    if (!g) return;
    std::lock_guard<std::mutex> lk(g->st->m);
    ++g->st->count;
}

int mw_group_leave(struct mw_group *g) {
    return g ? leave(*g->st) : -EINVAL;
}

int mw_group_async(struct mw_group *g, struct mw_queue *q, std::function<void()> work) {
    if (!g || !q || !work) return -EINVAL;
    // Entered before the post, because the work may run and leave on another thread before
    // mw_queue_async returns.
    mw_group_enter(g);
    // A std::function must be copyable, so its copies share one GroupLeave and the group is left
    // once, with the last copy. When the queue refuses the work, the closure dies and undoes the
    // enter.
    auto hold = std::make_shared<GroupLeave>();
    hold->group = g->st;
    return mw_queue_async(q, [hold = std::move(hold), work = std::move(work)] { work(); });
}

int mw_group_async(struct mw_group *g, struct mw_queue *q, void *ctx, mw_work_fn fn) {
    if (!fn) return -EINVAL;
    return mw_group_async(g, q, [ctx, fn] { fn(ctx); });
}

int mw_group_notify(struct mw_group *g, struct mw_queue *q, std::function<void()> work) {
    if (!g || !q || !work) return -EINVAL;
    {
        std::lock_guard<std::mutex> lk(g->st->m);
        // Tested and stored under the lock that leave uses, so the last leave either sees this
        // notify or has already brought the count to zero, and the work is posted directly.
        if (g->st->count != 0) {
            g->st->notifies.push_back(Notify{*q, std::move(work)});
            return 0;
        }
    }
    return mw_queue_async(q, std::move(work));
}

int mw_group_notify(struct mw_group *g, struct mw_queue *q, void *ctx, mw_work_fn fn) {
    if (!fn) return -EINVAL;
    return mw_group_notify(g, q, [ctx, fn] { fn(ctx); });
}

int mw_group_wait(struct mw_group *g, int64_t timeout_ns) {
    if (!g) return -EINVAL;
    GroupState &st = *g->st;
    std::unique_lock<std::mutex> lk(st.m);
    bool empty = st.cv.wait_for(lk, wait_bound(timeout_ns), [&] { return st.count == 0; });
    return empty ? 0 : -ETIMEDOUT;
}
