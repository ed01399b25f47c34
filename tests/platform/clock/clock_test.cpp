/*
 * Checks the system clock readers against each other and against time(), and then the virtual
 * clock that tests drive by hand. Callers read either kind through the same mw_clock source. A
 * virtual clock reports each move to its watchers, and its source is used only while the clock
 * itself still exists.
 */
#include "platform/clock/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

namespace {

TEST(Clock, RealClocksReadTheirSystemClocks) {
    int64_t a = mw_clock_monotonic_ns();
    // Two quick reads may return the same value, so only going backwards is an error.
    int64_t b = mw_clock_monotonic_ns();
    EXPECT_GT(a, 0);
    EXPECT_GE(b, a);

    // The boot-time clock counts everything the monotonic clock counts, plus sleep.
    int64_t mono = mw_clock_monotonic_ns();
    // Read after the monotonic clock, so the time passing between the two calls can only help the
    // comparison.
    int64_t cont = mw_clock_continuous_ns();
    EXPECT_GE(cont, mono);

    int64_t wall_s = mw_clock_wall_ns() / MW_NS_PER_SEC;
    int64_t sys_s = static_cast<int64_t>(time(nullptr));
    // Whole seconds are compared with some slack, since the two reads may straddle a second or a
    // clock adjustment.
    EXPECT_LE(std::llabs(wall_s - sys_s), 5);
}

TEST(Clock, SourcesReadTheMatchingClock) {
    int64_t before = mw_clock_monotonic_ns();
    int64_t via_source = mw_clock_now_ns(mw_clock_real_monotonic());
    // A null source falls back to the monotonic clock. Reading it between two direct reads proves
    // that without knowing the exact time.
    int64_t via_null = mw_clock_now_ns(nullptr);
    int64_t after = mw_clock_monotonic_ns();
    EXPECT_GE(via_source, before);
    EXPECT_GE(via_null, via_source);
    EXPECT_LE(via_null, after);

    EXPECT_GE(mw_clock_now_ns(mw_clock_real_continuous()), mw_clock_monotonic_ns());
    int64_t w0 = mw_clock_wall_ns();
    int64_t w = mw_clock_now_ns(mw_clock_real_wall());
    EXPECT_GE(w, w0);
}

TEST(VirtualClock, MovesOnlyWhenTold) {
    mw_vclock *vc = mw_vclock_create(1000);
    mw_clock src = mw_vclock_source(vc);
    EXPECT_EQ(mw_clock_now_ns(&src), 1000);
    EXPECT_EQ(mw_clock_now_ns(&src), 1000);

    EXPECT_EQ(mw_vclock_advance(vc, 500), 1500);
    EXPECT_EQ(mw_clock_now_ns(&src), 1500);
    EXPECT_EQ(mw_vclock_advance(vc, 0), 1500);
    // A negative step is refused with -1 and leaves the time at 1500; going back is possible only
    // through set.
    EXPECT_EQ(mw_vclock_advance(vc, -1), -1);
    EXPECT_EQ(mw_vclock_now_ns(vc), 1500);

    // Set may go back, as a wall clock that was changed does.
    mw_vclock_set(vc, 200);
    EXPECT_EQ(mw_clock_now_ns(&src), 200);
    mw_vclock_destroy(vc);
}

TEST(VirtualClock, WatchersSeeEveryMoveUntilRemoved) {
    mw_vclock *vc = mw_vclock_create(0);
    std::vector<int64_t> seen;
    auto record = [](void *ctx, int64_t now) {
        static_cast<std::vector<int64_t> *>(ctx)->push_back(now);
    };
    int id = mw_vclock_watch(vc, record, &seen);
    ASSERT_GT(id, 0);
    mw_vclock_advance(vc, 10);
    mw_vclock_set(vc, 5);
    mw_vclock_unwatch(vc, id);
    mw_vclock_advance(vc, 10);
    // Watchers get the new time, not the step, and a set backwards counts as a move: 0 + 10 gives
    // 10, then 5. The last advance, to 15, comes after the removal and is missing.
    EXPECT_EQ(seen, (std::vector<int64_t>{10, 5}));
    EXPECT_EQ(mw_vclock_watch(vc, nullptr, nullptr), -1);
    mw_vclock_destroy(vc);
}

TEST(VirtualClock, ConcurrentAdvancesAllCount) {
    mw_vclock *vc = mw_vclock_create(0);
    int64_t last_seen = 0;
    int64_t calls = 0;
    // Watchers are called one move at a time, so plain counters are safe here.
    auto check = [](void *ctx, int64_t now) {
        auto *p = static_cast<std::pair<int64_t *, int64_t *> *>(ctx);
        // Strictly increasing values require that moving the clock and calling the watcher happen
        // as one step. If two threads could move it first and report afterwards, a watcher might
        // see 2 before 1.
        EXPECT_GT(now, *p->first);
        *p->first = now;
        ++*p->second;
    };
    std::pair<int64_t *, int64_t *> ctx{&last_seen, &calls};
    int id = mw_vclock_watch(vc, check, &ctx);

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([vc] {
            for (int i = 0; i < 1000; ++i) {
                mw_vclock_advance(vc, 1);
                (void)mw_vclock_now_ns(vc);
            }
        });
    }
    // All threads are joined before the watcher is removed, so none of the 4 × 1000 moves can go
    // unreported.
    for (auto &th : threads)
        th.join();
    mw_vclock_unwatch(vc, id);
    EXPECT_EQ(mw_vclock_now_ns(vc), 4000);
    EXPECT_EQ(calls, 4000);
    EXPECT_EQ(last_seen, 4000);
    mw_vclock_destroy(vc);
}

} // namespace
