// The forwarding statistics: bins and percentiles, the ten-second report, the transit ring and
// its histogram list, and the gesture line.
#include "receiver/input/input_stats.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace {

// Nanoseconds in a millisecond; the times and spans in these tests are in nanoseconds.
constexpr uint64_t kMs = 1000000;

TEST(InputStats, BinsAndThe95thPercentile) {
    struct Case {
        uint64_t span;
        uint32_t bin;
    };
    // Bins are 250000 ns wide and include their upper edge, so 250000 is in bin 1 and 250001 in
    // bin 2. Bin 0 holds only a span of 0. A span of 1000 ms would come to bin 4000 and is capped
    // at 1024.
    const Case cases[] = {{0, 0}, {1, 1}, {250000, 1}, {250001, 2}, {1000 * kMs, 1024}};
    for (const Case &c : cases)
        EXPECT_EQ(mw_latency_bin(c.span), c.bin) << c.span;

    mw_latency_hist h{};
    for (int i = 0; i < 20; i++)
        mw_latency_add(&h, 4 * 250000);
    // All twenty spans are in bin 4, and the answer is that bin's upper edge: 4 × 0.25 ms = 1 ms.
    EXPECT_EQ(mw_latency_p95(&h), 1 * kMs);
    mw_latency_add(&h, 300 * kMs);
    EXPECT_EQ(h.max, 300 * kMs);
    // 95 percent of 21 samples is 19.95, so the 20th sample decides, and it is still in bin 4. The
    // 300 ms outlier shows in the maximum alone.
    EXPECT_EQ(mw_latency_p95(&h), 1 * kMs);
    mw_latency_hist empty{};
    EXPECT_EQ(mw_latency_p95(&empty), 0u);
}

