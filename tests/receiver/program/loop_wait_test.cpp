// The main loop's waits: the plan a pass ends with, the poll timeout, the busy rule and the
// socket polls.
#include "receiver/program/loop_wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The rows pin an order of precedence. Held or flowing bytes mean no wait, even with 50 ms asked.
// A motion decode in flight polls for 1 ms. Otherwise an asked time becomes an event wait, cut to
// 4 ms with a connection and 100 ms without one.
TEST(LoopWait, ThePlanFollowsTheConnectionTheStreamAndTheRequest) {
    struct Case {
        const char *name;
        // Filled by position with eight bools and two numbers, so reordering the struct's fields
        // would still compile but change what every row tests.
        mw_wait_facts f;
        mw_wait_kind kind;
        int ms;
    };
    // The last number, the refresh, only shortens an asked wait: 300 asked with 16 gives 16, 10
    // asked stays 10, and 0 asked remains the 1 ms sleep.
    const Case cases[] = {
        {"50 ms asked with a Mac connected",
         {false, false, true, false, false, false, true, false, 50, 0},
         MW_WAIT_EVENT,
         4},
        {"50 ms asked without one",
         {false, false, false, false, false, false, true, false, 50, 0},
         MW_WAIT_EVENT,
         50},
        {"300 ms asked",
         {false, false, false, false, false, false, true, false, 300, 0},
         MW_WAIT_EVENT,
         100},
        {"motion decode in flight",
         {false, false, true, true, false, true, true, false, 3, 0},
         MW_WAIT_POLL,
         1},
        {"bytes flowing in a stream",
         {false, false, true, true, true, false, true, false, 50, 0},
         MW_WAIT_NONE,
         0},
        {"reader still holds bytes",
         {true, true, true, false, false, false, true, false, 50, 0},
         MW_WAIT_NONE,
         0},
        {"stream active, socket quiet: poll 10 ms",
         {false, false, true, true, false, false, true, false, 0, 0},
         MW_WAIT_POLL,
         10},
        {"stream active but busy: poll 1 ms",
         {false, false, true, true, false, false, true, true, 0, 0},
         MW_WAIT_POLL,
         1},
        {"socket poll off: 1 ms sleep",
         {false, false, true, true, false, false, false, false, 0, 0},
         MW_WAIT_SLEEP,
         1},
        {"no socket, a reader: 1 ms event wait",
         {false, true, false, false, false, false, true, false, 0, 0},
         MW_WAIT_EVENT,
         1},
        {"no socket, nothing asked: 1 ms sleep",
         {false, false, false, false, false, false, true, false, 0, 0},
         MW_WAIT_SLEEP,
         1},
        {"an animation after the session: the refresh, not the 100 ms asked",
         {false, false, false, false, false, false, true, false, 100, 16},
         MW_WAIT_EVENT,
         16},
        {"an animation, 300 ms asked",
         {false, false, false, false, false, false, true, false, 300, 16},
         MW_WAIT_EVENT,
         16},
        {"an animation, less asked than the refresh",
         {false, false, false, false, false, false, true, false, 10, 16},
         MW_WAIT_EVENT,
         10},
        {"an animation with a Mac connected: the socket's 4 ms",
         {false, false, true, false, false, false, true, false, 50, 16},
         MW_WAIT_EVENT,
         4},
        {"an animation, nothing asked: 1 ms sleep",
         {false, false, false, false, false, false, true, false, 0, 16},
         MW_WAIT_SLEEP,
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mw_wait_plan p = mw_wait_choose(&c.f);
        EXPECT_EQ(p.kind, c.kind);
        EXPECT_EQ(p.ms, c.ms);
    }
}

// The 10 ms poll needs the first argument true and both others false; the other combinations tried
// here give 1 ms.
TEST(LoopWait, PollTimeoutAndInputBusy) {
    EXPECT_EQ(mw_wait_poll_timeout(false, false, false), 1);
    EXPECT_EQ(mw_wait_poll_timeout(true, true, false), 1);
    EXPECT_EQ(mw_wait_poll_timeout(true, false, true), 1);
    EXPECT_EQ(mw_wait_poll_timeout(true, false, false), 10);

    // One second in nanoseconds; the fourth argument is the present time and the fifth the tap's
    // last wake.
    const uint64_t s = 1000000000ull;
    EXPECT_EQ(mw_wait_input_busy(true, true, true, 10 * s, 0), 1);   // window input
    EXPECT_EQ(mw_wait_input_busy(false, true, false, 10 * s, 0), 1); // no tap
    EXPECT_EQ(mw_wait_input_busy(true, false, false, 10 * s, 0), 1); // no tap thread
    EXPECT_EQ(mw_wait_input_busy(true, true, false, 10 * s, 0), 0);  // no tap wake at all
    // A wake 1 s old still counts as busy, while one exactly 2 s old, on the next line, no longer
    // does.
    EXPECT_EQ(mw_wait_input_busy(true, true, false, 10 * s, 9 * s), 1);
    EXPECT_EQ(mw_wait_input_busy(true, true, false, 10 * s, 8 * s), 0);
    // In uint64_t, 10 s minus 11 s would wrap to a huge age and look long past, so a wake ahead of
    // now has to count as recent.
    EXPECT_EQ(mw_wait_input_busy(true, true, false, 10 * s, 11 * s), 1); // clock went back
}

// A pipe's read end serves as the socket: 1 means readable, 0 that the time ran out, -1 that there
// is no open descriptor.
TEST(LoopWait, SocketPolls) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    EXPECT_EQ(mw_wait_socket(-1, 0), -1);
    EXPECT_EQ(mw_wait_socket(p[0], 0), 0);
    EXPECT_EQ(mw_wait_socket_or_pipe(-1, -1, 0), -1);
    EXPECT_EQ(mw_wait_socket_or_pipe(-1, p[0], 1), 0);
    // The byte is never read, so both polls below find it and neither needs its full 10 ms.
    ASSERT_EQ(write(p[1], "x", 1), 1);
    EXPECT_EQ(mw_wait_socket(p[0], 10), 1);
    EXPECT_EQ(mw_wait_socket_or_pipe(-1, p[0], 10), 1);
    // The last check reuses this descriptor's number, so nothing may open a file in between: the
    // system could hand out the same number again.
    close(p[0]);
    close(p[1]);
    EXPECT_EQ(mw_wait_socket(p[0], 0), -1); // closed: poll reports it as not open
}

} // namespace
