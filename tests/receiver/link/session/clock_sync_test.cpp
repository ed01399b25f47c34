// Clock probes and the sender's offset report, on a virtual clock with a Mac clock that is off
// and drifts; and the frame sequence trackers.
#include "platform/clock/clock.h"
#include "receiver/link/clock_sync.h"
#include "receiver/link/seq_tracker.h"
#include "tests/support/macpeer/mac_clock.h"
#include "tests/support/macpeer/mac_lane.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using macpeer::Bytes;

TEST(ClockProbe, ReplyEchoesTheProbeAndHoldsT3WithinATenthOfASecond) {
    Bytes probe = macpeer::clock_probe(0x0102030405060708ull, 0xA0B0C0D0u);
    struct Case {
        uint64_t t2, t3, want_t3;
    };
    // Times are in nanoseconds. A t3 up to 100000000 after t2 is kept; one nanosecond more is cut
    // back to t2 + 100000000. A t3 before t2, such as 4999 against 5000, gets that same upper
    // limit and not t2 itself.
    for (const Case &c : {
             Case{1000, 5000, 5000},
             Case{1000, 1000 + 100000000, 1000 + 100000000},
             Case{1000, 1000 + 100000001, 1000 + 100000000},
             Case{5000, 4999, 5000 + 100000000},
         }) {
        uint8_t reply[MW_CLOCK_REPLY_BYTES];
        ASSERT_EQ(mw_clock_probe_reply(probe.data(), probe.size(), c.t2, c.t3, reply), 0);
        macpeer::ProbeReply r;
        ASSERT_TRUE(macpeer::read_probe_reply(Bytes(reply, reply + 32), &r));
        EXPECT_EQ(r.data8, 0x0102030405060708ull);
        EXPECT_EQ(r.data4, 0xA0B0C0D0u);
        EXPECT_EQ(r.t2, c.t2);
        EXPECT_EQ(r.t3, c.want_t3);
    }
    uint8_t reply[MW_CLOCK_REPLY_BYTES];
    Bytes longer = probe;
    longer.push_back(0);
    // A probe must have the exact length, so one extra byte is refused; so is a changed fourth
    // byte below.
    EXPECT_EQ(mw_clock_probe_reply(longer.data(), longer.size(), 1, 2, reply), -1);
    Bytes other = probe;
    other[3] = '2';
    EXPECT_EQ(mw_clock_probe_reply(other.data(), other.size(), 1, 2, reply), -1);
}

std::string report(const std::string &members) {
    // Members on both sides make the parser find clockOffset inside a larger object.
    return "{\"night\":1,\"clockOffset\":{" + members + "},\"displaysAsleep\":true}";
}

// Stops right after the ageMs key, so a case appends the age and may add more members.
const std::string kGood =
    "\"version\":1,\"offsetMs\":-12.5,\"rttMs\":0.4,\"spreadMs\":0.1,\"samples\":40,\"ageMs\":";

TEST(ClockOffset, ReportRulesAreCheckedMemberByMember) {
    struct Case {
        std::string members;
        bool valid;
    };
    // An age of 2999.9 ms passes, but 3000 and -1 do not. Four samples are too few, 300 are
    // accepted, and 300.5 is not a whole count. The offset 86400001 is one millisecond more than a
    // day (24 * 3600 * 1000 = 86400000). The last case leaves out offsetMs altogether.
    for (const Case &c : {
             Case{kGood + "100", true},
             Case{kGood + "2999.9", true},
             Case{kGood + "3000", false},
             Case{kGood + "-1", false},
             Case{kGood + "100,\"driftPpm\":3.5", true},
             Case{"\"version\":2,\"offsetMs\":1,\"rttMs\":0.4,\"spreadMs\":0.1,\"samples\":40,"
                  "\"ageMs\":1",
                  false},
             Case{"\"version\":1,\"offsetMs\":1,\"rttMs\":0.4,\"spreadMs\":0.1,\"samples\":4,"
                  "\"ageMs\":1",
                  false},
             Case{"\"version\":1,\"offsetMs\":1,\"rttMs\":0.4,\"spreadMs\":0.1,\"samples\":300,"
                  "\"ageMs\":1",
                  true},
             Case{"\"version\":1,\"offsetMs\":1,\"rttMs\":0.4,\"spreadMs\":0.1,\"samples\":300.5,"
                  "\"ageMs\":1",
                  false},
             Case{"\"version\":1,\"offsetMs\":1,\"rttMs\":2.5,\"spreadMs\":0.1,\"samples\":9,"
                  "\"ageMs\":1",
                  false},
             Case{"\"version\":1,\"offsetMs\":1,\"rttMs\":0.5,\"spreadMs\":1.5,\"samples\":9,"
                  "\"ageMs\":1",
                  false},
             Case{"\"version\":1,\"offsetMs\":86400001,\"rttMs\":0.5,\"spreadMs\":0.5,"
                  "\"samples\":9,\"ageMs\":1",
                  false},
             Case{"\"version\":1,\"offsetMs\":3.5x,\"rttMs\":0.5,\"spreadMs\":0.5,\"samples\":9,"
                  "\"ageMs\":1",
                  false},
             Case{"\"version\":1,\"offsetMs\":inf,\"rttMs\":0.5,\"spreadMs\":0.5,\"samples\":9,"
                  "\"ageMs\":1",
                  false},
             Case{"\"version\":1,\"rttMs\":0.5,\"spreadMs\":0.5,\"samples\":9,\"ageMs\":1", false},
         }) {
        SCOPED_TRACE(c.members);
        std::string text = report(c.members);
        mw_clock_offset rec;
        EXPECT_EQ(mw_clock_parse_offset(&rec, text.data(), text.size(), 1000000), c.valid);
        // The record starts uninitialised, so a refused parse must still leave it in a state that
        // reads as invalid, not merely return false.
        EXPECT_EQ(mw_clock_offset_valid(&rec, 1000000), c.valid);
    }
}

