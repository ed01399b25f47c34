/*
 * Tests the queue whose work runs on one main thread: delayed items, the loop's wait time, wakes
 * from other threads and readers for descriptors. The fixture drives the queue from a virtual
 * clock, so time passes when a test advances it, and due work runs when the test calls the run
 * function. The test thread plays the main thread; posting is open to other threads, but running
 * and reader changes are refused there. Most tests record what ran in a shared list and compare
 * its order.
 */
#include "platform/dispatch/main_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The members initialise in declaration order, and each needs the one before it: clock, its
// source, then the queue reading it. The destructor goes the other way, so the queue is gone
// before its clock. The clock starts at 5 s rather than 0, which tells absolute due times from
// delays.
struct MainQueueTest : ::testing::Test {
    mw_vclock *vc = mw_vclock_create(5 * MW_NS_PER_SEC);
    mw_clock source = mw_vclock_source(vc);
    mw_main_queue *q = mw_main_queue_create(&source);
    std::vector<std::string> ran;

    ~MainQueueTest() override {
        mw_main_queue_destroy(q);
        mw_vclock_destroy(vc);
    }
    void post_after(int64_t ms, std::string name) {
        ASSERT_EQ(mw_main_queue_after(q, ms * MW_NS_PER_MS, [this, name] { ran.push_back(name); }),
                  0);
    }
    void advance_ms(int64_t ms) { mw_vclock_advance(vc, ms * MW_NS_PER_MS); }
};

// The delay of -50 ms counts as due now and does not overtake "now", which was posted earlier. At
// 99 ms nothing more is due, at 100 ms "a" and "b" run together, and the jump to 1100 ms passes
// the 300 ms of "c".
TEST_F(MainQueueTest, DelayedWorkRunsWhenTheMediaClockReachesItInDueThenPostingOrder) {
    post_after(300, "c");
    post_after(100, "a");
    post_after(100, "b");
    post_after(0, "now");
    post_after(-50, "past");

    EXPECT_EQ(mw_main_queue_run(q), 2);
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "past"}));
    advance_ms(99);
    EXPECT_EQ(mw_main_queue_run(q), 0);
    advance_ms(1);
    EXPECT_EQ(mw_main_queue_run(q), 2);
    advance_ms(1000);
    EXPECT_EQ(mw_main_queue_run(q), 1);
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "past", "a", "b", "c"}));
    EXPECT_EQ(mw_main_queue_pending(q), 0);
}

// The longest delay saturates on any clock, one reading negative included (a clock of a test's
// own), instead of overflowing.
TEST(MainQueueClock, TheLongestDelaySaturatesOnAClockBelowZero) {
    // At 5 s, adding INT64_MAX to the clock would overflow and could make the item look overdue.
    // At -5 s the sum fits, but a check that computes INT64_MAX minus the clock would overflow
    // instead. Both signs are therefore tried.
    for (int64_t start : {-5 * MW_NS_PER_SEC, int64_t(0), 5 * MW_NS_PER_SEC}) {
        mw_vclock *vc = mw_vclock_create(start);
        mw_clock source = mw_vclock_source(vc);
        mw_main_queue *q = mw_main_queue_create(&source);
        bool ran = false;
        ASSERT_EQ(mw_main_queue_after(q, INT64_MAX, [&ran] { ran = true; }), 0);
        mw_vclock_advance(vc, 3600 * MW_NS_PER_SEC);
        EXPECT_EQ(mw_main_queue_run(q), 0) << start;
        EXPECT_FALSE(ran);
        EXPECT_EQ(mw_main_queue_pending(q), 1);
        mw_main_queue_destroy(q);
        mw_vclock_destroy(vc);
    }
}

TEST_F(MainQueueTest, TheLoopsWaitIsCappedByTheNextDueItemRoundedUp) {
    struct Case {
        int64_t due_in_ns; // < 0: nothing posted
        int wait_ms;
        int want;
    };
    // A due time can shorten the loop's wait but not lengthen it: 40 ms away still gives 10. A
    // part of a millisecond rounds up, so 4,000,001 ns gives 5; rounding down would wake the loop
    // with nothing ready to run. A negative wait becomes 0.
    const Case cases[] = {
        {-1, 10, 10},
        {-1, -3, 0},
        {0, 10, 0},
        {4 * MW_NS_PER_MS, 10, 4},
        {4 * MW_NS_PER_MS + 1, 10, 5}, // never wakes just before it is due
        {40 * MW_NS_PER_MS, 10, 10},
        {12 * MW_NS_PER_SEC, 1000, 1000},
    };
    for (const Case &c : cases) {
        // Each case gets its own queue, since an item left from an earlier case would cap the wait
        // too.
        mw_main_queue *fresh = mw_main_queue_create(&source);
        if (c.due_in_ns >= 0) mw_main_queue_after(fresh, c.due_in_ns, [] {});
        EXPECT_EQ(mw_main_queue_wait_ms(fresh, c.wait_ms), c.want)
            << "due in " << c.due_in_ns << " ns, wait " << c.wait_ms;
        mw_main_queue_destroy(fresh);
    }
    int64_t due = 0;
    EXPECT_EQ(mw_main_queue_next_due(q, &due), -ENOENT);
    post_after(250, "x");
    ASSERT_EQ(mw_main_queue_next_due(q, &due), 0);
    // The due time is a clock reading, not a delay: the 5 s start plus 250 ms.
    EXPECT_EQ(due, 5 * MW_NS_PER_SEC + 250 * MW_NS_PER_MS);
}

