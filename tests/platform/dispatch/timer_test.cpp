/*
 * Checks when a timer's handler runs, how often, and what cancelling, destroying or losing the
 * queue does to later runs. The fixture adds one queue to the virtual-clock dispatch of its base.
 * A test starts a timer on it, moves time with advance() or the clock itself, and lets the work
 * finish before reading what the handler wrote. The last test builds a separate dispatch and
 * sleeps in real time, so that fires and cancels overlap.
 */
#include "tests/platform/dispatch/virtual_dispatch.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

namespace {

class TimerTest : public VirtualDispatch {
  protected:
    void SetUp() override {
        VirtualDispatch::SetUp();
        q = mw_queue_create(d, "test.timer");
        t0 = now();
    }
    void TearDown() override {
        // The queue was made on d, so it goes before the base destroys the dispatch.
        mw_queue_destroy(q);
        VirtualDispatch::TearDown();
    }
    // Whole milliseconds, rounded down, counted from SetUp because the virtual clock is created at
    // 1000 s, not at zero.
    int64_t ms_since_start() const { return (now() - t0) / MW_NS_PER_MS; }

    mw_queue *q = nullptr;
    int64_t t0 = 0;
};

TEST_F(TimerTest, RepeatsEveryIntervalUntilCancelled) {
    std::vector<int64_t> at; // touched only on q
    mw_timer *t = mw_timer_create(q, [&] { at.push_back(ms_since_start()); });
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(mw_timer_start(t, 10 * MW_NS_PER_MS, 10 * MW_NS_PER_MS), 0);
    ASSERT_EQ(advance(35 * MW_NS_PER_MS), 0);
    // The 35 ms step covers the deadlines at 10, 20 and 30; the next one, at 40, lies outside it.
    EXPECT_EQ(at, (std::vector<int64_t>{10, 20, 30}));
    EXPECT_EQ(mw_timer_runs(t), 3u);

    mw_timer_cancel(t);
    ASSERT_EQ(advance(100 * MW_NS_PER_MS), 0);
    EXPECT_EQ(at.size(), 3u);

    // A cancelled timer can be started again.
    ASSERT_EQ(mw_timer_start(t, 0, 0), 0);
    ASSERT_EQ(drain(), 0);
    // The clock stands at 35 + 100 = 135 ms, and a zero delay is due at once, so drain() runs it
    // without moving time.
    EXPECT_EQ(at, (std::vector<int64_t>{10, 20, 30, 135}));
    mw_timer_destroy(t);
}

TEST_F(TimerTest, OneShotRunsOnce) {
    std::atomic<int> runs{0};
    mw_timer *t = mw_timer_create(q, [&] { runs++; });
    ASSERT_EQ(mw_timer_start(t, 10 * MW_NS_PER_MS, 0), 0);
    ASSERT_EQ(advance(9 * MW_NS_PER_MS), 0);
    EXPECT_EQ(runs, 0);
    ASSERT_EQ(advance(500 * MW_NS_PER_MS), 0);
    EXPECT_EQ(runs, 1);
    mw_timer_destroy(t);
}

TEST_F(TimerTest, MissedFiresCollapseIntoOneAndKeepThePhase) {
    std::vector<int64_t> at;
    mw_timer *t = mw_timer_create(q, [&] { at.push_back(ms_since_start()); });
    ASSERT_EQ(mw_timer_start(t, 10 * MW_NS_PER_MS, 10 * MW_NS_PER_MS), 0);
    // One jump of the clock over three deadlines: one run, as after a stall.
    mw_vclock_advance(vc, 35 * MW_NS_PER_MS);
    ASSERT_EQ(drain(), 0);
    EXPECT_EQ(at, (std::vector<int64_t>{35}));
    // The next fire stays on the 10 ms grid.
    ASSERT_EQ(advance(4 * MW_NS_PER_MS), 0);
    EXPECT_EQ(at.size(), 1u);
    ASSERT_EQ(advance(1 * MW_NS_PER_MS), 0);
    // 35 + 4 = 39 ms is still short of the grid; one more reaches 40. A phase restarted by the
    // late run would have given 45.
    EXPECT_EQ(at, (std::vector<int64_t>{35, 40}));
    mw_timer_destroy(t);
}

TEST_F(TimerTest, CancelFromItsOwnHandlerStopsIt) {
    int runs = 0;
    // Declared before the handler, which captures it by reference and reads it when it runs, after
    // the assignment.
    mw_timer *t = nullptr;
    t = mw_timer_create(q, [&] {
        if (++runs == 2) mw_timer_cancel(t);
    });
    ASSERT_EQ(mw_timer_start(t, 0, 10 * MW_NS_PER_MS), 0);
    ASSERT_EQ(advance(100 * MW_NS_PER_MS), 0);
    EXPECT_EQ(runs, 2);
    mw_timer_destroy(t);
}

TEST_F(TimerTest, DestroyFromItsOwnHandler) {
    int runs = 0;
    mw_timer *t = nullptr;
    t = mw_timer_create(q, [&] {
        ++runs;
        // A destroy that waited for this very run would never return. The timer is gone
        // afterwards, so the test does not touch t again.
        mw_timer_destroy(t);
    });
    ASSERT_EQ(mw_timer_start(t, 0, 10 * MW_NS_PER_MS), 0);
    ASSERT_EQ(advance(100 * MW_NS_PER_MS), 0);
    EXPECT_EQ(runs, 1);
}

TEST_F(TimerTest, DestroyWaitsForARunUnderWay) {
    mw_semaphore *started = mw_semaphore_create(0);
    mw_semaphore *hold = mw_semaphore_create(0);
    std::atomic<bool> finished{false};
    mw_timer *t = mw_timer_create(q, [&] {
        mw_semaphore_signal(started);
        mw_semaphore_wait(hold, k_bound_ns);
        finished = true;
    });
    ASSERT_EQ(mw_timer_start(t, 0, 0), 0);
    // Holds the test back until the handler is inside its run, so the destroy cannot simply beat
    // the fire.
    ASSERT_EQ(mw_semaphore_wait(started, k_bound_ns), 0);
    bool finished_when_destroyed = false;
    std::thread destroyer([&] {
        mw_timer_destroy(t);
        finished_when_destroyed = finished;
    });
    // The destroyer may get to its call before or after this signal; the expectation holds in both
    // orders.
    mw_semaphore_signal(hold);
    destroyer.join();
    EXPECT_TRUE(finished_when_destroyed);
    ASSERT_EQ(drain(), 0);
    mw_semaphore_destroy(started);
    mw_semaphore_destroy(hold);
}

TEST_F(TimerTest, StopsWithItsQueue) {
    mw_queue *other = mw_queue_create(d, "test.timer.other");
    std::atomic<int> runs{0};
    mw_timer *t = mw_timer_create(other, [&] { runs++; });
    ASSERT_EQ(mw_timer_start(t, 10 * MW_NS_PER_MS, 10 * MW_NS_PER_MS), 0);
    // The first fire is due at 10 ms and the queue goes at 0, so no run is expected. The timer
    // outlives its queue and still needs its own destroy.
    mw_queue_destroy(other);
    ASSERT_EQ(advance(100 * MW_NS_PER_MS), 0);
    EXPECT_EQ(runs, 0);
    mw_timer_destroy(t);
}

TEST_F(TimerTest, RejectsBadArguments) {
    EXPECT_EQ(mw_timer_create(q, nullptr, nullptr), nullptr);
    EXPECT_EQ(mw_timer_create(nullptr, [] {}), nullptr);
    mw_timer *t = mw_timer_create(q, [] {});
    EXPECT_EQ(mw_timer_start(t, -1, 0), -EINVAL);
    EXPECT_EQ(mw_timer_start(t, 0, -1), -EINVAL);
    mw_timer_destroy(t);
}

// On the real clock, with fires racing the cancel: whatever had not started when the cancel
// returned never starts.
TEST(TimerRealClock, NoRunStartsAfterCancelReturns) {
    mw_dispatch *d = mw_dispatch_create();
    mw_queue *q = mw_queue_create(d, "test.timer.real");
    std::atomic<uint64_t> handled{0};
    mw_timer *t = mw_timer_create(q, [&] { handled++; });
    for (int round = 0; round < 30; ++round) {
        ASSERT_EQ(mw_timer_start(t, 0, 200 * MW_NS_PER_US), 0);
        // Sleeps of 0 to 600 us against a 200 us interval put the cancel at varying points among
        // the fires.
        std::this_thread::sleep_for(std::chrono::microseconds(100 * (round % 7)));
        mw_timer_cancel(t);
        uint64_t started = mw_timer_runs(t);
        ASSERT_EQ(mw_dispatch_drain(d, k_bound_ns), 0);
        EXPECT_EQ(mw_timer_runs(t), started);
        // A run counted before the cancel may still be working until the drain ends. Neither count
        // is reset between rounds, so the totals must agree across restarts.
        EXPECT_EQ(handled, started);
    }
    mw_timer_destroy(t);
    mw_queue_destroy(q);
    EXPECT_EQ(mw_dispatch_destroy(d), 0);
}

} // namespace
