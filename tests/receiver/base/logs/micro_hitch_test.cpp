/*
 * Feeds made-up arrival times, in microseconds, to a frame gap detector and checks which gaps
 * count as hitches and what they add to a record. The detector tests zero a record and a detector,
 * point the detector at the record and then call the check in arrival order, because a gap is
 * measured from the arrival time that the previous call left behind. The HitchStats tests fill a
 * set of jitter samples instead and compare the one-line percentile summary made from it. The
 * tests pass in all times themselves, so the expected numbers are exact.
 */
#include "receiver/base/micro_hitch.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// A zeroed detector works with an interval of 16,667 us. Five quarters of that is 20,833.75, cut
// to 20,833, and a gap must be longer than this to count: 20,833 is still fine and 20,834 is a
// hitch.
TEST(MicroHitch, ThresholdIsFiveQuartersOfTheInterval) {
    struct Case {
        int64_t gap;
        int hitch;
    } cases[] = {{16667, 0}, {20833, 0}, {20834, 1}, {50000, 1}};
    for (const Case &c : cases) {
        mw_micro_hitch record{};
        mw_hitch_detector d{};
        d.record = &record;
        mw_hitch_result first = mw_micro_hitch_check(&d, 1000000, 0, 0);
        EXPECT_EQ(first.hitch, 0); // the first frame never counts
        EXPECT_EQ(first.gap_us, 0);
        mw_hitch_result r = mw_micro_hitch_check(&d, 1000000 + c.gap, 0, 0);
        EXPECT_EQ(r.hitch, c.hitch) << c.gap;
        EXPECT_EQ(r.gap_us, c.gap);
        EXPECT_EQ(record.total, static_cast<uint32_t>(c.hitch));
    }
}

TEST(MicroHitch, FirstFrameNeverCountsEvenAfterALongPause) {
    mw_micro_hitch record{};
    mw_hitch_detector d{};
    d.record = &record;
    EXPECT_EQ(mw_micro_hitch_check(&d, 999999999, 0, 0).hitch, 0);
    EXPECT_EQ(record.total, 0u);
    // The time is stored even though nothing was counted, so that the next frame has something to
    // be measured from.
    EXPECT_EQ(d.last_arrival_us, 999999999);
}

TEST(MicroHitch, SetIntervalAndThreshold) {
    mw_micro_hitch record{};
    mw_hitch_detector d{};
    d.record = &record;
    d.interval_us = 8333; // 120 Hz: threshold 10,416
    mw_micro_hitch_check(&d, 100, 0, 0);
    EXPECT_EQ(mw_micro_hitch_check(&d, 100 + 10416, 0, 0).hitch, 0);
    EXPECT_EQ(mw_micro_hitch_check(&d, 100 + 10416 + 10417, 0, 0).hitch, 1);
    EXPECT_EQ(record.jitter.max_us, 10417u - 8333u); // the excess over the interval

    // A threshold set by hand replaces the one derived from the interval. 30,000 is far over
    // 10,416 and still no hitch, because this comparison is strict as well.
    d.threshold_us = 30000;
    EXPECT_EQ(mw_micro_hitch_check(&d, d.last_arrival_us + 30000, 0, 0).hitch, 0);
    EXPECT_EQ(mw_micro_hitch_check(&d, d.last_arrival_us + 30001, 0, 0).hitch, 1);
}

TEST(MicroHitch, ClockGoingBackIsNoGap) {
    mw_micro_hitch record{};
    mw_hitch_detector d{};
    d.record = &record;
    mw_micro_hitch_check(&d, 500000, 0, 0);
    // This arrival is 400,000 us before the previous one. The gap is reported as 0, not as a
    // negative number, and the earlier time becomes the new starting point.
    mw_hitch_result r = mw_micro_hitch_check(&d, 100000, 0, 0);
    EXPECT_EQ(r.hitch, 0);
    EXPECT_EQ(r.gap_us, 0);
    EXPECT_EQ(d.last_arrival_us, 100000);
}

