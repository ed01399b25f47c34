/*
 * Admission is a closed flag tested under a mutex, with a dispatch group counting the admitted
 * users; closing sets the flag before it waits.
 */
#include "receiver/present/pool_lifetime.h"

#include "platform/dispatch/dispatch.h"

namespace {

void free_lifetime(mw_pool_lifetime *l) {
    if (!l) return;
    mw_group_destroy(l->active);
    delete l;
}

} // namespace

mw_pool_lifetime_ptr mw_pool_lifetime_new() {
    mw_pool_lifetime_ptr l(new mw_pool_lifetime, free_lifetime);
    l->active = mw_group_create();
    if (!l->active) return mw_pool_lifetime_ptr(nullptr, free_lifetime);
    return l;
}

bool mw_pool_lifetime_enter(mw_pool_lifetime *l) {
    if (!l) return true;
    std::lock_guard<std::mutex> lock(l->lock);
    if (l->closed) return false;
    // Entered while the lock is held, so a close that gets the lock next already finds this user
    // counted and waits for it.
    mw_group_enter(l->active);
    return true;
}

void mw_pool_lifetime_leave(mw_pool_lifetime *l) {
    if (l) mw_group_leave(l->active);
}

int mw_pool_lifetime_close(mw_pool_lifetime *l, int64_t timeout_ns) {
    if (!l) return 0;
    {
        std::lock_guard<std::mutex> lock(l->lock);
        l->closed = true;
    }
    // After a timeout the pool stays closed, so a later call can wait again.
    return mw_group_wait(l->active, timeout_ns) == 0 ? 0 : -1;
}
