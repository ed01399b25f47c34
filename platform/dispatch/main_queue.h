// The main queue: work for the main thread, now or after a delay on one media clock.
//
// Any thread may post; only the main thread (the one that made the queue) runs the work, in its
// loop's step (`mw_main_queue_run`). Work runs in order of its due time, then of posting. The
// loop caps its wait by the next due item (`mw_main_queue_wait_ms`), and a post from another
// thread calls the wake function so a waiting loop comes round at once.
//
// The clock is the program's monotonic clock, or a `mw_vclock` in tests: delayed work is due
// when that clock reaches it, whatever the wall does.
//
// Readers are descriptors watched for input on the main thread: the loop adds their descriptors
// to its poll (`mw_main_queue_reader_fds`) and hands back what the poll found
// (`mw_main_queue_run_readers`). A loop that polls none of them never runs a reader.
#pragma once

#include "platform/clock/clock.h"
#include "platform/dispatch/dispatch.h"

#include <functional>
#include <poll.h>
#include <stdint.h>
#include <vector>

struct mw_main_queue;

// On the given time source (copied; null: the real monotonic clock). The calling thread is the
// main thread from now on.
struct mw_main_queue *mw_main_queue_create(const struct mw_clock *clock);
// Drops the work not yet run (destroyed without running). Main thread only.
void mw_main_queue_destroy(struct mw_main_queue *q);

struct mw_clock mw_main_queue_clock(const struct mw_main_queue *q);
int64_t mw_main_queue_now_ns(const struct mw_main_queue *q);
// True on the thread that runs the queue.
bool mw_main_queue_is_main_thread(const struct mw_main_queue *q);

// Called (on the posting thread) after a post from any thread but the main one. Setting another
// (or none) waits for a call under way, so its context may go once this returns; the wake must
// not post to the queue nor set the wake itself.
typedef void (*mw_main_queue_wake_fn)(void *ctx);
void mw_main_queue_set_wake(struct mw_main_queue *q, mw_main_queue_wake_fn fn, void *ctx);

// 0, or -EINVAL for a null queue or work.
int mw_main_queue_async(struct mw_main_queue *q, void *ctx, mw_work_fn fn);
int mw_main_queue_async(struct mw_main_queue *q, std::function<void()> work);
// Due once delay_ns have passed on the queue's clock (at once when not positive).
int mw_main_queue_after(struct mw_main_queue *q, int64_t delay_ns, void *ctx, mw_work_fn fn);
int mw_main_queue_after(struct mw_main_queue *q, int64_t delay_ns, std::function<void()> work);

// Runs the work that is due now and was posted before the call (work posted by that work waits
// for the next run, so a pass always ends). The count run, or -EPERM off the main thread.
int mw_main_queue_run(struct mw_main_queue *q);

// The earliest due time: 0 with *due_ns set, -ENOENT when nothing waits.
int mw_main_queue_next_due(struct mw_main_queue *q, int64_t *due_ns);
// The loop's wait (ms, >= 0) capped by the next due item, rounded up to whole milliseconds so
// the loop never wakes just before it; 0 when work is due now.
int mw_main_queue_wait_ms(struct mw_main_queue *q, int wait_ms);
// Items waiting, due or not.
int mw_main_queue_pending(struct mw_main_queue *q);

// Watches `fd` for input: `ready` runs on the main thread in each loop step that finds it readable
// (level-triggered: it should drain what is there). The descriptor stays the caller's, who
// removes the reader before closing it. A reader id (> 0), -EINVAL for a null queue, a negative
// descriptor or no work, or -EPERM off the main thread.
int64_t mw_main_queue_add_reader(struct mw_main_queue *q, int fd, std::function<void()> ready);
// 0, -ENOENT for an id not (or no longer) watched, or -EPERM off the main thread. Safe from a
// reader's own work, which may remove itself or others.
int mw_main_queue_remove_reader(struct mw_main_queue *q, int64_t id);
// Appends one POLLIN entry per reader to `fds`; the count appended.
int mw_main_queue_reader_fds(const struct mw_main_queue *q, std::vector<pollfd> *fds);
// Runs, in the order they were added, the readers whose descriptor has events in the polled
// `fds` (other entries are ignored). A reader removed by an earlier one in the same call does not
// run; one whose descriptor was not open (POLLNVAL) is dropped without running. The count run,
// or -EPERM off the main thread.
int mw_main_queue_run_readers(struct mw_main_queue *q, const pollfd *fds, size_t count);