TEST(MicroHitch, DecodeAndJitterOfAHitch) {
    mw_micro_hitch record{};
    mw_hitch_detector d{};
    d.record = &record;
    mw_micro_hitch_check(&d, 1000, 4000, 0); // a decode time seen before any hitch
    // No values given: the last decode time, and the gap's excess as the jitter.
    mw_micro_hitch_check(&d, 1000 + 30000, 0, 0);
    EXPECT_EQ(record.total, 1u);
    EXPECT_EQ(record.decode.count, 1u);
    EXPECT_EQ(record.decode.total_us, 4000u);
    EXPECT_EQ(record.jitter.total_us, 30000u - 16667u);
    // Values given win.
    mw_micro_hitch_check(&d, 1000 + 60000, 9000, 2500);
    // The second gap is 30,000 us again, but the jitter of 2,500 passed in is added instead of the
    // excess of 13,333, which therefore stays the maximum.
    EXPECT_EQ(record.total, 2u);
    EXPECT_EQ(record.decode.total_us, 13000u);
    EXPECT_EQ(record.decode.max_us, 9000u);
    EXPECT_EQ(record.jitter.count, 2u);
    EXPECT_EQ(record.jitter.total_us, 13333u + 2500u);
    EXPECT_EQ(record.jitter.max_us, 13333u);
    // A jitter seen once is the default after that.
    mw_micro_hitch_check(&d, 1000 + 90000, 0, 0);
    EXPECT_EQ(record.jitter.total_us, 13333u + 2500u + 2500u);
    // The decode default has moved on too: it is now the 9,000 given last, not the first 4,000.
    EXPECT_EQ(record.decode.total_us, 13000u + 9000u);
}

// The larger decode time comes first and the larger jitter second, so a maximum that merely kept
// the first or the latest value would fail one of the two checks.
TEST(MicroHitch, AddKeepsCountTotalAndMaximum) {
    mw_micro_hitch record{};
    mw_micro_hitch_add(&record, 3000, 700);
    mw_micro_hitch_add(&record, 1000, 900);
    EXPECT_EQ(record.total, 2u);
    EXPECT_EQ(record.decode.count, 2u);
    EXPECT_EQ(record.decode.total_us, 4000u);
    EXPECT_EQ(record.decode.max_us, 3000u);
    EXPECT_EQ(record.jitter.total_us, 1600u);
    EXPECT_EQ(record.jitter.max_us, 900u);
}

// The string is built from the returned length. A failure gives an empty string, since -1 turned
// into a size would be a huge length.
std::string stats_line(const mw_jitter_samples &s) {
    char buf[128];
    int n = mw_hitch_stats_line(&s, buf, sizeof buf);
    EXPECT_GE(n, 0);
    return n >= 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

TEST(HitchStats, Percentiles) {
    mw_jitter_samples none{};
    // With no samples there is no rank to look up, and the line shows zeros.
    EXPECT_EQ(stats_line(none), "[hitch_stats] samples=0 p50=0.00 p95=0.00 p99=0.00");

    mw_jitter_samples one{};
    mw_jitter_samples_add(&one, 4.0);
    EXPECT_EQ(stats_line(one), "[hitch_stats] samples=1 p50=4.00 p95=4.00 p99=4.00");

    mw_jitter_samples hundred{};
    for (int i = 100; i >= 1; --i)
        mw_jitter_samples_add(&hundred, i); // sorted by the line
    // A percentile is the sample at rank ceil(p * count) in sorted order: ceil(0.95 * 100) = 95,
    // and the 95th of 1..100 is 95.
    EXPECT_EQ(stats_line(hundred), "[hitch_stats] samples=100 p50=50.00 p95=95.00 p99=99.00");

    mw_jitter_samples three{};
    for (double v : {3.0, 1.0, 2.0})
        mw_jitter_samples_add(&three, v);
    // ceil(0.5 * 3) = 2, ceil(0.95 * 3) = ceil(0.99 * 3) = 3
    EXPECT_EQ(stats_line(three), "[hitch_stats] samples=3 p50=2.00 p95=3.00 p99=3.00");
}

TEST(HitchStats, KeepsTheNewest120) {
    mw_jitter_samples s{};
    for (int i = 1; i <= 150; ++i)
        mw_jitter_samples_add(&s, i);
    // The first 30 samples were pushed out. The 60th of 31..150 is 31 + 59 = 90, the 114th is 144
    // and the 119th is 149.
    EXPECT_EQ(s.count, 120u);
    // Samples 31..150: p50 is the 60th, p95 the 114th, p99 the 119th.
    EXPECT_EQ(stats_line(s), "[hitch_stats] samples=120 p50=90.00 p95=144.00 p99=149.00");
}

TEST(HitchStats, BufferProblems) {
    mw_jitter_samples s{};
    mw_jitter_samples_add(&s, 1.5);
    char small[20];
    EXPECT_EQ(mw_hitch_stats_line(&s, small, sizeof small), -1);
    EXPECT_EQ(mw_hitch_stats_line(&s, nullptr, 100), -1);
    EXPECT_EQ(mw_hitch_stats_line(&s, small, 0), -1);
    // The returned length leaves out the terminator but the buffer must have room for it. One byte
    // less gives -1, not a shortened line.
    char exact[51]; // the line is 50 characters
    EXPECT_EQ(mw_hitch_stats_line(&s, exact, sizeof exact), 50);
    char one_short[50];
    EXPECT_EQ(mw_hitch_stats_line(&s, one_short, sizeof one_short), -1);
}

} // namespace
