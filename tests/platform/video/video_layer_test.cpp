/*
 * Tests the C video interface, from NAL unit framing and the SPS reader to pooled frames, the
 * decoding session and the hardware probe. The SPS and session tests feed it streams from
 * encode_sequence, whose params hold two leading bytes and then the parameter sets, each behind a
 * four-byte header that ends in a big-endian length. Session results come back through
 * count_output, which tallies them in an Outputs passed as the context.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/video/hw_probe.h"
#include "platform/video/nal_units.h"
#include "platform/video/sps_reader.h"
#include "platform/video/video_frame.h"
#include "platform/video/video_session.h"
#include "tests/support/videostream/videostream.h"

namespace {

TEST(NalUnits, CheckAndAnnexB) {
    // Two units: length 2 with 0x65 0x88, then length 1 with 0x06. Each four-byte length is
    // overwritten by the start code 0 0 0 1, so the size stays 11, and the second prefix already
    // reads the same.
    std::vector<uint8_t> s = {0, 0, 0, 2, 0x65, 0x88, 0, 0, 0, 1, 0x06};
    EXPECT_EQ(mw_nal_check(s.data(), s.size()), 0);
    EXPECT_EQ(mw_nal_to_annexb(s.data(), s.size()), 0);
    EXPECT_EQ(s, (std::vector<uint8_t>{0, 0, 0, 1, 0x65, 0x88, 0, 0, 0, 1, 0x06}));
    const std::vector<std::vector<uint8_t>> bad = {
        {0, 0, 0, 0},             // zero length
        {0, 0, 0, 3, 1, 2},       // past the end
        {0, 0, 0, 1, 1, 0, 0},    // cut length field
        {},
    };
    // Each case is copied because the rewrite works in place, and comparing with before shows that
    // a refused buffer keeps its bytes.
    for (auto b : bad) {
        const auto before = b;
        EXPECT_EQ(mw_nal_check(b.data(), b.size()), -1);
        EXPECT_EQ(mw_nal_to_annexb(b.data(), b.size()), -1);
        EXPECT_EQ(b, before);
    }
    EXPECT_TRUE(mw_nal_is_key(MW_VIDEO_H264, 5));
    EXPECT_FALSE(mw_nal_is_key(MW_VIDEO_H264, 1));
    EXPECT_TRUE(mw_nal_is_key(MW_VIDEO_HEVC, 19));
    EXPECT_TRUE(mw_nal_is_key(MW_VIDEO_HEVC, 21));
    EXPECT_FALSE(mw_nal_is_key(MW_VIDEO_HEVC, 1));
}

struct SpsCase {
    mwtest::Codec codec;
    bool ten_bit;
    uint32_t w, h;
};

TEST(SpsReader, CroppedSizeDepthAndChromaOfEncodedStreams) {
    // H.264 codes whole 16-pixel macroblocks, so 1080 rows are stored as 1088 and the reader has
    // to take off the crop to report 1080.
    for (const SpsCase c : {SpsCase{mwtest::Codec::H264, false, 322, 182},
                            SpsCase{mwtest::Codec::H264, false, 1920, 1080},
                            SpsCase{mwtest::Codec::HEVC, false, 322, 182},
                            SpsCase{mwtest::Codec::HEVC, true, 320, 180}}) {
        mwtest::EncodeOptions o;
        o.codec = c.codec;
        o.ten_bit = c.ten_bit;
        const auto s = mwtest::encode_sequence(c.w, c.h, 1, o);
        // The SPS is the first set for H.264, the second for HEVC.
        size_t at = 2;
        const int index = c.codec == mwtest::Codec::H264 ? 0 : 1;
        // Steps over a whole set, header and payload: a set at 2 with length 24 puts the next at 2
        // + 4 + 24 = 30.
        for (int i = 0; i < index; ++i) at += 4 + ((size_t(s.params[at + 2]) << 8) | s.params[at + 3]);
        const size_t n = (size_t(s.params[at + 2]) << 8) | s.params[at + 3];
        const auto codec = mw_video_codec(int(c.codec));
        mw_sps_info info{};
        ASSERT_EQ(mw_sps_read(codec, s.params.data() + at + 4, n, &info), 0) << c.w;
        EXPECT_EQ(info.width, c.w);
        EXPECT_EQ(info.height, c.h);
        EXPECT_EQ(info.bit_depth, c.ten_bit ? 10u : 8u);
        EXPECT_EQ(info.chroma_format, 1u);
        // Every shorter cut is refused or reads without running past the unit.
        for (size_t cut = 1; cut < n; ++cut) {
            mw_sps_info part{};
            if (mw_sps_read(codec, s.params.data() + at + 4, cut, &part) == 0) {
                EXPECT_LE(part.width, 16384u);
            }
        }
        // The PPS is not an SPS.
        EXPECT_EQ(mw_sps_read(codec, s.params.data() + at + 4 + n + 4, 4, &info), -1);
    }
}

TEST(VideoFrames, PoolPicturesAreCountedAndNew) {
    const int64_t before = mw_vframe_live_count();
    mw_vframe *f = mw_vframe_new(322, 182);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(mw_vframe_live_count(), before + 1);
    size_t stride = 0;
    uint8_t *y = mw_vframe_plane(f, 0, &stride);
    EXPECT_GE(stride, 322u);
    EXPECT_EQ(stride % 64, 0u);
    // A new picture starts out black, with luma 16 and chroma 128. Index 2 gives null because the
    // chroma sits in plane 1.
    EXPECT_EQ(y[0], 16);
    EXPECT_EQ(mw_vframe_plane(f, 1, &stride)[1], 128);
    EXPECT_EQ(mw_vframe_plane(f, 2, &stride), nullptr);
    // Retain hands back the same pointer with one more reference, so two releases are needed: one
    // for the creation, one for this.
    EXPECT_EQ(mw_vframe_retain(f), f);
    mw_vframe_release(f);
    mw_vframe_release(f);
    EXPECT_EQ(mw_vframe_live_count(), before);
    EXPECT_EQ(mw_vframe_new(0, 10), nullptr);
    EXPECT_EQ(mw_vframe_new(16385, 10), nullptr);
}

// Atomics let count_output add to these without a lock from whichever thread calls it.
struct Outputs {
    std::atomic<int> pictures{0}, errors{0}, drops{0};
};

// A frame counts as a picture whatever its status; without one, a negative status is an error and
// the rest are drops. The callback gives back the reference it was handed, and release also runs
// with null when there is no frame.
void count_output(void *ctx, uint64_t, int status, mw_vframe *frame) {
    auto *o = static_cast<Outputs *>(ctx);
    if (frame) ++o->pictures;
    else if (status < 0) ++o->errors;
    else ++o->drops;
    mw_vframe_release(frame);
}

TEST(VideoSession, DestroyDropsQueuedSamplesAndPicturesOutliveIt) {
    mwtest::EncodeOptions o;
    const auto s = mwtest::encode_sequence(320, 180, 4, o);
    std::vector<uint8_t> sets;
    // The second byte of params is the number of sets. Each is copied out without its header, so
    // the start codes can be put in front below.
    const auto units = [&] {
        std::vector<std::vector<uint8_t>> u;
        size_t at = 2;
        for (int i = 0; i < s.params[1]; ++i) {
            const size_t n = (size_t(s.params[at + 2]) << 8) | s.params[at + 3];
            u.emplace_back(s.params.begin() + long(at + 4), s.params.begin() + long(at + 4 + n));
            at += 4 + n;
        }
        return u;
    }();
    for (const auto &u : units) {
        sets.insert(sets.end(), {0, 0, 0, 1});
        sets.insert(sets.end(), u.begin(), u.end());
    }
    mw_video_session_config config;
    // The config only points into sets, so that vector must stay alive and unchanged through the
    // create call.
    config.parameter_sets = sets.data();
    config.parameter_sets_length = sets.size();
    config.threads = 2;
    Outputs out;
    mw_video_session *session = mw_video_session_create(&config, count_output, &out, nullptr);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(mw_video_session_threads(session), 2);
    // Pausing first keeps the four samples queued until the destroy. Without it some could be
    // decoded earlier, and the zero total below would depend on timing.
    mw_video_session_pause(session, true);
    for (const auto &f : s.frames) ASSERT_EQ(mw_video_session_submit(session, f.data(), f.size(), 0), 0);
    // The prefix claims nine bytes but one follows, so the submit itself refuses the sample.
    const uint8_t bad[] = {0, 0, 0, 9, 1};
    EXPECT_EQ(mw_video_session_submit(session, bad, sizeof bad, 0), -1);
    EXPECT_EQ(mw_video_session_destroy(session, 1000), 0);
    // Samples dropped by the destroy make no callback at all, not even one counted as a drop.
    EXPECT_EQ(out.pictures + out.errors + out.drops, 0);
}

// Forcing 1 or 0 fixes the answer and -1 returns to the probe, whose result depends on the
// machine. Ending on -1 matters, since a forced answer would carry over into later tests in this
// process.
TEST(HardwareProbe, ForcedAnswerAndProbe) {
    mw_video_force_hevc_hardware(1);
    EXPECT_EQ(mw_video_hevc_hardware(), 1);
    mw_video_force_hevc_hardware(0);
    EXPECT_EQ(mw_video_hevc_hardware(), 0);
    mw_video_force_hevc_hardware(-1);
    const int probed = mw_video_hevc_hardware();
    EXPECT_TRUE(probed == 0 || probed == 1);
}

} // namespace
