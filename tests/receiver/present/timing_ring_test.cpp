/*
 * Checks the ring that keeps the timing of the last 3600 attempts. An attempt takes the next slot,
 * and its issue, completion and presented records come later, each matched by slot and id so that
 * a record for an overwritten attempt cannot land on its successor. A reader goes by the attempt's
 * running index, not by its slot, and finalizes what it has read. Records that find no place show
 * up in the counters, which the tests compare with the calls they made.
 */
#include "receiver/present/timing_ring.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

struct Ring {
    Ring() : r(std::make_unique<mw_tm_ring>()) { EXPECT_EQ(mw_timing_ring_init(r.get()), 0); }
    // Runs before the member r is freed, so the ring is destroyed while its memory still exists.
    ~Ring() { mw_timing_ring_destroy(r.get()); }
    // A snapshot taken at the call: ask again after further records.
    mw_tm_counters counters() {
        mw_tm_counters c{};
        mw_timing_ring_counters(r.get(), &c);
        return c;
    }
    // Returns the slot taken, or -1 when the ring refuses the id, as it does for 0.
    int attempt(uint64_t id) {
        mw_tm_obs o;
        o.attempt = id;
        o.outcome = 0;
        return mw_timing_ring_record_attempt(r.get(), &o);
    }
    std::unique_ptr<mw_tm_ring> r;
};

TEST(TimingRing, Attempt3600ReusesSlotZeroAndALateCompletionIsUnmatched) {
    Ring ring;
    const uint64_t first = mw_timing_attempt_id(0xabcd, 1, 1);
    EXPECT_EQ(ring.attempt(first), 0);
    for (uint32_t i = 1; i < 3600; ++i)
        ring.attempt(mw_timing_attempt_id(0xabcd, 1, i + 1));
    EXPECT_EQ(ring.counters().overwritten, 0u);
    // Index 3600 falls on slot 3600 % 3600 = 0 again and pushes out the first attempt. The
    // completion below still carries the first id, finds another one in the slot and is refused.
    EXPECT_EQ(ring.attempt(mw_timing_attempt_id(0xabcd, 1, 3601)), 0);
    EXPECT_EQ(ring.counters().overwritten, 1u);
    EXPECT_EQ(mw_timing_ring_record_completion(ring.r.get(), 0, first, false, 1, 2, 3), -1);
    EXPECT_EQ(ring.counters().unmatched, 1u);
    // Reading attempt 0 now: gone before read.
    mw_tm_obs o;
    // Three answers by running index: -1 for an attempt already overwritten, 1 for one that was
    // read, 0 for one not written yet.
    EXPECT_EQ(mw_timing_ring_read(ring.r.get(), 0, &o, nullptr, nullptr), -1);
    EXPECT_EQ(mw_timing_ring_read(ring.r.get(), 3600, &o, nullptr, nullptr), 1);
    EXPECT_EQ(o.version, 3u);
    EXPECT_EQ(mw_timing_ring_read(ring.r.get(), 3601, &o, nullptr, nullptr), 0);
}

TEST(TimingRing, RecordsMatchTheirAttemptOnce) {
    Ring ring;
    const uint64_t id = mw_timing_attempt_id(1, 2, 3);
    const int slot = ring.attempt(id);
    ASSERT_EQ(slot, 0);
    EXPECT_EQ(mw_timing_ring_record_issue(ring.r.get(), slot, id, 1, 1, true, 5, 9, 6), 0);
    EXPECT_EQ(mw_timing_ring_record_issue(ring.r.get(), slot, id, 2, 1, false, 5, 9, 6), -1);
    // A presented time of 0.0 says that the callback came without a time. It still uses up the
    // attempt's one presented record, so the 8.0 that follows is refused, and the read shows
    // presented 1 with presented_at and presented_how 0.
    EXPECT_EQ(mw_timing_ring_record_presented(ring.r.get(), slot, id, 1, 0.0, 7), 0);
    EXPECT_EQ(mw_timing_ring_record_presented(ring.r.get(), slot, id, 1, 8.0, 9), -1);
    EXPECT_EQ(mw_timing_ring_record_completion(ring.r.get(), 3600, id, false, 1, 2, 3), -1);
    EXPECT_EQ(mw_timing_ring_record_completion(ring.r.get(), slot, 0, false, 1, 2, 3), -1);
    mw_tm_obs o;
    // Started at -1, so a read that leaves them untouched cannot pass for 0 or 1.
    int32_t completed = -1, presented = -1;
    ASSERT_EQ(mw_timing_ring_read(ring.r.get(), 0, &o, &completed, &presented), 1);
    EXPECT_EQ(o.present_at, 0); // how 1 keeps no present-at
    EXPECT_EQ(o.config_changed, 1);
    EXPECT_EQ(o.presented_at, 0);
    EXPECT_EQ(o.presented_how, 0);
    EXPECT_EQ(presented, 1);
    EXPECT_EQ(completed, 0);
    auto c = ring.counters();
    // The second issue and the second presented are unmatched; the slot beyond the ring and the id
    // 0 are rejected.
    EXPECT_EQ(c.unmatched, 2u);
    EXPECT_EQ(c.rejected, 2u);
    // The 4 are the 2 unmatched and 2 rejected records; the stored ones do not move this count.
    EXPECT_EQ(mw_timing_ring_changes(ring.r.get()), 4u);
    // A rejected attempt.
    EXPECT_EQ(ring.attempt(0), -1);
    EXPECT_EQ(ring.counters().rejected, 3u);
}

