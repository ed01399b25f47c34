// The small decisions of session supervision.
#include "receiver/session/supervision_rules.h"

#include <gtest/gtest.h>

namespace {

// Shows the order the calls need: begin, then heard, then seen. heard before begin is ignored, and
// seen is refused until the sender was heard. mw_progress_end returns true only for the first
// caller, so when several causes meet, one of them gets to end the session.
TEST(Progress, ASessionEndsOnceHoweverManyCausesMeet) {
    mw_progress m{};
    mw_progress_heard(&m);
    EXPECT_FALSE(m.heard) << "heard needs an accepted connection";
    EXPECT_FALSE(mw_progress_seen(&m));
    mw_progress_begin(&m);
    EXPECT_FALSE(mw_progress_seen(&m)) << "a picture before the sender was heard";
    mw_progress_heard(&m);
    EXPECT_TRUE(mw_progress_seen(&m));
    EXPECT_TRUE(mw_progress_end(&m));
    EXPECT_FALSE(mw_progress_end(&m));
}

TEST(GapStats, LargestGapOfTheLastWindows) {
    mw_gap_stats g;
    mw_gap_stats_init(&g);
    // With no arrivals there is no gap to report, so the value is 0.
    EXPECT_EQ(mw_gap_stats_value(&g), 0u);
    uint64_t t = 10000;
    for (int i = 0; i < 10; i++, t += 300)
        mw_gap_stats_add(&g, t);
    EXPECT_EQ(mw_gap_stats_value(&g), 300u);
    // The loop leaves t at 13000, while its last arrival was at 12700. The arrival at 14200
    // therefore makes a gap of 1500, and it counts at once, before its window is finished.
    mw_gap_stats_add(&g, t + 1200); // a longer gap in the running window
    EXPECT_EQ(mw_gap_stats_value(&g), 1500u);
    // Arrivals at the same instant: a finished window with no gap still reports 1.
    mw_gap_stats h;
    mw_gap_stats_init(&h);
    mw_gap_stats_add(&h, 0);
    mw_gap_stats_add(&h, 1);
    mw_gap_stats_add(&h, 2600);
    EXPECT_GE(mw_gap_stats_value(&h), 1u);
}

// The first row is the one that allows darkness, at exactly 60 seconds. The second is one second
// short, and each later row changes a single condition with the idle time raised to 600, so a long
// idle time cannot outweigh any of them.
TEST(StandbyDark, OnlyWhenNobodyNeedsTheIMac) {
    EXPECT_TRUE(mw_standby_dark_due(false, false, true, true, false, 60));
    EXPECT_FALSE(mw_standby_dark_due(false, false, true, true, false, 59));
    EXPECT_FALSE(mw_standby_dark_due(true, false, true, true, false, 600));
    EXPECT_FALSE(mw_standby_dark_due(false, true, true, true, false, 600));
    EXPECT_FALSE(mw_standby_dark_due(false, false, false, true, false, 600));
    EXPECT_FALSE(mw_standby_dark_due(false, false, true, false, false, 600));
    EXPECT_FALSE(mw_standby_dark_due(false, false, true, true, true, 600));
}

// One row of the table below. An idle time of -1 stands for unknown, and what names the row in a
// failure message.
struct NapCase {
    const char *what;
    bool socket, usb, tb;
    int64_t request, now;
    bool watching;
    int64_t imac, mac, picture;
    int want;
};

TEST(NapVerdict, Table) {
    // A fixed time in milliseconds, too large for 32 bits, so request ages can be written as
    // differences from it.
    const int64_t T = 1700000000000;
    // A request may be up to 5,000 ms old, and one stamped after now is still accepted. Without
    // usb only the iMac's idle time decides, from 10 s up, and the two unknown values beside it do
    // no harm. With usb an open socket does not refuse the nap by itself, but all three times must
    // be long enough: 120 passes, while 119 or an unknown one counts as in use.
    const NapCase cases[] = {
        {"watching", false, false, false, T, T, true, 999, 999, 999, MW_NAP_IN_USE},
        {"no request", false, false, false, 0, T, false, 999, 999, 999, MW_NAP_STALE},
        {"5,001 ms old", false, false, false, T - 5001, T, false, 999, 999, 999, MW_NAP_STALE},
        {"5,000 ms old", false, false, false, T - 5000, T, false, 999, 999, 999, MW_NAP_YES},
        {"stamped after now", false, false, false, T + 60000, T, false, 999, 999, 999, MW_NAP_YES},
        {"session up", true, false, false, T, T, false, 999, 999, 999, MW_NAP_SESSION_UP},
        {"cable Mac", false, false, true, T, T, false, 999, 999, 999, MW_NAP_CABLE_MAC},
        {"usb all idle", true, true, false, T, T, false, 120, 120, 120, MW_NAP_YES},
        {"usb mac busy", true, true, false, T, T, false, 120, 119, 120, MW_NAP_IN_USE},
        {"usb picture moving", true, true, false, T, T, false, 120, 120, 5, MW_NAP_IN_USE},
        {"usb unknown", true, true, false, T, T, false, 120, -1, 120, MW_NAP_IN_USE},
        {"idle 9 s", false, false, false, T, T, false, 9, -1, -1, MW_NAP_IN_USE},
        {"idle unknown", false, false, false, T, T, false, -1, -1, -1, MW_NAP_IN_USE},
        {"idle 10 s", false, false, false, T, T, false, 10, -1, -1, MW_NAP_YES},
    };
    for (const NapCase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mw_nap_request_verdict(c.socket, c.usb, c.tb, c.request, c.now, c.watching,
                                         c.imac, c.mac, c.picture),
                  c.want);
    }
}

// Without a session nothing is watched, even with both sides just used. With one, a single active
// side is enough, and an unknown idle time (-1) counts as active; only 120 s on both sides make it
// unwatched.
TEST(SessionWatched, UnlessBothSidesAreIdle) {
    EXPECT_FALSE(mw_session_watched_now(false, 0, 0));
    EXPECT_TRUE(mw_session_watched_now(true, 0, 500));
    EXPECT_TRUE(mw_session_watched_now(true, 500, -1));
    EXPECT_FALSE(mw_session_watched_now(true, 120, 120));
}

} // namespace
