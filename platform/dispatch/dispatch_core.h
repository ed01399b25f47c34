// Inside of the dispatch layer: the records behind the public handles. Not for callers.
//
// One mutex per dispatch (`Core::mu`) guards every queue, the timer heap and the thread pool of
// that dispatch. Work and handlers never run with it held, and captured state of work is never
// destroyed with it held (its destructors may call back into the layer).
#pragma once

#include "platform/dispatch/dispatch.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace mwd {

using Work = std::function<void()>;
struct Core;
struct TimerState;

struct QueueState : std::enable_shared_from_this<QueueState> {
    Core *core = nullptr;
    std::string label;
    bool serial = true;
    int prio = MW_QUEUE_PRIORITY_DEFAULT;
    // Guarded by core->mu.
    std::deque<Work> items;
    bool closed = false;
    std::thread thread; // serial queues: started with the first work
    std::condition_variable cv;
    int parked = 0; // its running work waits for the virtual clock (mw_dispatch_park)
};

using TimedKey = std::pair<int64_t, uint64_t>; // deadline, then submission order

// One entry of the timer heap: delayed work for a queue, or the next fire of a timer.
struct Timed {
    std::shared_ptr<QueueState> queue;
    Work work;
    std::shared_ptr<TimerState> timer;
    uint64_t generation = 0;
};

struct TimerState {
    std::shared_ptr<QueueState> queue;
    Work handler;
    // Guarded by queue->core->mu.
    uint64_t generation = 0; // bumped by start and cancel; stale fires compare against it
    int64_t interval_ns = 0;
    bool in_heap = false;
    TimedKey heap_key{};
    bool fire_queued = false;
    bool running = false;
    std::thread::id running_on;
    uint64_t runs = 0;
};

struct Core {
    std::mutex mu;
    mw_clock clock{};
    mw_vclock *vc = nullptr;
    int watch_id = 0;
    bool shut = false;

    std::map<TimedKey, Timed> timed;
    uint64_t timed_seq = 0;
    std::condition_variable timer_cv;
    std::thread timer_thread;

    std::shared_ptr<QueueState> globals[MW_QUEUE_PRIORITY_COUNT];
    size_t pool_pending = 0;
    size_t pool_idle = 0;
    size_t pool_soft_max = 2;   // threads started on demand; more only when work is stuck
    uint64_t pool_progress = 0; // items finished by the pool
    bool pool_watched = false;  // the timer thread is checking the pool for stalls
    std::vector<std::thread> workers;
    std::condition_variable pool_cv;

    int64_t busy = 0; // work queued or running
    int64_t parked = 0; // running work parked until the virtual clock moves
    std::vector<QueueState *> parked_queues; // their queues, once per parked work
    std::condition_variable idle_cv;
    std::condition_variable timer_done_cv;

    std::vector<std::shared_ptr<QueueState>> serials;
    std::vector<std::thread> retired; // threads of queues destroyed from their own work

    int64_t now() const { return mw_clock_now_ns(&clock); }
    // Moves w into the queue on success; leaves it with the caller on failure.
    int enqueue_locked(QueueState &q, Work &w);
    TimedKey schedule_locked(int64_t deadline, Timed &&t);
    void finish_locked();
    bool due_locked() const;
    // No work can run before the clock moves: every busy item is parked, or waits behind
    // parked work on a serial queue.
    bool settled_locked() const;
};

// True on a thread owned by this dispatch.
bool on_own_thread(const Core *core);
// The queue whose work the calling thread is running (null elsewhere).
QueueState *current_queue();
// Runs one fire of a timer on its queue.
void run_timer(const std::shared_ptr<TimerState> &ts, uint64_t generation);

int64_t add_clamped(int64_t a, int64_t b);

// A caller's wait bound as a duration: negative counts as zero, and a huge one is cut to a
// century so adding it to the clock cannot overflow.
inline std::chrono::nanoseconds wait_bound(int64_t timeout_ns) {
    constexpr int64_t k_cap = INT64_C(100) * 365 * 24 * 3600 * MW_NS_PER_SEC;
    return std::chrono::nanoseconds(timeout_ns < 0 ? 0 : timeout_ns > k_cap ? k_cap : timeout_ns);
}

} // namespace mwd

struct mw_queue {
    std::shared_ptr<mwd::Core> core;
    std::shared_ptr<mwd::QueueState> st;
};

struct mw_dispatch {
    std::shared_ptr<mwd::Core> core;
    mw_queue globals[MW_QUEUE_PRIORITY_COUNT];
};

struct mw_timer {
    std::shared_ptr<mwd::Core> core;
    std::shared_ptr<mwd::TimerState> st;
};