TEST_F(MainQueueTest, WorkPostedByWorkWaitsForTheNextRunSoARunAlwaysEnds) {
    int depth = 0;
    // Posts itself again each time it runs. A run that also took work added meanwhile would never
    // return, so each run must take just one.
    std::function<void()> again = [&] {
        depth++;
        mw_main_queue_async(q, again);
    };
    mw_main_queue_async(q, again);
    EXPECT_EQ(mw_main_queue_run(q), 1);
    EXPECT_EQ(mw_main_queue_run(q), 1);
    EXPECT_EQ(depth, 2);
    EXPECT_EQ(mw_main_queue_pending(q), 1);
    // A chain of delays runs each at its own time.
    post_after(10, "first");
    ASSERT_EQ(mw_main_queue_after(q, 10 * MW_NS_PER_MS,
                                  [this] {
                                      ran.push_back("outer");
                                      post_after(20, "inner");
                                  }),
              0);
    // "first" and "outer" are both due at 10 ms. The 20 ms of "inner" count from when "outer"
    // runs, which makes it due at 30: nothing at 29, then it runs.
    advance_ms(10);
    mw_main_queue_run(q);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "outer"}));
    advance_ms(19);
    mw_main_queue_run(q);
    EXPECT_EQ(ran.size(), 2u);
    advance_ms(1);
    mw_main_queue_run(q);
    EXPECT_EQ(ran.back(), "inner");
}

TEST_F(MainQueueTest, AnyThreadPostsOnlyTheMainThreadRunsAndOtherThreadsWakeIt) {
    std::atomic<int> wakes{0};
    mw_main_queue_set_wake(
        q, [](void *ctx) { static_cast<std::atomic<int> *>(ctx)->fetch_add(1); }, &wakes);
    int count = 0; // touched only by the main thread's runs (TSan checks)
    constexpr int k_threads = 4, k_each = 200;
    std::vector<std::thread> posters;
    for (int t = 0; t < k_threads; ++t)
        posters.emplace_back([&] {
            for (int i = 0; i < k_each; ++i)
                mw_main_queue_async(q, [&] { count++; });
            EXPECT_FALSE(mw_main_queue_is_main_thread(q));
            EXPECT_EQ(mw_main_queue_run(q), -EPERM);
        });
    // Runs while the posters are still posting, so posting and running overlap. The limit on
    // rounds ends the loop if work gets lost, and the run after the joins picks up whatever came
    // late.
    for (int rounds = 0; rounds < 1000 && count < k_threads * k_each; ++rounds)
        mw_main_queue_run(q);
    for (auto &t : posters)
        t.join();
    mw_main_queue_run(q);
    EXPECT_EQ(count, k_threads * k_each);
    // One wake per post from another thread: 4 threads with 200 posts each make 800.
    EXPECT_EQ(wakes.load(), k_threads * k_each);
    // The main thread's own posts need no wake: its loop caps the wait at 0.
    mw_main_queue_async(q, [] {});
    EXPECT_EQ(wakes.load(), k_threads * k_each);
    EXPECT_TRUE(mw_main_queue_is_main_thread(q));
}

