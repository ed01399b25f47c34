/*
 * Tests serial and global queues, delayed work, and the shutdown of queues and of the dispatch
 * that runs them. Most tests submit closures that record what happened, drain the dispatch so that
 * ready work has finished, and then read the record without a lock. Delays follow a virtual clock
 * moved by hand, either in one jump or by an advance that stops at deadlines. The last two tests
 * create a dispatch of their own, one to shut it down and one to run on real time.
 */
#include "tests/platform/dispatch/virtual_dispatch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using QueueTest = VirtualDispatch;

TEST_F(QueueTest, SerialQueueRunsOneAtATimeInSubmissionOrder) {
    mw_queue *q = mw_queue_create(d, "test.serial");
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(mw_queue_label(q), "test.serial");

    // Unguarded on purpose: a serial queue must never run two of these at once (TSan checks).
    std::vector<std::pair<int, int>> seen;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    constexpr int k_producers = 4, k_each = 500;
    std::vector<std::thread> producers;
    for (int p = 0; p < k_producers; ++p) {
        // The producer number is captured by value because the loop goes on changing p while the
        // threads run.
        producers.emplace_back([&, p] {
            for (int i = 0; i < k_each; ++i) {
                ASSERT_EQ(mw_queue_async(q,
                                         [&, p, i] {
                                             // fetch_add returns the count before the addition, so
                                             // anything but 0 means another item was still inside.
                                             if (inside.fetch_add(1) != 0) overlapped = true;
                                             seen.emplace_back(p, i);
                                             inside.fetch_sub(1);
                                         }),
                          0);
            }
        });
    }
    for (auto &t : producers)
        t.join();
    ASSERT_EQ(drain(), 0);

    EXPECT_FALSE(overlapped);
    ASSERT_EQ(seen.size(), size_t(k_producers * k_each));
    std::vector<int> next(k_producers, 0);
    // Producers may interleave freely, so order is checked for each one alone: next[p] is the
    // number its next item must carry.
    for (auto [p, i] : seen)
        EXPECT_EQ(i, next[p]++) << "producer " << p;
    mw_queue_destroy(q);
}

TEST_F(QueueTest, CStyleWorkGetsItsContext) {
    mw_queue *q = mw_queue_create(d, "test.c");
    int value = 0;
    auto bump = [](void *ctx) { *static_cast<int *>(ctx) += 1; };
    ASSERT_EQ(mw_queue_async(q, &value, bump), 0);
    // On a serial queue the sync call returns after the earlier async item too, so the plain int
    // can be read here and both additions are in it.
    ASSERT_EQ(mw_queue_sync(q, &value, bump), 0);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(mw_queue_async(q, nullptr, nullptr), -EINVAL);
    mw_queue_destroy(q);
}

TEST_F(QueueTest, SyncRunsOnTheQueueAndRefusesToWaitOnItself) {
    mw_queue *q = mw_queue_create(d, "test.sync");
    bool on_queue = false;
    // Starts at a value that is neither success nor the expected error, so a call that never
    // happened would show.
    int nested = 1;
    ASSERT_EQ(mw_queue_sync(q,
                            [&] {
                                on_queue = mw_queue_is_current(q);
                                nested = mw_queue_sync(q, [] {});
                            }),
              0);
    EXPECT_TRUE(on_queue);
    EXPECT_EQ(nested, -EDEADLK);
    EXPECT_FALSE(mw_queue_is_current(q));
    mw_queue_destroy(q);
}

TEST_F(QueueTest, AfterWaitsForTheVirtualClock) {
    mw_queue *q = mw_queue_create(d, "test.after");
    std::mutex m;
    std::vector<std::string> ran;
    // Returns a closure with its own copy of the name; the mutex and the list are shared by
    // reference.
    auto mark = [&](std::string name) {
        return [&, name] {
            std::lock_guard<std::mutex> g(m);
            ran.push_back(name);
        };
    };
    int64_t t0 = now();
    ASSERT_EQ(mw_queue_after(q, 100 * MW_NS_PER_MS, mark("a")), 0);
    ASSERT_EQ(mw_queue_after(q, 50 * MW_NS_PER_MS, mark("b")), 0);
    ASSERT_EQ(mw_queue_after(q, 100 * MW_NS_PER_MS, mark("c")), 0);
    ASSERT_EQ(mw_queue_after(q, 0, mark("now")), 0);

    // Draining finishes the work that is due and does not wait for delayed items, so just "now"
    // has run.
    ASSERT_EQ(drain(), 0);
    EXPECT_EQ(ran, std::vector<std::string>{"now"});

    mw_vclock_advance(vc, 49 * MW_NS_PER_MS);
    ASSERT_EQ(drain(), 0);
    EXPECT_EQ(ran.size(), 1u);

    mw_vclock_advance(vc, 1 * MW_NS_PER_MS);
    ASSERT_EQ(drain(), 0);
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "b"}));

    // One jump from 50 to 550 ms passes both deadlines at 100 ms, so "a" and "c" become due
    // together.
    mw_vclock_advance(vc, 500 * MW_NS_PER_MS);
    ASSERT_EQ(drain(), 0);
    // Equal deadlines keep their submission order.
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "b", "a", "c"}));
    EXPECT_EQ(now() - t0, 550 * MW_NS_PER_MS);
    mw_queue_destroy(q);
}

