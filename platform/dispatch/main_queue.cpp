/*
 * Keeps the main thread's work in a heap ordered by due time and watches descriptors through a
 * list of readers. Posts from any thread land in mw_main_queue_after, which pushes under mu and,
 * off the main thread, calls the wake. The loop sizes its poll with mw_main_queue_wait_ms and
 * mw_main_queue_reader_fds, then calls mw_main_queue_run and mw_main_queue_run_readers. Work runs
 * with no lock held, so it may post or change readers itself. The readers have no lock and rely on
 * the main thread check.
 */
#include "platform/dispatch/main_queue.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Item {
    int64_t due_ns;
    uint64_t seq;
    std::function<void()> work;
};

// A min-heap by due time, then by posting order.
bool later(const Item &a, const Item &b) {
    // The std heap functions put the greatest element in front, so "greater" here means later.
    // Equal due times fall back to seq: of two items due at 100 with seq 4 and 7, the one with 4
    // comes out first.
    return a.due_ns != b.due_ns ? a.due_ns > b.due_ns : a.seq > b.seq;
}

struct Reader {
    int64_t id;
    int fd;
    std::function<void()> ready;
};

} // namespace

struct mw_main_queue {
    mw_clock clock{};
    std::thread::id main_thread;
    std::mutex mu;
    std::vector<Item> heap; // under mu
    uint64_t next_seq = 0;  // under mu
    // Held across a wake call, so taking the wake away waits for one under way.
    std::mutex wake_mu;
    mw_main_queue_wake_fn wake = nullptr; // under wake_mu
    void *wake_ctx = nullptr;             // under wake_mu
    // Main thread only.
    std::vector<Reader> readers;
    // Ids count up from 1 and are not given out again, so a stale id cannot match a newer reader
    // and a valid one is told apart from a negative error.
    int64_t next_reader = 1;
};

mw_main_queue *mw_main_queue_create(const mw_clock *clock) {
    auto q = std::make_unique<mw_main_queue>();
    q->clock = clock ? *clock : *mw_clock_real_monotonic();
    q->main_thread = std::this_thread::get_id();
    return q.release();
}

void mw_main_queue_destroy(mw_main_queue *q) {
    if (!q) return;
    // Frees the queue at the end of the function, so it still exists while the dropped work's
    // captures are destroyed below.
    std::unique_ptr<mw_main_queue> owned(q);
    std::vector<Item> dropped;
    {
        std::lock_guard<std::mutex> lock(q->mu);
        dropped.swap(q->heap);
    }
    dropped.clear(); // outside the lock: a work's captures may post on their way out
}

mw_clock mw_main_queue_clock(const mw_main_queue *q) {
    return q->clock;
}

int64_t mw_main_queue_now_ns(const mw_main_queue *q) {
    return mw_clock_now_ns(&q->clock);
}

bool mw_main_queue_is_main_thread(const mw_main_queue *q) {
    return q && std::this_thread::get_id() == q->main_thread;
}

void mw_main_queue_set_wake(mw_main_queue *q, mw_main_queue_wake_fn fn, void *ctx) {
    if (!q) return;
    std::lock_guard<std::mutex> lock(q->wake_mu);
    q->wake = fn;
    q->wake_ctx = ctx;
}

int mw_main_queue_after(mw_main_queue *q, int64_t delay_ns, std::function<void()> work) {
    if (!q || !work) return -EINVAL;
    const int64_t now = mw_main_queue_now_ns(q);
    // Saturates at the far end; compared on the delay's side, as the clock may read negative.
    const int64_t due = delay_ns <= 0                ? now
                        : now > INT64_MAX - delay_ns ? INT64_MAX
                                                     : now + delay_ns;
    {
        std::lock_guard<std::mutex> lock(q->mu);
        q->heap.push_back(Item{due, q->next_seq++, std::move(work)});
        std::push_heap(q->heap.begin(), q->heap.end(), later);
    }
    // The wake is called after mu is released and under its own lock, so a wake that is slow does
    // not hold up other posts to the heap. A post from the main thread needs none, as its loop is
    // not waiting then.
    if (!mw_main_queue_is_main_thread(q)) {
        std::lock_guard<std::mutex> lock(q->wake_mu);
        if (q->wake) q->wake(q->wake_ctx);
    }
    return 0;
}

int mw_main_queue_after(mw_main_queue *q, int64_t delay_ns, void *ctx, mw_work_fn fn) {
    if (!fn) return -EINVAL;
    return mw_main_queue_after(q, delay_ns, [ctx, fn] { fn(ctx); });
}

int mw_main_queue_async(mw_main_queue *q, std::function<void()> work) {
    return mw_main_queue_after(q, 0, std::move(work));
}

int mw_main_queue_async(mw_main_queue *q, void *ctx, mw_work_fn fn) {
    return mw_main_queue_after(q, 0, ctx, fn);
}

