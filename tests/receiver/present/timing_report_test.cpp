/*
 * Checks when a frame attempt counts as final and what the periodic [timing] line says about the
 * attempts drained so far. The tests write attempts and their callbacks into a ring with made-up
 * times in seconds, then call mw_timing_report with a chosen "now", so nothing waits on a real
 * clock. The drain object carries the read position and the start of the reporting window from one
 * call to the next, so calls within a test must go forward in time. The line is read back from a
 * temporary file.
 */
#include "receiver/present/timing_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

mw_tm_obs attempt_at(double started, uint64_t id) {
    mw_tm_obs o;
    o.attempt = id;
    o.started = started;
    return o;
}

// Each case starts at 10.0. Without a commit the attempt stays open until 10.0 + 5 = 15.0, unless
// its outcome says that none will come. Committed at 10.5, it is final at 11.5 or as soon as the
// callbacks it expects are in; with how 0 there is no presented callback to wait for, so the GPU's
// alone is enough.
TEST(TimingFinal, FiveSecondsWithoutACommitOneSecondForItsCallbacks) {
    struct Case {
        const char *name;
        int32_t outcome, how;
        double committed;
        int32_t completed, presented;
        double now;
        bool final;
    } cases[] = {
        {"open at 4.99 s", 0, 0, 0, 0, 0, 14.99, false},
        {"open at 5 s", 0, 0, 0, 0, 0, 15.0, true},
        {"no drawable: at once", 2, 0, 0, 0, 0, 10.0, true},
        {"committed, no callback yet", 1, 1, 10.5, 0, 0, 11.49, false},
        {"committed, GPU done, no presented", 1, 1, 10.5, 1, 0, 11.49, false},
        {"committed, both callbacks", 1, 1, 10.5, 1, 1, 10.6, true},
        {"committed, 1 s after the commit", 1, 1, 10.5, 0, 0, 11.5, true},
        {"committed without a present, GPU done", 1, 0, 10.5, 1, 0, 10.6, true},
        {"presented at a time, both callbacks", 1, 2, 10.5, 1, 1, 10.7, true},
    };
    for (const Case &c : cases) {
        mw_tm_obs o = attempt_at(10.0, 1);
        o.outcome = c.outcome;
        o.how = c.how;
        o.committed = c.committed;
        EXPECT_EQ(mw_timing_attempt_final(o, c.completed, c.presented, c.now), c.final) << c.name;
    }
}

// Each test gets a new fixture, so the ring, the drain's position and the log start empty. The
// ring is on the heap because it holds thousands of attempts.
struct RingFixture : ::testing::Test {
    std::unique_ptr<mw_tm_ring> ring = std::make_unique<mw_tm_ring>();
    mw_timing_drain drain;
    FILE *log = std::tmpfile();
    void SetUp() override { mw_timing_ring_init(ring.get()); }
    void TearDown() override { std::fclose(log); }
    // Returns the whole log since the test began, so a caller that wants only a later line cuts
    // off what it has already read. The flush makes buffered writes readable, and the seek to the
    // end puts the next report after the old text.
    std::string text() {
        std::fflush(log);
        std::rewind(log);
        std::string t;
        char buf[4096];
        while (std::fgets(buf, sizeof buf, log))
            t += buf;
        std::fseek(log, 0, SEEK_END);
        return t;
    }
    // An attempt issued at `t`, committed with a present call, with its callbacks.
    int presented(double t, uint64_t id, bool gpu, bool shown) {
        // Later records find their attempt by slot and id together, so both are passed on. With
        // gpu or shown false that callback is never written, and the attempt becomes final only by
        // its 1 s limit.
        mw_tm_obs o = attempt_at(t, id);
        const int slot = mw_timing_ring_record_attempt(ring.get(), &o);
        mw_timing_ring_record_issue(ring.get(), slot, id, 1, 1, false, t, 0, t + 0.001);
        if (gpu) mw_timing_ring_record_completion(ring.get(), slot, id, false, t, t + 0.002, t + 0.003);
        if (shown) mw_timing_ring_record_presented(ring.get(), slot, id, 1, t + 0.016, t + 0.017);
        return slot;
    }
};