// The clock must halt at 100 ms for 'a' to schedule 'b' at 130. A single jump to 200 would run 'a'
// late and put 'b' at 230, after 'c'. The second advance reaches 250 ms exactly, which is enough
// for 'd'.
TEST_F(QueueTest, AdvanceStopsAtEveryDeadlineOnTheWay) {
    mw_queue *q = mw_queue_create(d, "test.advance");
    int64_t t0 = now();
    std::vector<std::pair<char, int64_t>> ran; // only touched on q
    auto at = [&](char name) { ran.emplace_back(name, (now() - t0) / MW_NS_PER_MS); };
    mw_queue_after(q, 100 * MW_NS_PER_MS, [&] {
        at('a');
        // Scheduled from work: due at 130 ms, before 'c'.
        mw_queue_after(q, 30 * MW_NS_PER_MS, [&] { at('b'); });
    });
    mw_queue_after(q, 150 * MW_NS_PER_MS, [&] { at('c'); });
    mw_queue_after(q, 250 * MW_NS_PER_MS, [&] { at('d'); });

    ASSERT_EQ(advance(200 * MW_NS_PER_MS), 0);
    EXPECT_EQ(ran, (std::vector<std::pair<char, int64_t>>{{'a', 100}, {'b', 130}, {'c', 150}}));
    EXPECT_EQ(now() - t0, 200 * MW_NS_PER_MS);
    ASSERT_EQ(advance(50 * MW_NS_PER_MS), 0);
    EXPECT_EQ(ran.size(), 4u);
    EXPECT_EQ(mw_dispatch_advance(d, -1, k_bound_ns), -EINVAL);
    mw_queue_destroy(q);
}

TEST_F(QueueTest, DestroyRunsSubmittedWorkAndDropsDelayedWork) {
    mw_queue *q = mw_queue_create(d, "test.destroy");
    std::atomic<int> ran{0};
    auto token = std::make_shared<int>(0);
    for (int i = 0; i < 100; ++i)
        mw_queue_async(q, [&] { ran++; });
    // Adds 1000 so that a run by mistake stands out from the 100 counted items. The captured token
    // shows through its use count whether the closure still exists.
    mw_queue_after(q, MW_NS_PER_SEC, [&ran, token] { ran += 1000; });
    EXPECT_EQ(token.use_count(), 2);
    mw_queue_destroy(q);
    // Read without a drain: destroying the queue from outside waits for the work already
    // submitted.
    EXPECT_EQ(ran, 100);
    EXPECT_EQ(token.use_count(), 1); // the dropped work was destroyed, not leaked
    ASSERT_EQ(advance(2 * MW_NS_PER_SEC), 0);
    EXPECT_EQ(ran, 100);
}

TEST_F(QueueTest, QueueCanBeDestroyedFromItsOwnWork) {
    mw_queue *q = mw_queue_create(d, "test.self");
    std::atomic<bool> later_ran{false};
    mw_semaphore *hold = mw_semaphore_create(0);
    // Held until everything is submitted, since the handle is gone once the destroy has run.
    mw_queue_async(q, [hold] { mw_semaphore_wait(hold, k_bound_ns); });
    mw_queue_async(q, [q] { mw_queue_destroy(q); });
    mw_queue_async(q, [&] { later_ran = true; }); // submitted before the destroy: still runs
    mw_semaphore_signal(hold);
    // The handle is no longer usable, but draining the dispatch still waits for the queue's
    // remaining work. That must end before the locals and the semaphore go away.
    ASSERT_EQ(drain(), 0);
    EXPECT_TRUE(later_ran);
    mw_semaphore_destroy(hold);
}

// Both calls wait for running work to finish, and here that work is the caller itself, so they
// must return an error instead of blocking. The sync call makes both results ready to read once it
// returns.
TEST_F(QueueTest, DrainAndDestroyRefuseToWaitOnThemselves) {
    mw_queue *q = mw_queue_create(d, "test.self-wait");
    int drain_r = 0, destroy_r = 0;
    mw_queue_sync(q, [&] {
        drain_r = mw_dispatch_drain(d, k_bound_ns);
        destroy_r = mw_dispatch_destroy(d);
    });
    EXPECT_EQ(drain_r, -EDEADLK);
    EXPECT_EQ(destroy_r, -EDEADLK);
    mw_queue_destroy(q);
}