// The run loop frees the wake's context right after taking the wake away: a wake already under
// way on a posting thread must be over by then.
TEST_F(MainQueueTest, TakingTheWakeAwayWaitsForOneUnderWay) {
    // The wake callback lingers for about a second, watching for taken, which the test sets once
    // set_wake has returned. If set_wake waits as it must, the callback runs out its loop with
    // taken still false. If it returned early, the callback would see taken and record it.
    struct Wake {
        std::atomic<bool> entered{false}, taken{false}, takenWhileWaking{false};
    } w;
    mw_main_queue_set_wake(
        q,
        [](void *ctx) {
            auto *w = static_cast<Wake *>(ctx);
            w->entered = true;
            // Long enough for a set_wake that does not wait to have returned.
            for (int i = 0; i < 200 && !w->taken; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            w->takenWhileWaking = w->taken.load();
        },
        &w);
    std::thread poster([&] { mw_main_queue_async(q, [] {}); });
    // Going on before the wake has begun would let the removal win the race and prove nothing.
    while (!w.entered)
        std::this_thread::yield();
    mw_main_queue_set_wake(q, nullptr, nullptr);
    w.taken = true;
    poster.join();
    EXPECT_FALSE(w.takenWhileWaking);
}

TEST_F(MainQueueTest, DestroyDropsWorkNotRunWithoutRunningIt) {
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = alive;
    bool ran_it = false;
    mw_main_queue_after(q, 1000 * MW_NS_PER_MS, [alive, &ran_it] { ran_it = true; });
    // The closure in the queue now holds the last reference, so watch expires exactly when that
    // closure is destroyed.
    alive.reset();
    EXPECT_FALSE(watch.expired());
    mw_main_queue_destroy(q);
    // Keeps the fixture's destructor from destroying the same queue again.
    q = nullptr;
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(ran_it);
    EXPECT_EQ(mw_main_queue_async(nullptr, [] {}), -EINVAL);
    EXPECT_EQ(mw_main_queue_run(nullptr), -EPERM);
}

// Readers: a descriptor polled by the loop runs its work on the main thread. Work may remove its
// own reader or another one; a reader whose descriptor was closed under it is dropped, never run.
TEST_F(MainQueueTest, ReadersRunForTheirReadyDescriptorsAndMayRemoveEachOther) {
    const int a = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC),
              b = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC),
              c = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_TRUE(a >= 0 && b >= 0 && c >= 0);
    auto signal = [](int fd) {
        const uint64_t one = 1;
        ASSERT_EQ(write(fd, &one, sizeof one), ssize_t(sizeof one));
    };
    // Declared ahead of the readers because their work captures these by reference; the ids are
    // filled in before any of it runs.
    int64_t idB = 0, idC = 0;
    const int64_t idA = mw_main_queue_add_reader(q, a, [&] {
        ran.push_back("a");
        // Reading resets the eventfd's counter, so the descriptor stops polling as ready.
        uint64_t n;
        (void)!read(a, &n, sizeof n);
        mw_main_queue_remove_reader(q, idB); // b was ready too: it must not run
    });
    idB = mw_main_queue_add_reader(q, b, [&] { ran.push_back("b"); });
    idC = mw_main_queue_add_reader(q, c, [&] {
        ran.push_back("c");
        EXPECT_EQ(mw_main_queue_remove_reader(q, idC), 0); // itself, while it runs
    });
    ASSERT_GT(idA, 0);
    ASSERT_GT(idB, 0);
    ASSERT_GT(idC, 0);

    std::vector<pollfd> listed(1, pollfd{-1, POLLIN, 0}); // appended after what is there
    EXPECT_EQ(mw_main_queue_reader_fds(q, &listed), 3);
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[1].fd, a);
    EXPECT_EQ(listed[3].fd, c);

    // One turn of a loop: list the descriptors, poll without waiting, then run the readers found
    // ready.
    auto step = [&] {
        std::vector<pollfd> fds;
        mw_main_queue_reader_fds(q, &fds);
        poll(fds.data(), fds.size(), 0);
        return mw_main_queue_run_readers(q, fds.data(), fds.size());
    };
    EXPECT_EQ(step(), 0); // nothing ready
    signal(a);
    signal(b);
    signal(c);
    // All three descriptors are ready, but a's work removes b before its turn, so a and c run and
    // the count is 2.
    EXPECT_EQ(step(), 2);
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(mw_main_queue_remove_reader(q, idB), -ENOENT);
    EXPECT_EQ(mw_main_queue_remove_reader(q, idC), -ENOENT);

    // a alone is left; its descriptor closed without removing it first.
    close(a);
    // b is readable again but no longer has a reader, so the signal must not bring its work back.
    // The closed descriptor's reader is dropped in this step, which leaves the list empty.
    signal(b);
    EXPECT_EQ(step(), 0);
    std::vector<pollfd> left;
    EXPECT_EQ(mw_main_queue_reader_fds(q, &left), 0);
    EXPECT_EQ(ran.size(), 2u);
    close(b);
    close(c);
}

TEST_F(MainQueueTest, ReadersAreAddedOnlyOnTheMainThreadWithADescriptorAndWork) {
    EXPECT_EQ(mw_main_queue_add_reader(nullptr, 0, [] {}), -EINVAL);
    EXPECT_EQ(mw_main_queue_add_reader(q, -1, [] {}), -EINVAL);
    EXPECT_EQ(mw_main_queue_add_reader(q, 0, nullptr), -EINVAL);
    std::thread other([&] {
        EXPECT_EQ(mw_main_queue_add_reader(q, 0, [] {}), -EPERM);
        EXPECT_EQ(mw_main_queue_remove_reader(q, 1), -EPERM);
        EXPECT_EQ(mw_main_queue_run_readers(q, nullptr, 0), -EPERM);
    });
    other.join();
    std::vector<pollfd> fds;
    // None of the refused calls may have left a reader behind.
    EXPECT_EQ(mw_main_queue_reader_fds(q, &fds), 0);
}

} // namespace