TEST_F(RingFixture, TheDrainWaitsForFinalAttemptsAndTheLineComesEveryTenSeconds) {
    presented(0.0, 1, true, true);
    presented(0.1, 2, true, false); // its presented callback never comes
    mw_tm_obs open = attempt_at(0.2, 3); // never issued
    mw_timing_ring_record_attempt(ring.get(), &open);
    // At 0.5 s only the first is final; the second holds the drain (order is kept).
    EXPECT_FALSE(mw_timing_report(ring.get(), &drain, true, 0.5, 0, log));
    // next is the index of the first attempt not yet taken, counted from 0: attempt 1 is gone from
    // the queue and attempt 2 is now at its head.
    EXPECT_EQ(drain.next, 1u);
    EXPECT_FALSE(drain.reached_end);
    // 1 s after its commit the second is final; the open one needs 5 s.
    EXPECT_FALSE(mw_timing_report(ring.get(), &drain, true, 1.2, 0, log));
    EXPECT_EQ(drain.next, 2u);
    // The open attempt started at 0.2, so its 5 s end at 5.2: at 5.19 it still holds the drain.
    EXPECT_FALSE(mw_timing_report(ring.get(), &drain, true, 5.19, 0, log));
    EXPECT_EQ(drain.next, 2u);
    EXPECT_FALSE(mw_timing_report(ring.get(), &drain, true, 5.2, 0, log));
    EXPECT_EQ(drain.next, 3u);
    EXPECT_TRUE(drain.reached_end);
    EXPECT_EQ(text(), "");
    // The window began at the first drain (0.5 s): the line is due 10 s later.
    EXPECT_TRUE(mw_timing_report(ring.get(), &drain, true, 10.5, 4, log));
    const std::string line = text();
    // rfind from position 0 makes this a prefix test. The starts run from 0.0 to 0.2, hence 0.20
    // s; attempts 1 and 2 have GPU callbacks, only 1 was presented, 2 is the one with none when
    // finalized, and 3 is the one with no commit seen.
    EXPECT_EQ(line.rfind("[timing] 3 attempts in 10 s of drains (first line), issued over 0.20 s "
                         "(0 never committed: no drawable / no command buffer / suppressed; 1 "
                         "with no commit seen in 5 s): GPU callbacks 2 (errors 0; received over 1 "
                         "s after the commit 0; none yet when finalized, 1 s or more after it, "
                         "0); flips presented 1 / handler estimate 0 / unknown 0; presented "
                         "handler over 1 s 0, none when finalized 1;",
                         0),
              0u)
        << line;
    // The number passed in is a running total and the line gives its growth since the line before:
    // 4 here, then 0 at 20.5 s, where 4 is passed again.
    EXPECT_NE(line.find("presents on paths not recorded (pacers, direct submission) 4;"),
              std::string::npos);
    // A late presented callback of the written-off attempt counts, but never twice.
    mw_timing_ring_record_presented(ring.get(), 1, 2, 1, 1.5, 1.6);
    // Slot 1 holds id 2. The first write is stored and counted as written after the summary; the
    // repeat finds the callback already there and is counted as late or repeated, so both counts
    // are 1.
    mw_timing_ring_record_presented(ring.get(), 1, 2, 1, 1.5, 1.6);
    EXPECT_TRUE(mw_timing_report(ring.get(), &drain, true, 20.5, 4, log));
    const std::string second = text().substr(line.size());
    EXPECT_NE(second.find("(the previous line 10 s ago)"), std::string::npos) << second;
    EXPECT_NE(second.find("0 attempts"), std::string::npos);
    EXPECT_NE(second.find("not recorded (pacers, direct submission) 0;"), std::string::npos);
    EXPECT_NE(second.find("late or repeated callbacks 1, written after the summary took the "
                          "attempt 1"),
              std::string::npos)
        << second;
}

TEST_F(RingFixture, WithTheModelOffTheLastAttemptsGetTheirLineAndThenNothing) {
    presented(0.0, 1, true, true);
    // With the model off the line does not wait for its 10 s: it comes in the same call that
    // drains the last attempt.
    EXPECT_TRUE(mw_timing_report(ring.get(), &drain, false, 0.1, 0, log));
    EXPECT_NE(text().find("[timing] 1 attempts in 0 s of drains (first line)"), std::string::npos);
    // A negative start means that no window is open, so the next drain with attempts begins a new
    // one.
    EXPECT_LT(drain.window_start, 0);
    // Nothing written since a drain that reached the end: skipped.
    EXPECT_FALSE(mw_timing_report(ring.get(), &drain, false, 30, 0, log));
}

TEST_F(RingFixture, AttemptsOverwrittenBeforeTheDrainAreGoneBeforeRead) {
    // 3600 slots take 3610 attempts, so the first 10 are overwritten before anything reads them.
    // The ids start at 1 because the ring refuses id 0, and a report at 100 s finds all that
    // remain final.
    for (uint64_t i = 0; i < MW_TM_SLOTS + 10; ++i)
        presented(double(i) * 0.001, i + 1, true, true);
    EXPECT_TRUE(mw_timing_report(ring.get(), &drain, false, 100, 0, log));
    const std::string line = text();
    EXPECT_NE(line.find("[timing] 3600 attempts"), std::string::npos) << line;
    // The newline belongs to the match: it pins the count to exactly 10 at the end of the line.
    EXPECT_NE(line.find("gone before read 10\n"), std::string::npos) << line;
}

} // namespace
