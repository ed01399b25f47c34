/*
 * Covers the path of a motion video packet up to the decoder. Parsing splits a payload into header
 * fields and length-prefixed units, or names the first check that failed. The gate then decides
 * from parameters, key frames and sequence numbers whether a frame is dropped, only decoded, or
 * shown. Its state carries over from call to call, so the order of steps within a gate test
 * matters. The last test covers the decoder stub that refuses all video.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "receiver/intake/dec_stub.h"
#include "receiver/intake/motion_gate.h"
#include "tests/support/scoped_env.h"

namespace {

// Builds a version 1 packet with a 14-byte header: version, flags, a big-endian sequence and eight
// time bytes 1 to 8, followed by the units as given.
std::vector<uint8_t> motion_packet(uint8_t flags, uint32_t seq, std::vector<uint8_t> units) {
    std::vector<uint8_t> p = {1, flags, uint8_t(seq >> 24), uint8_t(seq >> 16), uint8_t(seq >> 8),
                              uint8_t(seq)};
    for (int i = 0; i < 8; ++i) p.push_back(uint8_t(i + 1));
    p.insert(p.end(), units.begin(), units.end());
    return p;
}

// Sets just the flags and sequence; the gate tests pass no payload.
mw_motion_frame frame(uint8_t flags, uint32_t seq) {
    mw_motion_frame f{};
    f.flags = flags;
    f.sequence = seq;
    return f;
}

TEST(MotionParse, FirstFailingCheckDecides) {
    mw_motion_frame f{};
    struct Case {
        std::vector<uint8_t> payload;
        const char *reason;
    };
    // Each payload is meant to fail at one check. The version case carries a well-formed unit of
    // one byte, so nothing but its leading 2 is wrong. The torn case has one good unit and then
    // three bytes, too few for a four-byte length. The last two give a length of 0, and a length
    // of 3 with only two bytes left.
    const std::vector<Case> cases = {
        {{1, 0x80, 0, 0, 0}, "short motion header"},
        {{2, 0x80, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 9}, "motion version"},
        {motion_packet(0x80, 1, {}), "empty access unit"},
        {motion_packet(0x80, 1, {0, 0, 0, 2, 9, 9, 0, 0, 0}), "torn NAL length"},
        {motion_packet(0x80, 1, {0, 0, 0, 0}), "NAL length"},
        {motion_packet(0x80, 1, {0, 0, 0, 3, 9, 9}), "NAL length"},
    };
    for (const auto &c : cases) {
        const char *r = mw_motion_parse_frame(c.payload.data(), c.payload.size(), &f);
        ASSERT_NE(r, nullptr) << c.reason;
        EXPECT_STREQ(r, c.reason);
    }
    EXPECT_STREQ(mw_motion_parse_frame(nullptr, 20, &f), "no payload");
    // Two units, of 2 and 1 bytes, each behind its four-byte length: 11 bytes after the header.
    const auto good = motion_packet(0x82, 0x01020304, {0, 0, 0, 2, 0x26, 1, 0, 0, 0, 1, 0x02});
    ASSERT_EQ(mw_motion_parse_frame(good.data(), good.size(), &f), nullptr);
    EXPECT_EQ(f.flags, 0x82);
    EXPECT_EQ(f.sequence, 0x01020304u);
    EXPECT_EQ(f.capture_ns, 0x0102030405060708ull);
    // The frame points into the payload instead of copying it, so the payload must outlive the
    // frame.
    EXPECT_EQ(f.units, good.data() + 14);
    EXPECT_EQ(f.units_length, good.size() - 14);
    // The header fields are filled before the access unit is judged.
    const auto empty = motion_packet(0x80, 77, {});
    EXPECT_STREQ(mw_motion_parse_frame(empty.data(), empty.size(), &f), "empty access unit");
    EXPECT_EQ(f.sequence, 77u);
}

TEST(MotionParse, Params) {
    const uint8_t *sets = nullptr;
    size_t n = 0;
    const uint8_t shortp[] = {1, 2};
    EXPECT_STREQ(mw_motion_parse_params(shortp, 2, &sets, &n), "short motion params");
    const uint8_t version[] = {2, 2, 1};
    EXPECT_STREQ(mw_motion_parse_params(version, 3, &sets, &n), "motion version");
    // The second byte names the codec: 1 is refused here and 2 is accepted below.
    const uint8_t h264[] = {1, 1, 1};
    EXPECT_STREQ(mw_motion_parse_params(h264, 3, &sets, &n), "motion params not HEVC");
    const uint8_t good[] = {1, 2, 1, 0, 0, 0, 1, 0x40};
    EXPECT_EQ(mw_motion_parse_params(good, sizeof good, &sets, &n), nullptr);
    // Only the version byte is stripped; the result still begins with the codec byte.
    EXPECT_EQ(sets, good + 1);
    EXPECT_EQ(n, sizeof good - 1);
}

TEST(MotionGate, EdgeCases) {
    mw_motion_gate g;
    mw_motion_gate_init(&g);
    EXPECT_EQ(g.waiting_key, 1);
    // Before parameters: dropped and counted.
    mw_motion_frame first = frame(0x80, 1);
    EXPECT_EQ(mw_motion_gate_admit(&g, &first), MW_MOTION_DROP);
    EXPECT_EQ(g.dropped, 1u);
    mw_motion_gate_set_params(&g, 1);
    // Without bit 7 while waiting: dropped; the first key frame admits; later ones need no key.
    mw_motion_frame f = frame(0x00, 2);
    EXPECT_EQ(mw_motion_gate_admit(&g, &f), MW_MOTION_DROP);
    f = frame(0x80, 3);
    EXPECT_EQ(mw_motion_gate_admit(&g, &f), MW_MOTION_SHOW);
    f = frame(0x00, 4);
    EXPECT_EQ(mw_motion_gate_admit(&g, &f), MW_MOTION_SHOW);
    // Equal to the newest tile sequence: decode only; one greater: shown.
    mw_motion_gate_note_tile_seq(&g, 10);
    f = frame(0x00, 10);
    EXPECT_EQ(mw_motion_gate_admit(&g, &f), MW_MOTION_DECODE);
    f = frame(0x00, 11);
    EXPECT_EQ(mw_motion_gate_admit(&g, &f), MW_MOTION_SHOW);
    // Sequences 1, 2, 3, 4, 10 and 11 were offered; 1 and 2 were dropped, and 10 was decoded only.
    EXPECT_EQ(g.offered, 6u);
    EXPECT_EQ(g.dropped, 2u);
    EXPECT_EQ(g.decode_only, 1u);
    // A decode failure makes the next frames wait for a key frame again.
    mw_motion_gate_decode_failed(&g);
    EXPECT_EQ(g.decode_failures, 1u);
    f = frame(0x00, 12);
    EXPECT_EQ(mw_motion_gate_admit(&g, &f), MW_MOTION_DROP);
    f = frame(0x80, 13);
    EXPECT_EQ(mw_motion_gate_admit(&g, &f), MW_MOTION_SHOW);
    // A refused 0x28 leaves parameters not accepted: every frame is dropped.
    mw_motion_gate_set_params(&g, 0);
    // Even a key frame does not get past missing parameters.
    f = frame(0x80, 14);
    EXPECT_EQ(mw_motion_gate_admit(&g, &f), MW_MOTION_DROP);
}

TEST(MotionGate, SequencesAcrossTheWrap) {
    // Newer is judged by distance around the 32-bit wrap: 2 is four steps after 4294967294, though
    // it is numerically smaller.
    EXPECT_TRUE(mw_seq_newer(2, 4294967294u));
    EXPECT_FALSE(mw_seq_newer(4294967294u, 2));
    mw_motion_gate g;
    mw_motion_gate_init(&g);
    // A fresh gate takes even sequence 0 as newer, so 0 cannot double as a mark for no sequence
    // yet.
    EXPECT_EQ(mw_motion_seq_is_newer(&g, 0), 1); // nothing known
    EXPECT_EQ(mw_motion_seq_is_newer(nullptr, 5), 0);
    mw_motion_gate_note_tile_seq(&g, 4294967294u);
    EXPECT_EQ(mw_motion_seq_is_newer(&g, 2), 1);
    mw_motion_seq_note(&g, 2);
    EXPECT_EQ(g.handed_over, 1u);
    EXPECT_EQ(g.newest_seq, 2u);
    mw_motion_gate_note_tile_seq(&g, 4294967295u); // older than 2 across the wrap
    EXPECT_EQ(g.newest_seq, 2u);
}

TEST(DecoderStub, LogsOnceAndRefuses) {
    mw_dec *dec = mw_dec_create(nullptr, nullptr);
    ASSERT_NE(dec, nullptr);
    const uint8_t p[] = {1, 1};
    mwtest::StderrCapture err;
    // Both calls are refused, yet the captured text below holds the message once.
    EXPECT_EQ(mw_dec_take_params(dec, p, 2), -1);
    EXPECT_EQ(mw_dec_take_frame(dec, p, 2), -1);
    EXPECT_EQ(err.finish(),
              "[dec] no software decoder in this build: video packets need VideoToolbox\n");
    mw_vtd_stats st;
    // Filled with 0xff so that the zeros below must come from the stub.
    std::memset(&st, 0xff, sizeof st);
    mw_dec_take_stats(dec, &st);
    EXPECT_EQ(st.decoded, 0u);
    EXPECT_EQ(st.latency_max, 0);
    mw_dec_reset(dec);
    mw_dec_free(dec);
}

} // namespace
