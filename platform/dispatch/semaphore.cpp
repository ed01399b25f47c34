/*
 * A counting semaphore on a mutex and a condition variable. A signal raises the value and wakes
 * one waiter; a wait blocks until the value is positive or its time is up, then takes one.
 */
#include "platform/dispatch/dispatch_core.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

struct mw_semaphore {
    std::mutex m;
    std::condition_variable cv;
    long value = 0;
};

struct mw_semaphore *mw_semaphore_create(long value) {
    if (value < 0) return nullptr;
    auto s = std::make_unique<mw_semaphore>();
    s->value = value;
    return s.release();
}

void mw_semaphore_destroy(struct mw_semaphore *s) {
    std::unique_ptr<mw_semaphore> owned(s);
}

void mw_semaphore_signal(struct mw_semaphore *s) {
    if (!s) return;
    std::lock_guard<std::mutex> g(s->m);
    ++s->value;
    s->cv.notify_one();
}

int mw_semaphore_wait(struct mw_semaphore *s, int64_t timeout_ns) {
    if (!s) return -EINVAL;
    std::unique_lock<std::mutex> lk(s->m);
    // The predicate is checked again after every wakeup, so a spurious one, or a signal whose
    // count another thread took first, goes back to waiting. A timeout leaves the value as it was.
    if (!s->cv.wait_for(lk, mwd::wait_bound(timeout_ns), [&] { return s->value > 0; })) {
        return -ETIMEDOUT;
    }
    --s->value;
    return 0;
}
