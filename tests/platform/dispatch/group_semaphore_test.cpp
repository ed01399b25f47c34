/*
 * Tests groups, which track outstanding work, and counting semaphores. Group tests submit work or
 * enter by hand, then check that waits and notifications hold back until the count returns to
 * zero. Most run on the shared virtual-clock fixture, while one builds its own dispatch in order
 * to shut it down early. Waits expected to succeed use a long bound or none, so a failure ends
 * instead of hanging.
 */
#include "tests/platform/dispatch/virtual_dispatch.h"

#include <atomic>
#include <cerrno>
#include <thread>

namespace {

// Short bound for waits that are meant to run out; nothing asserts how long they took.
constexpr int64_t k_short_ns = 10 * MW_NS_PER_MS;

using GroupTest = VirtualDispatch;

TEST_F(GroupTest, WaitAndNotifyFollowAllTheWork) {
    mw_queue *serial = mw_queue_create(d, "test.group");
    mw_queue *global = mw_dispatch_global_queue(d, MW_QUEUE_PRIORITY_DEFAULT);
    mw_group *g = mw_group_create();
    std::atomic<int> done{0};
    int seen_by_notify = -1;
    for (int i = 0; i < 20; ++i) {
        // Odd items go to the serial queue and even ones to the global queue, so the group spans
        // both.
        ASSERT_EQ(mw_group_async(g, i % 2 ? serial : global, [&] { done++; }), 0);
    }
    ASSERT_EQ(mw_group_notify(g, serial, [&] { seen_by_notify = done; }), 0);
    ASSERT_EQ(mw_group_wait(g, k_bound_ns), 0);
    EXPECT_EQ(done, 20);
    // The group wait covers the 20 items but not the notification, which is itself work on the
    // serial queue. Draining lets it finish before seen_by_notify is read.
    ASSERT_EQ(drain(), 0);
    EXPECT_EQ(seen_by_notify, 20);

    // Already empty: the notification goes out at once.
    bool late = false;
    ASSERT_EQ(mw_group_notify(g, serial, [&] { late = true; }), 0);
    ASSERT_EQ(drain(), 0);
    EXPECT_TRUE(late);
    mw_group_destroy(g);
    mw_queue_destroy(serial);
}

TEST_F(GroupTest, EnterAndLeaveBalance) {
    mw_group *g = mw_group_create();
    mw_queue *q = mw_queue_create(d, "test.group.manual");
    std::atomic<int> notified{0};
    auto bump = [](void *ctx) { ++*static_cast<std::atomic<int> *>(ctx); };

    mw_group_enter(g);
    mw_group_enter(g);
    ASSERT_EQ(mw_group_notify(g, q, &notified, bump), 0);
    EXPECT_EQ(mw_group_wait(g, k_short_ns), -ETIMEDOUT);
    // Two enters and one leave keep the count at 1, so the next wait must still run out.
    EXPECT_EQ(mw_group_leave(g), 0);
    EXPECT_EQ(mw_group_wait(g, k_short_ns), -ETIMEDOUT);

    std::thread leaver([g] { mw_group_leave(g); });
    EXPECT_EQ(mw_group_wait(g, k_bound_ns), 0);
    leaver.join();
    ASSERT_EQ(drain(), 0);
    EXPECT_EQ(notified, 1);

    EXPECT_EQ(mw_group_leave(g), -EINVAL); // no matching enter
    // The refused leave must not have pushed the count below zero; the group still reads as empty.
    EXPECT_EQ(mw_group_wait(g, 0), 0);
    mw_group_destroy(g);
    mw_queue_destroy(q);
}

// With the dispatch gone the submission is refused. The group must not stay entered for it, or a
// later wait would never end.
TEST(GroupDropped, WorkThatNeverRunsStillLeavesTheGroup) {
    mw_dispatch *d = mw_dispatch_create();
    mw_queue *q = mw_queue_create(d, "test.group.dropped");
    ASSERT_EQ(mw_dispatch_destroy(d), 0);
    mw_group *g = mw_group_create();
    EXPECT_EQ(mw_group_async(g, q, [] {}), -ECANCELED);
    EXPECT_EQ(mw_group_wait(g, 0), 0);
    mw_group_destroy(g);
    mw_queue_destroy(q);
}

TEST(Semaphore, CountsAndWaitsWithABound) {
    mw_semaphore *s = mw_semaphore_create(2);
    EXPECT_EQ(mw_semaphore_wait(s, 0), 0);
    EXPECT_EQ(mw_semaphore_wait(s, 0), 0);
    EXPECT_EQ(mw_semaphore_wait(s, 0), -ETIMEDOUT);
    EXPECT_EQ(mw_semaphore_wait(s, k_short_ns), -ETIMEDOUT);

    std::thread signaller([s] { mw_semaphore_signal(s); });
    EXPECT_EQ(mw_semaphore_wait(s, k_bound_ns), 0);
    signaller.join();
    // The one signal was used up by the wait before, so the count is back at 0.
    EXPECT_EQ(mw_semaphore_wait(s, 0), -ETIMEDOUT);

    mw_semaphore_signal(s);
    EXPECT_EQ(mw_semaphore_wait(s, INT64_MAX), 0); // a huge bound is clamped, not overflowed
    mw_semaphore_destroy(s);
    EXPECT_EQ(mw_semaphore_create(-1), nullptr);
}

} // namespace
