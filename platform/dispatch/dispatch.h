// Work queues: serial queues, global concurrent queues by priority, delayed work, groups,
// semaphores and repeating timers.
//
// A `mw_dispatch` owns the threads, the timer heap and the clock that all its queues share. It
// runs either on the real monotonic clock or on a virtual clock (`mw_vclock`) that a test moves
// by hand: delayed work and timers then fire only when the clock reaches them, and
// `mw_dispatch_drain` / `mw_dispatch_advance` let the test wait until the due work has run.
//
// Work is a function and a context pointer, or (from C++) any callable. Work submitted to a queue
// runs exactly once unless the queue or the dispatch is torn down before it starts; work that is
// dropped that way is destroyed without running, and `mw_queue_sync` reports it.
//
// Functions return 0 or a negative errno value. Waits take a bound in nanoseconds measured on
// the real monotonic clock, so a stuck test fails instead of hanging.
#pragma once

#include "platform/clock/clock.h"

#include <functional>
#include <stdint.h>

struct mw_dispatch;
struct mw_queue;
struct mw_group;
struct mw_semaphore;
struct mw_timer;

typedef void (*mw_work_fn)(void *ctx);

enum mw_queue_priority {
    MW_QUEUE_PRIORITY_BACKGROUND = 0,
    MW_QUEUE_PRIORITY_LOW = 1,
    MW_QUEUE_PRIORITY_DEFAULT = 2,
    MW_QUEUE_PRIORITY_HIGH = 3,
};
#define MW_QUEUE_PRIORITY_COUNT 4

// --- the dispatch itself -------------------------------------------------------------------

// On the real monotonic clock.
struct mw_dispatch *mw_dispatch_create(void);
// On a virtual clock, which must outlive the dispatch.
struct mw_dispatch *mw_dispatch_create_virtual(struct mw_vclock *vc);
// Drops delayed work and stops timers, lets every queue finish the work already submitted,
// then joins all threads. -EDEADLK (and nothing done) when called from one of its own threads.
// Handles of queues and timers stay valid to destroy afterwards; everything else on them fails.
int mw_dispatch_destroy(struct mw_dispatch *d);

// The time source the dispatch schedules by.
struct mw_clock mw_dispatch_clock(const struct mw_dispatch *d);
int64_t mw_dispatch_now_ns(const struct mw_dispatch *d);

// Waits until no work is queued or running anywhere in this dispatch and nothing scheduled is
// due by its clock. -ETIMEDOUT when that does not happen within timeout_ns, -EDEADLK when called
// from one of its own threads.
int mw_dispatch_drain(struct mw_dispatch *d, int64_t timeout_ns);
// Virtual clock only (-EINVAL otherwise): moves the clock forward by delta_ns, stopping at every
// deadline on the way and draining there, so work scheduled by work runs at the time it asked
// for. Returns as mw_dispatch_drain.
int mw_dispatch_advance(struct mw_dispatch *d, int64_t delta_ns, int64_t timeout_ns);

// Whether no work is queued or running and nothing scheduled is due now.
bool mw_dispatch_idle(struct mw_dispatch *d);

// Work of this dispatch that waits for its virtual clock to move (a simulation parks the
// thread): until the unpark, that work and whatever waits behind it on its serial queue count
// as settled for drain, advance and idle, since only the drainer can make that time pass.
// True when the calling thread runs work of d (only then does the unpark count).
bool mw_dispatch_park(struct mw_dispatch *d);
void mw_dispatch_unpark(struct mw_dispatch *d);
// The earliest deadline of delayed work or a timer: 0 with *deadline_ns set, -ENOENT when
// nothing is scheduled. Lets a simulation that owns the virtual clock stop at it.
int mw_dispatch_next_deadline(struct mw_dispatch *d, int64_t *deadline_ns);

// --- queues --------------------------------------------------------------------------------