TEST(ClockOffset, ReportOf1024BytesOrMoreIsRefused) {
    std::string text = report(kGood + "1");
    // The text around the padding, "pad":" with its leading quote and the closing quote and comma,
    // takes 9 characters, so the report grows to exactly 1023. The single space added later makes
    // it 1024 and changes nothing else.
    text.insert(1, "\"pad\":\"" + std::string(1023 - text.size() - 9, 'p') + "\",");
    ASSERT_EQ(text.size(), 1023u);
    mw_clock_offset rec;
    EXPECT_TRUE(mw_clock_parse_offset(&rec, text.data(), text.size(), 0));
    text.insert(1, " ");
    EXPECT_FALSE(mw_clock_parse_offset(&rec, text.data(), text.size(), 0));
    EXPECT_FALSE(mw_clock_parse_offset(&rec, nullptr, 0, 0));
}

// The Mac's clock runs `offset` ms behind ours and drifts; probes cross with uneven delays.
TEST(ClockOffset, MeasuredOffsetIsTrustedForSixSecondsAndCorrectsLatency) {
    mw_vclock *clock = mw_vclock_create(5000 * MW_NS_PER_SEC);
    const double offset_ms = 1234.5, drift_ppm = 40.0;
    // Drift counts from the clock's start at 5000000 ms, where the Mac reads 5000000 - 1234.5 =
    // 4998765.5. Two seconds later it has lost a further 2000 * 40e-6 = 0.08 ms.
    auto mac_ms = [&](int64_t ns) {
        double ms = ns / 1e6;
        return ms - offset_ms - (ms - 5000000.0) * drift_ppm * 1e-6;
    };
    Bytes probe = macpeer::clock_probe(1, 2);
    std::vector<macpeer::ClockSample> samples;
    for (int i = 0; i < 40; i++) {
        double t1 = mac_ms(mw_vclock_now_ns(clock));
        // Each way takes 200 to 499 microseconds, usually unequal: for i = 1 it is 237 there and
        // 253 back.
        int64_t there = (200 + (i * 37) % 300) * MW_NS_PER_US;
        int64_t back = (200 + (i * 53) % 300) * MW_NS_PER_US;
        mw_vclock_advance(clock, there);
        uint64_t t2 = static_cast<uint64_t>(mw_vclock_now_ns(clock));
        mw_vclock_advance(clock, 20 * MW_NS_PER_US);
        uint64_t t3 = static_cast<uint64_t>(mw_vclock_now_ns(clock));
        uint8_t reply[MW_CLOCK_REPLY_BYTES];
        ASSERT_EQ(mw_clock_probe_reply(probe.data(), probe.size(), t2, t3, reply), 0);
        macpeer::ProbeReply r;
        ASSERT_TRUE(macpeer::read_probe_reply(Bytes(reply, reply + 32), &r));
        mw_vclock_advance(clock, back);
        // The outer two times are read on the Mac's clock and the inner two on ours, all in
        // milliseconds, so their differences carry the offset.
        samples.push_back({t1, r.t2 / 1e6, r.t3 / 1e6, mac_ms(mw_vclock_now_ns(clock))});
        mw_vclock_advance(clock, 50 * MW_NS_PER_MS);
    }
    macpeer::ClockReport est = macpeer::estimate_clock(samples);
    EXPECT_NEAR(est.offset_ms, offset_ms, 0.2); // the drift over the 2 s of probes is 0.08 ms
    EXPECT_NEAR(est.drift_ppm, drift_ppm, 2.0);

    std::string json = macpeer::clock_packet_json(est, 1000);
    auto now_us = [&] { return static_cast<uint64_t>(mw_vclock_now_ns(clock) / MW_NS_PER_US); };
    mw_clock_offset rec;
    ASSERT_TRUE(mw_clock_parse_offset(&rec, json.data(), json.size(), now_us()));
    EXPECT_NEAR(rec.offsetMs, est.offset_ms, 1e-6);
    EXPECT_NEAR(rec.driftPpm, est.drift_ppm, 1e-3);
    EXPECT_EQ(rec.samples, 40);

    // Latencies that mixed the two clocks move onto ours while the report holds.
    mw_latency_acc acc{4, 4 * 1240000, 1250000};
    // The accumulator holds a count, a total and a largest value in microseconds. With an offset
    // near 1234500, the total of 4960000 loses it four times and leaves about 22000, while the
    // largest falls from 1250000 to about 15500. The offset is cut to whole microseconds before it
    // is multiplied.
    mw_clock_correct_latency(&rec, now_us(), &acc);
    int64_t d = static_cast<int64_t>(est.offset_ms * 1000);
    EXPECT_EQ(acc.total, 4 * 1240000 - 4 * d);
    EXPECT_EQ(acc.largest, 1250000 - d);

    // The report was already 1000 ms old on arrival. After 4999 ms more its age is 5999 and it
    // still holds; at 6000 it has expired.
    mw_vclock_advance(clock, 4999 * MW_NS_PER_MS);
    EXPECT_TRUE(mw_clock_offset_valid(&rec, now_us()));
    mw_vclock_advance(clock, 1 * MW_NS_PER_MS);
    EXPECT_FALSE(mw_clock_offset_valid(&rec, now_us()));
    mw_latency_acc later{4, 100, 50};
    // An expired report must leave the latencies as they are, since its offset can no longer be
    // relied on.
    mw_clock_correct_latency(&rec, now_us(), &later);
    EXPECT_EQ(later.total, 100);
    mw_latency_acc empty{0, 0, 0};
    mw_clock_correct_latency(&rec, 0, &empty);
    EXPECT_EQ(empty.total, 0);

    // A report without drift is valid and says so with not-a-number.
    json = macpeer::clock_packet_json(est, 0, false);
    ASSERT_TRUE(mw_clock_parse_offset(&rec, json.data(), json.size(), now_us()));
    EXPECT_TRUE(std::isnan(rec.driftPpm));
    mw_vclock_destroy(clock);
}