int mw_main_queue_run(mw_main_queue *q) {
    if (!q || !mw_main_queue_is_main_thread(q)) return -EPERM;
    // Read once for the whole run, so work that falls due while other work is running stays for
    // the next one.
    const int64_t now = mw_main_queue_now_ns(q);
    uint64_t end_seq;
    {
        std::lock_guard<std::mutex> lock(q->mu);
        // Marks the end of this run: an item with this seq or higher was posted after the run
        // began. With next_seq at 5, items 0 to 4 may run and a post made by one of them gets 5
        // and waits.
        end_seq = q->next_seq;
    }
    int ran = 0;
    std::vector<Item> later_posts; // due now but posted during this run: the next run's
    for (;;) {
        Item item;
        {
            std::lock_guard<std::mutex> lock(q->mu);
            // Such items are set aside rather than left in place, since one at the front of the
            // heap would hide older work with a later due time that may still run now.
            while (!q->heap.empty() && q->heap.front().due_ns <= now &&
                   q->heap.front().seq >= end_seq) {
                std::pop_heap(q->heap.begin(), q->heap.end(), later);
                later_posts.push_back(std::move(q->heap.back()));
                q->heap.pop_back();
            }
            if (q->heap.empty() || q->heap.front().due_ns > now) break;
            std::pop_heap(q->heap.begin(), q->heap.end(), later);
            item = std::move(q->heap.back());
            q->heap.pop_back();
        }
        // Run with mu released, because the work may post to this queue and mu is not recursive.
        item.work();
        ran++;
    }
    if (!later_posts.empty()) {
        std::lock_guard<std::mutex> lock(q->mu);
        for (Item &it : later_posts) {
            // Put back with due time and seq unchanged, so they keep their place among the other
            // items in the next run.
            q->heap.push_back(std::move(it));
            std::push_heap(q->heap.begin(), q->heap.end(), later);
        }
    }
    return ran;
}

int mw_main_queue_next_due(mw_main_queue *q, int64_t *due_ns) {
    if (!q) return -EINVAL;
    std::lock_guard<std::mutex> lock(q->mu);
    if (q->heap.empty()) return -ENOENT;
    if (due_ns) *due_ns = q->heap.front().due_ns;
    return 0;
}

int mw_main_queue_wait_ms(mw_main_queue *q, int wait_ms) {
    if (wait_ms < 0) wait_ms = 0;
    int64_t due = 0;
    // With no queue or nothing waiting there is no due time to cap by, so the caller's own wait
    // stands.
    if (!q || mw_main_queue_next_due(q, &due) != 0) return wait_ms;
    const int64_t left = due - mw_main_queue_now_ns(q);
    if (left <= 0) return 0;
    // Rounds up: one nanosecond left gives 1 ms, where plain division would give 0 and make the
    // loop spin until the item is due.
    const int64_t ms = (left + MW_NS_PER_MS - 1) / MW_NS_PER_MS;
    // Compared as 64-bit values; the cast is reached when ms is below wait_ms and therefore fits
    // an int.
    return ms < wait_ms ? static_cast<int>(ms) : wait_ms;
}

int mw_main_queue_pending(mw_main_queue *q) {
    if (!q) return 0;
    std::lock_guard<std::mutex> lock(q->mu);
    return static_cast<int>(q->heap.size());
}

int64_t mw_main_queue_add_reader(mw_main_queue *q, int fd, std::function<void()> ready) {
    if (!q || fd < 0 || !ready) return -EINVAL;
    if (!mw_main_queue_is_main_thread(q)) return -EPERM;
    const int64_t id = q->next_reader++;
    q->readers.push_back(Reader{id, fd, std::move(ready)});
    return id;
}

int mw_main_queue_remove_reader(mw_main_queue *q, int64_t id) {
    // A null queue gives -EPERM here, the same answer as a call from another thread.
    if (!q || !mw_main_queue_is_main_thread(q)) return -EPERM;
    auto it = std::find_if(q->readers.begin(), q->readers.end(),
                           [id](const Reader &r) { return r.id == id; });
    if (it == q->readers.end()) return -ENOENT;
    // Destroyed after the erase: its captures' destructors may call back into the queue.
    std::function<void()> gone = std::move(it->ready);
    q->readers.erase(it);
    return 0;
}

int mw_main_queue_reader_fds(const mw_main_queue *q, std::vector<pollfd> *fds) {
    if (!q || !fds) return 0;
    for (const Reader &r : q->readers)
        fds->push_back(pollfd{r.fd, POLLIN, 0});
    return static_cast<int>(q->readers.size());
}

int mw_main_queue_run_readers(mw_main_queue *q, const pollfd *fds, size_t count) {
    if (!q || !mw_main_queue_is_main_thread(q)) return -EPERM;
    // Chosen before any runs, by id: a reader's work may add, remove or reuse a descriptor.
    std::vector<int64_t> due;
    std::vector<int64_t> closed;
    for (const Reader &r : q->readers)
        for (size_t i = 0; fds && i < count; ++i)
            if (fds[i].fd == r.fd && fds[i].revents != 0) {
                (fds[i].revents & POLLNVAL ? closed : due).push_back(r.id);
                // One entry with events is enough, so a descriptor listed twice in `fds` does not
                // run its reader twice in one call.
                break;
            }
    // Closed descriptors are dropped before any work runs, so a reader's work already finds them
    // gone.
    for (int64_t id : closed)
        mw_main_queue_remove_reader(q, id);
    int ran = 0;
    for (int64_t id : due) {
        // Looked up afresh for each id, since the work before it may have erased readers or grown
        // the vector and moved its elements.
        auto it = std::find_if(q->readers.begin(), q->readers.end(),
                               [id](const Reader &r) { return r.id == id; });
        if (it == q->readers.end()) continue;
        // A copy, so the function being run outlives its own entry in the list.
        std::function<void()> ready = it->ready; // it may remove itself
        ready();
        ran++;
    }
    return ran;
}