// A serial queue: work runs one item at a time in submission order, on a thread of its own.
struct mw_queue *mw_queue_create(struct mw_dispatch *d, const char *label);
// Runs the work already submitted, drops delayed work aimed at the queue, then frees it. Called
// from the queue's own work it returns at once and the queue finishes after that work.
// Global queues are not destroyed (no-op).
void mw_queue_destroy(struct mw_queue *q);

// The concurrent queue of a priority, owned by the dispatch. Its work runs on a shared pool of
// threads, higher priorities first: one thread a core, and more (up to 64) when all of them are
// stuck in work that waits on other work.
struct mw_queue *mw_dispatch_global_queue(struct mw_dispatch *d, enum mw_queue_priority prio);

const char *mw_queue_label(const struct mw_queue *q);
// True when called from work running on this queue.
bool mw_queue_is_current(const struct mw_queue *q);

int mw_queue_async(struct mw_queue *q, void *ctx, mw_work_fn fn);
int mw_queue_async(struct mw_queue *q, std::function<void()> work);
// Runs the work on the queue and waits for it. -EDEADLK from the serial queue's own work,
// -ECANCELED when the queue dropped the work.
int mw_queue_sync(struct mw_queue *q, void *ctx, mw_work_fn fn);
int mw_queue_sync(struct mw_queue *q, std::function<void()> work);
// Submits the work once delay_ns have passed on the dispatch's clock.
int mw_queue_after(struct mw_queue *q, int64_t delay_ns, void *ctx, mw_work_fn fn);
int mw_queue_after(struct mw_queue *q, int64_t delay_ns, std::function<void()> work);

// --- groups --------------------------------------------------------------------------------

struct mw_group *mw_group_create(void);
// Pending notifications are dropped. Work still running for the group may outlive the handle.
void mw_group_destroy(struct mw_group *g);
void mw_group_enter(struct mw_group *g);
// -EINVAL when there is no matching enter.
int mw_group_leave(struct mw_group *g);
// Submits work that is part of the group until it has run (or been dropped).
int mw_group_async(struct mw_group *g, struct mw_queue *q, void *ctx, mw_work_fn fn);
int mw_group_async(struct mw_group *g, struct mw_queue *q, std::function<void()> work);
// Submits the work to q once the group is empty (at once when it is empty now).
int mw_group_notify(struct mw_group *g, struct mw_queue *q, void *ctx, mw_work_fn fn);
int mw_group_notify(struct mw_group *g, struct mw_queue *q, std::function<void()> work);
// 0 once the group is empty, -ETIMEDOUT after timeout_ns.
int mw_group_wait(struct mw_group *g, int64_t timeout_ns);

// --- semaphores ----------------------------------------------------------------------------

struct mw_semaphore *mw_semaphore_create(long value);
void mw_semaphore_destroy(struct mw_semaphore *s);
void mw_semaphore_signal(struct mw_semaphore *s);
// 0 after taking one unit, -ETIMEDOUT after timeout_ns without one.
int mw_semaphore_wait(struct mw_semaphore *s, int64_t timeout_ns);

// --- timers --------------------------------------------------------------------------------

// A timer whose handler runs on q. Created stopped.
struct mw_timer *mw_timer_create(struct mw_queue *q, void *ctx, mw_work_fn fn);
struct mw_timer *mw_timer_create(struct mw_queue *q, std::function<void()> handler);
// (Re)starts the timer: first run after delay_ns, then every interval_ns (0: only once). Runs
// the handler once for fires that fell together (a busy queue or a late clock never piles
// them up) and keeps the schedule's phase.
int mw_timer_start(struct mw_timer *t, int64_t delay_ns, int64_t interval_ns);
// Stops the timer: once this returns the handler does not start again (a run already under
// way may still finish). The timer can be started again.
void mw_timer_cancel(struct mw_timer *t);
// Cancels, waits for a run under way on another thread, and frees the timer. May be called
// from the timer's own handler.
void mw_timer_destroy(struct mw_timer *t);
// How many times the handler has started.
uint64_t mw_timer_runs(const struct mw_timer *t);