TEST(SeqTracker, CountsLateDuplicateAndSkippedNumbers) {
    mw_seq_tracker t;
    mw_seq_init(&t);
    std::vector<int> got;
    for (uint64_t s : {10, 11, 11, 9, 14})
        got.push_back(mw_seq_observe(&t, s));
    // 0 is an advance, 1 late and 2 a duplicate. The first number counts as an advance, 9 is 2
    // behind the highest, 11, and 14 is a step of 3.
    EXPECT_EQ(got, (std::vector<int>{0, 0, 2, 1, 0}));
    EXPECT_EQ(t.late, 1u);
    EXPECT_EQ(t.duplicates, 1u);
    EXPECT_EQ(t.largest_late, 2u);
    EXPECT_EQ(t.step, 3u);
    EXPECT_EQ(t.advances, 3u);
    EXPECT_EQ(mw_seq_observe(nullptr, 1), MW_SEQ_NO_TRACKER);
}

TEST(SeqTracker, LossReorderingAndTheTopOfTheRange) {
    mw_seq_tracker t;
    mw_seq_init(&t);
    // A burst lost, then two stragglers out of order.
    for (uint64_t s : {100, 101, 105, 103, 102, 106})
        mw_seq_observe(&t, s);
    // Lateness is measured from the highest number seen, not the previous one: 103 is 2 behind 105
    // and 102 is 3 behind. Neither moves the highest, so 106 is a step of 1.
    EXPECT_EQ(t.late, 2u);
    EXPECT_EQ(t.largest_late, 3u);
    EXPECT_EQ(t.step, 1u);
    EXPECT_EQ(t.advances, 4u);

    // Numbers are 64-bit: the top of the range is an advance; going round reads as late.
    mw_seq_init(&t);
    EXPECT_EQ(mw_seq_observe(&t, UINT64_MAX - 1), MW_SEQ_ADVANCE);
    EXPECT_EQ(mw_seq_observe(&t, UINT64_MAX), MW_SEQ_ADVANCE);
    EXPECT_EQ(t.step, 1u);
    EXPECT_EQ(mw_seq_observe(&t, 0), MW_SEQ_LATE);
    EXPECT_EQ(t.largest_late, UINT64_MAX);
}

} // namespace
