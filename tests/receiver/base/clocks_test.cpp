/*
 * Checks small base helpers on their own: the clocks, a big-endian store, a mark that can be set
 * once per armed id, and the table of watch addresses. The tests share no state, but the steps on
 * one mark build on each other and must keep their order.
 */
#include "receiver/base/clocks.h"
#include "receiver/base/once_mark.h"
#include "receiver/base/stall_write.h"
#include "receiver/base/watch_sites.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(Clocks, MillisecondsAndMicrosecondsComeFromOneClock) {
    // The millisecond reading lies between two microsecond ones, so on a shared clock it fits
    // their truncated values: 5999 us, 6 ms and 6001 us give 5 <= 6 <= 6.
    int64_t before_us = mw_perf_now_us();
    uint64_t ms = mw_now_ms();
    int64_t after_us = mw_perf_now_us();
    EXPECT_LE(before_us / 1000, static_cast<int64_t>(ms));
    EXPECT_LE(static_cast<int64_t>(ms), after_us / 1000);
    EXPECT_GT(mw_perf_wall_ms(), INT64_C(1577836800000)); // after 2020
    // The uptime clock stops in sleep, so it is never ahead of the one that does not.
    int64_t uptime_ns = mw_now_uptime_ns();
    EXPECT_GT(uptime_ns, 0);
    EXPECT_LE(uptime_ns / 1000, mw_perf_now_us());
}

TEST(PutBe32, StoresMostSignificantByteFirst) {
    // The fifth byte is a guard that shows the store stops after four.
    uint8_t b[5] = {0, 0, 0, 0, 0xee};
    mw_put_be32(b, 0x01020304u);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[1], 2);
    EXPECT_EQ(b[2], 3);
    EXPECT_EQ(b[3], 4);
    EXPECT_EQ(b[4], 0xee);
    mw_put_be32(b, 0xffffff00u);
    EXPECT_EQ(b[0], 0xff);
    EXPECT_EQ(b[3], 0x00);
}

TEST(OnceMark, FiresOncePerArmedId) {
    mw_once_mark m;
    // Filled with junk so that the zero id must come from the reset.
    memset(&m, 0x5a, sizeof m);
    mw_once_mark_reset(&m);
    EXPECT_EQ(m.id, 0u);
    EXPECT_EQ(mw_once_mark_set(&m, 0, 1, 3), 0); // not armed
    EXPECT_EQ(mw_once_mark_ready(&m, 0, 9, 1), 0);

    mw_once_mark_arm(&m, 7);
    EXPECT_EQ(mw_once_mark_ready(&m, 7, 4, 1), 0); // not set yet
    EXPECT_EQ(mw_once_mark_set(&m, 8, 1, 3), 0);
    EXPECT_EQ(mw_once_mark_set(&m, 7, 0, 3), 0); // flag 0
    EXPECT_EQ(mw_once_mark_set(&m, 7, 1, 3), 1);
    EXPECT_EQ(mw_once_mark_set(&m, 7, 1, 9), 0); // the first wins
    EXPECT_EQ(m.value, 3u);
    // The third argument has to be above the stored 3, so 4 is ready and 3 is not unless the last
    // argument forces it. Forcing overrides neither a wrong id nor a cancel.
    EXPECT_EQ(mw_once_mark_ready(&m, 7, 4, 0), 1);
    EXPECT_EQ(mw_once_mark_ready(&m, 7, 3, 0), 0);
    EXPECT_EQ(mw_once_mark_ready(&m, 7, 3, 1), 1); // forced
    EXPECT_EQ(mw_once_mark_ready(&m, 8, 4, 1), 0);
    mw_once_mark_cancel(&m);
    EXPECT_EQ(mw_once_mark_ready(&m, 7, 4, 1), 0);

    mw_once_mark_arm(&m, 9); // arming again clears the flags
    EXPECT_EQ(m.set, 0);
    EXPECT_EQ(m.cancelled, 0);
    EXPECT_EQ(mw_once_mark_set(&m, 9, 1, 1), 1);

    mw_once_mark idle{};
    mw_once_mark_cancel(&idle); // an unarmed mark stays uncancelled
    EXPECT_EQ(idle.cancelled, 0);
}

TEST(WatchSites, FiveBuiltInAddresses) {
    for (int i = 0; i < kMwWatchSiteCount; ++i) {
        const char *url = nullptr;
        EXPECT_EQ(mw_watch_site_url(i, &url), 1);
        ASSERT_NE(url, nullptr);
        EXPECT_EQ(std::string(url).rfind("https://", 0), 0u) << url;
        EXPECT_EQ(mw_watch_site_url(i, nullptr), 1);
    }
    // Starting from a non-null pointer shows that a refused index writes null instead of leaving
    // the old value.
    const char *url = "stale";
    EXPECT_EQ(mw_watch_site_url(5, &url), 0);
    EXPECT_EQ(url, nullptr);
    url = "stale";
    EXPECT_EQ(mw_watch_site_url(-1, &url), 0);
    EXPECT_EQ(url, nullptr);
    EXPECT_EQ(mw_watch_site_url(5, nullptr), 0);
    EXPECT_EQ(mw_watch_site_url(4, nullptr), 1);
}

} // namespace