TEST(InputStats, TheReportComesEveryTenSecondsAndStartsAfresh) {
    auto s = std::make_unique<mw_input_stats>();
    mw_input_stats_reset(s.get(), true, 1000);
    mw_input_stats_stamp st;
    // The stamp keeps the event time of 100. The callback at 2 ms and the send at 3 ms are both
    // measured from it, which gives the 2.000 and 3.000 in the report.
    mw_input_stats_note_kind(s.get(), &st, mw_input_stats_kind_of(10), 100, 100 + 2 * kMs);
    mw_input_stats_mark_sent(s.get(), &st, 100 + 3 * kMs);
    // True marks the event as consumed. Together with the send above, the key reads 1/1/1, while
    // the move below is neither sent nor consumed and reads 1/0/0.
    mw_input_stats_note_event(s.get(), &st, true);
    mw_input_stats_note_kind(s.get(), &st, mw_input_stats_kind_of(5), 0, 50); // no time stamp
    mw_input_stats_note_event(s.get(), &st, false);
    // A send without a stamp has no event time to measure from, so it is counted apart, as
    // untapped_sent.
    mw_input_stats_mark_sent(s.get(), nullptr, 1); // no current event
    char line[2048];
    // The interval began at 1000 ns, so this call comes 1 ms too early and must leave the counts
    // for the next one.
    EXPECT_EQ(mw_input_stats_report(s.get(), 1000 + 9999 * kMs, "global-tap", false, line,
                                    sizeof line),
              0);
    ASSERT_EQ(mw_input_stats_report(s.get(), 1000 + 10000 * kMs, "global-tap", false, line,
                                    sizeof line),
              1);
    std::string text = line;
    // rfind with position 0 matches only at the start, so this checks how the line begins.
    EXPECT_EQ(text.rfind("[input] stats interval_s=10.000 path=global-tap consume=0 "
                         "types_seen_forwarded_consumed={move:1/0/0,",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("keyDown:1/1/1"), std::string::npos) << text;
    EXPECT_NE(text.find(" callback_ms_n_mean_p95_max=1/2.000/2.000/2.000"), std::string::npos);
    EXPECT_NE(text.find(" event_to_sent_ms_n_mean_p95_max=1/3.000/3.000/3.000"), std::string::npos);
    EXPECT_NE(text.find("invalid_timestamp=1 "), std::string::npos);
    EXPECT_NE(text.find("untapped_sent=1"), std::string::npos);
    EXPECT_NE(text.find("mouse_transit_hist_ms=-"), std::string::npos);
    // A fresh interval: nothing counted, and no report before another ten seconds.
    EXPECT_EQ(s->kinds[11][0], 0u);
    // The last report was at 10000 ms, so only 9 of the 10 seconds have passed.
    EXPECT_EQ(mw_input_stats_report(s.get(), 1000 + 19000 * kMs, "x", false, line, sizeof line), 0);
    // A line that does not fit changes nothing.
    EXPECT_EQ(mw_input_stats_report(s.get(), 1000 + 30000 * kMs, "x", false, line, 40), 0);
    // The report was due, but 40 bytes are too few. The interval keeps its old start, so a later
    // call with enough room still covers it.
    EXPECT_EQ(s->interval_start, 1000 + 10000 * kMs);
}

TEST(InputStats, TransitsCloseEverythingPendingAndListAtMost48Bins) {
    auto s = std::make_unique<mw_input_stats>();
    mw_input_stats_reset(s.get(), true, 0);
    mw_input_stats_note_transit(s.get(), 5 * kMs); // nothing pending: nothing changes
    EXPECT_EQ(s->transit_count.load(), 0u);
    // There is room for 256 sends waiting for an answer. The 257th is dropped and counted as such.
    for (int i = 0; i < 257; i++)
        mw_input_stats_note_sent(s.get(), 10 * kMs + i);
    EXPECT_EQ(s->transit_sent.load(), 256u);
    EXPECT_EQ(s->transit_dropped.load(), 1u);
    // One answer closes all 256 waiting sends but adds a single sample: 14 ms less 10 ms, in bin
    // 4. These bins are 1 ms wide.
    mw_input_stats_note_transit(s.get(), 14 * kMs);
    EXPECT_EQ(s->transit_closed.load(), 256u);
    EXPECT_EQ(s->transit_count.load(), 1u);
    EXPECT_EQ(s->transit_bins[4].load(), 1u);
    // 256 ms and more is the overflow bin.
    mw_input_stats_note_sent(s.get(), 20 * kMs);
    // 276 less 20 is exactly 256 ms, the first span that no longer has a bin of its own.
    mw_input_stats_note_transit(s.get(), 276 * kMs);
    EXPECT_EQ(s->transit_overflow.load(), 1u);
    EXPECT_EQ(s->transit_bins[256].load(), 1u);

    auto t = std::make_unique<mw_input_stats>();
    mw_input_stats_reset(t.get(), true, 0);
    // Each round is answered b milliseconds after its send, which puts one sample in each of the
    // bins 0 to 49.
    for (int b = 0; b < 50; b++) {
        mw_input_stats_note_sent(t.get(), kMs);
        mw_input_stats_note_transit(t.get(), kMs + b * kMs);
    }
    char line[4096];
    ASSERT_EQ(mw_input_stats_report(t.get(), 10000 * kMs, "paused", true, line, sizeof line), 1);
    std::string text = line;
    EXPECT_NE(text.find("mouse_transit_hist_ms=0:1,1:1,"), std::string::npos) << text;
    // The list stops after 48 bins, 0 to 47, and the two that remain are given as +2.
    EXPECT_NE(text.find(",47:1,+2"), std::string::npos) << text;
}

// The cursor lane's thread answers transits while the main thread sends, reports and clears.
TEST(InputStats, TransitsCountedOnAnotherThreadWhileTheLineIsWritten) {
    auto s = std::make_unique<mw_input_stats>();
    mw_input_stats_reset(s.get(), true, 0);
    std::atomic<bool> stop{false};
    std::thread lane([&] {
        for (uint64_t t = 1; !stop.load(); t++)
            mw_input_stats_note_transit(s.get(), t * kMs);
    });
    char line[4096];
    uint64_t now = 0;
    for (int i = 0; i < 2000; i++) {
        mw_input_stats_note_sent(s.get(), 1);
        // The clock jumps a full ten seconds before each of these calls, so a report is due every
        // time.
        if (i % 100 == 0)
            mw_input_stats_report(s.get(), now += 10000 * kMs, "tap", false, line, sizeof line);
        if (i % 500 == 0) {
            // Switching off and on again clears the counters while the other thread may be in the
            // middle of adding to them.
            mw_input_stats_reset(s.get(), false, now);
            mw_input_stats_reset(s.get(), true, now);
        }
    }
    stop = true;
    // From here on only this thread uses the statistics, so the checks below have exact numbers to
    // expect.
    lane.join();
    now += 10000 * kMs;
    // This report closes the interval the loop was counting in, so the next one holds just the
    // single 3 ms transit.
    ASSERT_EQ(mw_input_stats_report(s.get(), now, "tap", false, line, sizeof line), 1);
    mw_input_stats_note_sent(s.get(), now);
    mw_input_stats_note_transit(s.get(), now + 3 * kMs);
    now += 10000 * kMs;
    ASSERT_EQ(mw_input_stats_report(s.get(), now, "tap", false, line, sizeof line), 1);
    EXPECT_NE(std::string(line).find("mouse_transit_ms_n_mean_p95_max=1/3.000/"), std::string::npos)
        << line;
}

TEST(InputStats, TheGestureLineClearsItsCountersOnlyWhenItFits) {
    auto s = std::make_unique<mw_input_stats>();
    mw_input_stats_note_outcome(s.get(), MW_OUTCOME_GESTURE_SEEN); // counted while off too
    mw_input_stats_note_outcome(s.get(), MW_OUTCOME_DOCK_FORWARDED);
    // 9 is not a known outcome and must not show up in any of the counters.
    mw_input_stats_note_outcome(s.get(), 9);
    char small[16], line[256];
    // The line does not fit in 16 bytes. The counts survive, as the next call still prints them.
    EXPECT_FALSE(mw_input_stats_gesture_line(s.get(), small, sizeof small));
    ASSERT_TRUE(mw_input_stats_gesture_line(s.get(), line, sizeof line));
    EXPECT_STREQ(line, "gesture29_seen_back_consumed=1/0/0 "
                       "dock30_seen_back_consumed_queued_dropped_forwarded=0/0/0/0/0/1");
    // The second line is all zeros because writing the first one in full cleared the counters.
    ASSERT_TRUE(mw_input_stats_gesture_line(s.get(), line, sizeof line));
    EXPECT_STREQ(line, "gesture29_seen_back_consumed=0/0/0 "
                       "dock30_seen_back_consumed_queued_dropped_forwarded=0/0/0/0/0/0");
}

} // namespace