// With 8 cores this makes 18 items; with 32 the 66 is cut to 40. The count may be reported as 0
// when unknown, which still leaves 2 items.
TEST_F(QueueTest, GlobalQueuesRunWorkConcurrently) {
    // Every item waits until all have started, which only ends if they run side by side. More
    // items than cores: the pool must notice its threads are stuck and add more.
    const int k_items = std::min(2 * static_cast<int>(std::thread::hardware_concurrency()) + 2, 40);
    mw_semaphore *arrived = mw_semaphore_create(0);
    mw_semaphore *go = mw_semaphore_create(0);
    std::atomic<int> released{0};
    for (int i = 0; i < k_items; ++i) {
        // The remainder spreads the items over all the priorities in turn.
        mw_queue *g = mw_dispatch_global_queue(d, mw_queue_priority(i % MW_QUEUE_PRIORITY_COUNT));
        ASSERT_NE(g, nullptr);
        ASSERT_EQ(mw_queue_async(g,
                                 [&] {
                                     mw_semaphore_signal(arrived);
                                     if (mw_semaphore_wait(go, k_bound_ns) == 0) released++;
                                 }),
                  0);
    }
    int arrivals = 0;
    // Each wait has a bound, so missing arrivals end the loop and fail the check below instead of
    // hanging.
    while (arrivals < k_items && mw_semaphore_wait(arrived, k_bound_ns) == 0)
        ++arrivals;
    // Released in any case, so a failure cannot leave work behind that uses this frame.
    for (int i = 0; i < k_items; ++i)
        mw_semaphore_signal(go);
    ASSERT_EQ(drain(), 0);
    EXPECT_EQ(arrivals, k_items);
    EXPECT_EQ(released, k_items);
    // The count itself is one past the last valid priority.
    EXPECT_EQ(mw_dispatch_global_queue(d, mw_queue_priority(MW_QUEUE_PRIORITY_COUNT)), nullptr);
    mw_semaphore_destroy(arrived);
    mw_semaphore_destroy(go);
}

TEST_F(QueueTest, GlobalQueueKnowsItIsCurrent) {
    mw_queue *g = mw_dispatch_global_queue(d, MW_QUEUE_PRIORITY_HIGH);
    bool current = false;
    ASSERT_EQ(mw_queue_sync(g, [&] { current = mw_queue_is_current(g); }), 0);
    EXPECT_TRUE(current);
    mw_queue_destroy(g); // not destroyable: still works afterwards
    EXPECT_EQ(mw_queue_sync(g, [] {}), 0);
}

// 50 rounds with one item on each of two queues give 100. The item due in an hour is dropped, as
// it would add 1000, and neither it nor the running timer may hold up the shutdown.
TEST(DispatchShutdown, FinishesQueuedWorkThenRefusesNewWork) {
    mw_dispatch *d = mw_dispatch_create();
    mw_queue *q = mw_queue_create(d, "test.shutdown");
    mw_timer *t = mw_timer_create(q, [] {});
    mw_timer_start(t, MW_NS_PER_SEC, MW_NS_PER_SEC);
    std::atomic<int> ran{0};
    for (int i = 0; i < 50; ++i) {
        mw_queue_async(q, [&] { ran++; });
        mw_queue_async(mw_dispatch_global_queue(d, MW_QUEUE_PRIORITY_LOW), [&] { ran++; });
    }
    mw_queue_after(q, 3600 * MW_NS_PER_SEC, [&] { ran += 1000; });
    ASSERT_EQ(mw_dispatch_destroy(d), 0);
    EXPECT_EQ(ran, 100);

    // Handles outlive the dispatch only to be released.
    EXPECT_EQ(mw_queue_async(q, [] {}), -ECANCELED);
    EXPECT_EQ(mw_queue_after(q, 0, [] {}), -ECANCELED);
    EXPECT_EQ(mw_timer_start(t, 0, 0), -ECANCELED);
    mw_timer_destroy(t);
    mw_queue_destroy(q);
}

TEST(DispatchRealClock, AfterRunsOnTheRealClock) {
    mw_dispatch *d = mw_dispatch_create();
    mw_queue *q = mw_queue_create(d, "test.real");
    mw_semaphore *done = mw_semaphore_create(0);
    // Read before the work is posted, so the deadline cannot lie less than 5 ms after it. No upper
    // limit is checked, since a busy machine may run the work late.
    int64_t start = mw_dispatch_now_ns(d);
    int64_t ran_at = 0;
    mw_queue_after(q, 5 * MW_NS_PER_MS, [&] {
        ran_at = mw_dispatch_now_ns(d);
        mw_semaphore_signal(done);
    });
    // Waiting for the signal also makes ran_at, a plain variable written on another thread, ready
    // to read.
    ASSERT_EQ(mw_semaphore_wait(done, k_bound_ns), 0);
    EXPECT_GE(ran_at - start, 5 * MW_NS_PER_MS); // never early
    mw_queue_destroy(q);
    mw_semaphore_destroy(done);
    EXPECT_EQ(mw_dispatch_destroy(d), 0);
}

} // namespace