TEST(TimingRing, AnIssueThatSaysNoChangeKeepsAnEarlierOne) {
    Ring ring;
    mw_tm_obs o;
    o.attempt = 77;
    o.config_changed = 1;
    const int slot = mw_timing_ring_record_attempt(ring.r.get(), &o);
    // False here means "nothing to add" and must not clear the 1 set with the attempt. How 2,
    // unlike how 1, keeps its present-at, here 2.
    EXPECT_EQ(mw_timing_ring_record_issue(ring.r.get(), slot, 77, 2, 1, false, 1, 2, 3), 0);
    mw_tm_obs read;
    mw_timing_ring_read(ring.r.get(), 0, &read, nullptr, nullptr);
    EXPECT_EQ(read.config_changed, 1);
    EXPECT_EQ(read.present_at, 2);
}

TEST(TimingRing, FinalizeAndLateRecords) {
    Ring ring;
    const int slot = ring.attempt(5);
    // Not recorded yet: 1, nothing changes.
    EXPECT_EQ(mw_timing_ring_finalize(ring.r.get(), 4, 0, 0, 0), 1);
    EXPECT_EQ(ring.counters().drained, 0u);
    // Changed since the drain saw it: 0 and drained stays.
    mw_timing_ring_record_completion(ring.r.get(), slot, 5, false, 1, 2, 3);
    // The last three arguments are the state the drain saw. The completion has been stored since,
    // so 0, 0, 0 no longer fits and the drain has to read again; 0, 1, 0 fits.
    EXPECT_EQ(mw_timing_ring_finalize(ring.r.get(), 0, 0, 0, 0), 0);
    EXPECT_EQ(ring.counters().drained, 0u);
    EXPECT_EQ(mw_timing_ring_finalize(ring.r.get(), 0, 0, 1, 0), 1);
    EXPECT_EQ(ring.counters().drained, 1u);
    // A record after the drain took the attempt is stored and counted late.
    EXPECT_EQ(mw_timing_ring_record_presented(ring.r.get(), slot, 5, 2, 4.0, 5), 0);
    EXPECT_EQ(ring.counters().late, 1u);
    // A newer attempt in the slot: -1, and drained moves past it.
    for (int i = 0; i < 3600; ++i)
        ring.attempt(100 + i);
    // The 3600 new attempts have indexes 1 to 3600, and the last of them took slot 0 from index 0.
    EXPECT_EQ(mw_timing_ring_finalize(ring.r.get(), 0, 0, 1, 1), -1);
    mw_timing_ring_mark_drained(ring.r.get(), 99999);
    // Marking is capped at what was recorded: 1 + 3600 = 3601 attempts, not 99999.
    EXPECT_EQ(ring.counters().drained, 3601u);
}

TEST(TimingRing, DrainAndReportRules) {
    EXPECT_TRUE(mw_timing_drain_skippable(false, true, 5, 5, 2, 2));
    // Skipping needs all the conditions of the line above; this line and the next two each break
    // one of them.
    EXPECT_FALSE(mw_timing_drain_skippable(true, true, 5, 5, 2, 2));
    EXPECT_FALSE(mw_timing_drain_skippable(false, true, 6, 5, 2, 2));
    EXPECT_FALSE(mw_timing_drain_skippable(false, false, 5, 5, 2, 2));
    EXPECT_TRUE(mw_timing_report_due(true, false, 0, 0, 10, 10));
    EXPECT_FALSE(mw_timing_report_due(true, false, 0, 0, 9.9, 10));
    // With the first flag false the time no longer decides: 20 s is not enough without the second
    // flag, and 1 s is enough with it.
    EXPECT_FALSE(mw_timing_report_due(false, false, 0, 3, 20, 10));
    EXPECT_TRUE(mw_timing_report_due(false, true, 0, 3, 1, 10));
    // The first two parts keep their low 16 bits, so 0x1ffff and 0x2ffff both become 0xffff above
    // the 32 bits of the 7.
    EXPECT_EQ(mw_timing_attempt_id(0x1ffff, 0x2ffff, 7), 0xffffffff00000007ull);
}

// Four threads write 8000 attempts into 3600 slots, so the ring wraps while records are under way.
// The thread number in each id keeps ids from different threads apart, which lets a slow record
// notice that its slot has a new owner.
TEST(TimingRing, WritersOnManyThreadsKeepTheirRecordsApart) {
    Ring ring;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (uint32_t i = 0; i < 2000; ++i) {
                const uint64_t id = mw_timing_attempt_id(uint32_t(t + 1), 0, i + 1);
                const int slot = ring.attempt(id);
                mw_timing_ring_record_issue(ring.r.get(), slot, id, 1, 1, false, 1, 0, 2);
                mw_timing_ring_record_completion(ring.r.get(), slot, id, false, 1, 2, 3);
            }
        });
    for (auto &t : threads)
        t.join();
    auto c = ring.counters();
    EXPECT_EQ(c.attempts, 8000u);
    // All but the last 3600 attempts were overwritten: 4400.
    EXPECT_EQ(c.overwritten + 3600, 8000u);
    // Every record either matched its own attempt or was counted.
    EXPECT_EQ(mw_timing_ring_changes(ring.r.get()), c.unmatched);
}

} // namespace
