/*
 * Runs the owner's callbacks in a loop: look without the lock, then keep and the generation step
 * under it. Enable, stop and the loop speak through flags guarded by that lock, with one condition
 * variable for every wake.
 */
#include "receiver/devices/look_thread.h"

#include <chrono>

namespace {

constexpr auto kLookEvery = std::chrono::seconds(2);

void run(mw_look_thread *t) {
    std::unique_lock<std::mutex> hold(t->lock);
    while (!t->stopping) {
        if (!t->enabled) {
            t->wake.wait(hold, [t] { return t->stopping || t->enabled; });
            continue;
        }
        const bool forced = t->force;
        t->force = false;
        // Cleared before unlocking, so an enable that arrives during the look sets the flags again
        // and brings another round at once.
        t->signalled = false;
        hold.unlock();
        t->ops.look(t->ops.ctx);
        hold.lock();
        ++t->rounds;
        // A look that ends after disabling is discarded.
        if (t->enabled && t->ops.keep(t->ops.ctx, forced)) {
            uint64_t next = t->generation.load() + 1;
            // Wrapping skips 0, the value before anything was kept.
            if (next == 0) next = 1;
            t->generation.store(next);
        }
        t->wake.notify_all(); // a test waiting for the round
        t->wake.wait_for(hold, kLookEvery, [t] { return t->stopping || t->signalled; });
    }
}

} // namespace

int mw_look_thread_start(mw_look_thread *t) {
    if (!t || !t->ops.look || !t->ops.keep) return -1;
    if (t->thread.joinable()) return 0;
    {
        std::lock_guard<std::mutex> hold(t->lock);
        // Left set by an earlier stop, it would end the new thread immediately.
        t->stopping = false;
    }
    try {
        t->thread = std::thread(run, t);
    } catch (...) {
        return -1;
    }
    return 0;
}

void mw_look_thread_stop(mw_look_thread *t) {
    if (!t || !t->thread.joinable()) return;
    {
        std::lock_guard<std::mutex> hold(t->lock);
        t->stopping = true;
    }
    t->wake.notify_all();
    // Joined without the lock, which the thread needs to finish; a callback must not call this.
    t->thread.join();
}

void mw_look_thread_enable(mw_look_thread *t, bool on) {
    if (!t) return;
    {
        std::lock_guard<std::mutex> hold(t->lock);
        if (on && !t->enabled) {
            t->force = true;
            if (t->ops.drop) t->ops.drop(t->ops.ctx);
        }
        t->enabled = on;
        t->signalled = true;
    }
    t->wake.notify_all();
}

uint64_t mw_look_thread_rounds(mw_look_thread *t) {
    if (!t) return 0;
    std::lock_guard<std::mutex> hold(t->lock);
    return t->rounds;
}
