// The decoder's answers to broken and unexpected input: what each call returns, whether a
// picture comes out, what is counted and logged, and that the next key frame shows again.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/video/video_session.h"
#include "receiver/intake/video_decoder.h"
#include "tests/receiver/intake/video/decoder_harness.h"
#include "tests/support/scoped_env.h"
#include "tests/support/videostream/videostream.h"

extern "C" {
#include <libavutil/error.h>
}

namespace {

using mwtest::Codec;
using mwtest::CollectingDecoder;

// Encoded once, on the first call, and shared by the tests as const; a test that wants a damaged
// sample or parameter set changes a copy.
const mwtest::Stream &h264_stream() {
    static const mwtest::Stream s = [] {
        mwtest::EncodeOptions o;
        o.keyint = 4; // key frames at 0, 4, 8
        return mwtest::encode_sequence(320, 180, 12, o);
    }();
    return s;
}

// Eight frames with key frames at 0 and 4, so frames 1 to 3 depend on a key frame that a test can
// leave out.
const mwtest::Stream &hevc_stream() {
    static const mwtest::Stream s = [] {
        mwtest::EncodeOptions o;
        o.codec = Codec::HEVC;
        o.keyint = 4;
        return mwtest::encode_sequence(320, 180, 8, o);
    }();
    return s;
}

// Built from FFmpeg's own constant rather than a typed number. It is compared with the whole log,
// so a second line would fail too.
std::string invalid_line() {
    return "[vt] DecodeFrame failed: " + std::to_string(AVERROR_INVALIDDATA) + "\n";
}

// Big-endian, the form of the length in front of each NAL unit: 300 becomes 00 00 01 2C.
std::vector<uint8_t> be(uint32_t n) {
    return {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
}

// One row of the fault table. The result and the picture are separate because a sample can be
// accepted with 0 and still fail later, in the decoding itself.
struct FaultCase {
    const char *name;
    // Makes the bad sample from the stream; frames 0..3 are decoded first unless fresh.
    std::vector<uint8_t> (*make)(const mwtest::Stream &s);
    bool fresh;         // sent as the first sample after the parameter sets
    int result;         // mw_vtd_decode's answer
    bool picture;       // whether it shows a picture
    uint32_t errors;    // errors counted for the bad sample
    const char *line;   // "invalid": the DecodeFrame line; "decode": a decode error line; "" none
};

// Three bytes go from the end while the length prefixes stay, so the last NAL unit claims three
// bytes more than are left.
std::vector<uint8_t> cut_nal(const mwtest::Stream &s) {
    auto f = s.frames[4];
    f.resize(f.size() - 3);
    return f;
}
// The whole key frame is followed by four zero bytes, which read as one more NAL unit of length 0.
// The good data before it does not save the sample.
std::vector<uint8_t> zero_length(const mwtest::Stream &s) {
    auto f = s.frames[4];
    auto z = be(0);
    f.insert(f.end(), z.begin(), z.end());
    return f;
}
// The first length is replaced by the size of the whole sample, prefix included. For 1000 bytes it
// claims 1000 where only 996 follow.
std::vector<uint8_t> past_end(const mwtest::Stream &s) {
    auto f = s.frames[4];
    const auto n = be(uint32_t(f.size()));
    std::copy(n.begin(), n.end(), f.begin());
    return f;
}
std::vector<uint8_t> sei_only(const mwtest::Stream &) {
    // An SEI with one user-data-unregistered payload of 16 bytes of UUID and one byte.
    std::vector<uint8_t> sei = {0x06, 0x05, 0x11};
    // The 17 bytes run from 0x40 to 0x50, matching the size byte 0x11. None is zero, so the
    // payload needs no emulation prevention bytes.
    for (int i = 0; i < 17; ++i) sei.push_back(uint8_t(0x40 + i));
    // The closing byte holds the stop bit and the zero bits that fill up the byte.
    sei.push_back(0x80);
    return mwtest::length_prefixed({sei});
}
// Frame 1 refers back to frame 0, which is not sent in the fresh case.
std::vector<uint8_t> p_before_key(const mwtest::Stream &s) {
    return s.frames[1];
}
std::vector<uint8_t> changed_sps(const mwtest::Stream &s) {
    // The session's own SPS with a different level byte, carried in band before the slice.
    std::vector<uint8_t> sps(s.params.begin() + 6, s.params.begin() + 6 + s.params[5]);
    // Byte 0 is the NAL header, 1 the profile, 2 the constraint flags and 3 the level. Flipping
    // the lowest bit gives a set that differs from the session's in the level alone, while the
    // slices of frame 4 follow unchanged.
    sps[3] ^= 0x01;
    auto f = mwtest::length_prefixed({sps});
    f.insert(f.end(), s.frames[4].begin(), s.frames[4].end());
    return f;
}
// Alters up to 24 bytes from a third of the way in; for 900 bytes these are 300 to 323. The sample
// keeps its size and is still accepted, so the damage only comes to light as a decode error.
std::vector<uint8_t> flipped_slice(const mwtest::Stream &s) {
    auto f = s.frames[4];
    for (size_t i = f.size() / 3; i < f.size() / 3 + 24 && i < f.size(); ++i) f[i] ^= 0xa5;
    return f;
}

class DecoderFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DecoderFaults, RefusesOrReportsThenTheNextKeyFrameShows) {
    const FaultCase c = GetParam();
    const auto &s = h264_stream();
    CollectingDecoder dec;
    ASSERT_EQ(mw_vtd_session_create(dec.ctx, s.params.data(), s.params.size()), 0);
    size_t shown = 0;
    // Frames 0 to 3 are one whole key frame interval, so the bad sample arrives just where key
    // frame 4 is due.
    if (!c.fresh) {
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(mw_vtd_decode(dec.ctx, s.frames[size_t(i)].data(), s.frames[size_t(i)].size()), 0);
        // Decoding goes on after mw_vtd_decode returns, so the picture count is settled only after
        // this wait.
        ASSERT_EQ(mw_vtd_wait_frames(dec.ctx), 0);
        shown = dec.count();
        ASSERT_EQ(shown, 4u);
    }
    // Reads off the counters, so that the next read holds what the bad sample added.
    dec.stats();
    const auto bad = c.make(s);
    // Capture starts after the session line has been logged and ends before the key frame is sent.
    // The log therefore belongs to the bad sample alone, and the wait lets late decode errors get
    // into it.
    mwtest::StderrCapture err;
    EXPECT_EQ(mw_vtd_decode(dec.ctx, bad.data(), bad.size()), c.result);
    ASSERT_EQ(mw_vtd_wait_frames(dec.ctx), 0);
    const std::string log = err.finish();
    EXPECT_EQ(dec.count(), shown + (c.picture ? 1 : 0));
    const auto st = dec.stats();
    EXPECT_EQ(st.errors, c.errors);
    // As a std::string the comparisons below look at the text; on the char pointers they would
    // compare addresses.
    const std::string line = c.line;
    if (line == "invalid")
        EXPECT_EQ(log, invalid_line());
    else if (line == "decode")
        EXPECT_NE(log.find("[vt] decode error "), std::string::npos) << log;
    else
        EXPECT_EQ(log, "");
    // The key frame at 8 shows, whatever came before it.
    shown = dec.count();
    // Frames 5 to 7 are skipped, so frame 8 has to show without help from anything sent after the
    // fault.
    ASSERT_EQ(mw_vtd_decode(dec.ctx, s.frames[8].data(), s.frames[8].size()), 0);
    ASSERT_EQ(mw_vtd_wait_frames(dec.ctx), 0);
    EXPECT_EQ(dec.count(), shown + 1);
}

// The rows with -1 are refused by the call itself and log the DecodeFrame line. Those with 0 are
// accepted but yield no picture; among them sei_only counts an error without logging anything.
INSTANTIATE_TEST_SUITE_P(
    Table, DecoderFaults,
    ::testing::Values(FaultCase{"cut_nal", cut_nal, false, -1, false, 1, "invalid"},
                      FaultCase{"zero_length", zero_length, false, -1, false, 1, "invalid"},
                      FaultCase{"length_past_end", past_end, false, -1, false, 1, "invalid"},
                      FaultCase{"changed_in_band_sps", changed_sps, false, -1, false, 1, "invalid"},
                      FaultCase{"sei_only", sei_only, false, 0, false, 1, ""},
                      FaultCase{"p_frame_before_key", p_before_key, true, 0, false, 1, "decode"},
                      FaultCase{"flipped_slice_bytes", flipped_slice, false, 0, false, 1, "decode"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DecoderSession, SameParameterSetsTwiceMakeOneSession) {
    const auto &s = h264_stream();
    CollectingDecoder dec;
    mwtest::StderrCapture err;
    ASSERT_EQ(mw_vtd_session_create(dec.ctx, s.params.data(), s.params.size()), 0);
    // The same pointer after the second call, together with a single session line in the log,
    // shows that the session was kept and not rebuilt.
    mw_video_session *first = mw_vtd_session(dec.ctx);
    ASSERT_EQ(mw_vtd_session_create(dec.ctx, s.params.data(), s.params.size()), 0);
    EXPECT_EQ(mw_vtd_session(dec.ctx), first);
    EXPECT_EQ(err.finish(), "[vt] session 320x180 H.264, hardware=no\n");
}

TEST(DecoderSession, NewResolutionReplacesTheSessionAfterItsFrames) {
    const auto &s = h264_stream();
    mwtest::EncodeOptions o;
    const auto big = mwtest::encode_sequence(640, 360, 2, o);
    CollectingDecoder dec;
    mwtest::StderrCapture err;
    ASSERT_EQ(mw_vtd_session_create(dec.ctx, s.params.data(), s.params.size()), 0);
    ASSERT_EQ(mw_vtd_decode(dec.ctx, s.frames[0].data(), s.frames[0].size()), 0);
    ASSERT_EQ(mw_vtd_decode(dec.ctx, s.frames[1].data(), s.frames[1].size()), 0);
    // There is no wait before this call on purpose: replacing the session must itself deliver the
    // two frames still under way, which the count right after it checks.
    ASSERT_EQ(mw_vtd_session_create(dec.ctx, big.params.data(), big.params.size()), 0);
    EXPECT_EQ(dec.count(), 2u); // delivered before the old session went
    ASSERT_EQ(mw_vtd_decode(dec.ctx, big.frames[0].data(), big.frames[0].size()), 0);
    ASSERT_EQ(mw_vtd_wait_frames(dec.ctx), 0);
    // Fatal, because the next line indexes the third picture.
    ASSERT_EQ(dec.count(), 3u);
    EXPECT_EQ(mw_vframe_width(dec.pictures[2]), 640u);
    EXPECT_EQ(err.finish(), "[vt] session 320x180 H.264, hardware=no\n"
                            "[vt] session 640x360 H.264, hardware=no\n");
}

TEST(DecoderSession, UnsupportedParameterSetsKeepAWorkingSession) {
    const auto &s = h264_stream();
    // The first two bytes of the payload are the codec and the number of sets. Codec 1 is refused
    // for a count of 0 and of 9, and codec 3 with a count of 1.
    for (auto [codec, count] : {std::pair<uint8_t, uint8_t>{1, 0}, {1, 9}, {3, 1}}) {
        CollectingDecoder dec;
        ASSERT_EQ(mw_vtd_session_create(dec.ctx, s.params.data(), s.params.size()), 0);
        auto bad = s.params;
        bad[0] = codec;
        bad[1] = count;
        mwtest::StderrCapture err;
        EXPECT_EQ(mw_vtd_session_create(dec.ctx, bad.data(), bad.size()), -1);
        EXPECT_EQ(err.finish(), "[vt] unsupported parameter sets (codec " +
                                    std::to_string(codec) + ", count " + std::to_string(count) +
                                    ")\n");
        // No new session is created here, so the picture has to come from the one made before the
        // refusal.
        ASSERT_EQ(mw_vtd_decode(dec.ctx, s.frames[0].data(), s.frames[0].size()), 0);
        ASSERT_EQ(mw_vtd_wait_frames(dec.ctx), 0);
        EXPECT_EQ(dec.count(), 1u);
    }
}

TEST(DecoderSession, MissingOrCutSetIsRefusedSilentlyAndKeepsTheSession) {
    const auto &s = h264_stream();
    auto zero = s.params;
    // Bytes 2 to 5 hold the length of the first set, so it now reads as empty.
    zero[2] = zero[3] = zero[4] = zero[5] = 0;
    auto past = s.params;
    // Without its last two bytes, the final set is shorter than its length says.
    past.resize(past.size() - 2);
    for (const auto *bad : {&zero, &past}) {
        CollectingDecoder dec;
        ASSERT_EQ(mw_vtd_session_create(dec.ctx, s.params.data(), s.params.size()), 0);
        mwtest::StderrCapture err;
        EXPECT_EQ(mw_vtd_session_create(dec.ctx, bad->data(), bad->size()), -1);
        // Unlike an unsupported codec or count, these payloads are refused without a log line.
        EXPECT_EQ(err.finish(), "");
        ASSERT_EQ(mw_vtd_decode(dec.ctx, s.frames[0].data(), s.frames[0].size()), 0);
        ASSERT_EQ(mw_vtd_wait_frames(dec.ctx), 0);
        EXPECT_EQ(dec.count(), 1u);
    }
}

TEST(DecoderSession, UnreadableOrOversizedSpsFailsTheSession) {
    const auto &s = h264_stream();
    auto cut = s.params;
    // Keep the SPS only three bytes long: profile, flags and level, nothing more to read.
    std::vector<uint8_t> sps(s.params.begin() + 6, s.params.begin() + 9);
    // The PPS starts after the 6 bytes before the SPS, the SPS itself and the PPS's own 4-byte
    // length: with a 20-byte SPS, at 30. Only the low length byte is read, so this holds for an
    // SPS under 256 bytes.
    std::vector<uint8_t> pps(s.params.begin() + 6 + s.params[5] + 4, s.params.end());
    cut = mwtest::params_payload(Codec::H264, {sps, pps});
    mwtest::EncodeOptions o;
    CollectingDecoder dec;
    ASSERT_EQ(mw_vtd_session_create(dec.ctx, s.params.data(), s.params.size()), 0);
    mwtest::StderrCapture err;
    EXPECT_EQ(mw_vtd_session_create(dec.ctx, cut.data(), cut.size()), -1);
    EXPECT_EQ(err.finish(), "[vt] format description failed: " +
                                std::to_string(AVERROR_INVALIDDATA) + "\n");
    // Here the earlier session does not survive, unlike after the refusals in the two tests above:
    // the good key frame is turned away.
    EXPECT_EQ(mw_vtd_decode(dec.ctx, s.frames[0].data(), s.frames[0].size()), -1);
}

TEST(DecoderSession, FrameBeforeParameterSetsIsRefusedSilently) {
    const auto &s = h264_stream();
    CollectingDecoder dec;
    mwtest::StderrCapture err;
    EXPECT_EQ(mw_vtd_decode(dec.ctx, s.frames[0].data(), s.frames[0].size()), -1);
    EXPECT_EQ(err.finish(), "");
    // Without a session the frame is not counted as an error, whereas a malformed sample sent to a
    // live session is.
    EXPECT_EQ(dec.stats().errors, 0u);
}

TEST(DecoderSession, APausedWorkerHoldsTheThirdSampleAndAStallRefusesIt) {
    const auto &s = h264_stream();
    CollectingDecoder dec;
    // The bound must be longer than the 100 ms pause below, or the third sample would be refused
    // before the worker resumes.
    dec.ctx->stall_ms = MW_VTD_STALL_MS;
    ASSERT_EQ(mw_vtd_session_create(dec.ctx, s.params.data(), s.params.size()), 0);
    // With the worker paused nothing leaves the queue, so the next two samples fill it and the
    // third has to wait.
    mw_video_session_pause(mw_vtd_session(dec.ctx), true);
    ASSERT_EQ(mw_vtd_decode(dec.ctx, s.frames[0].data(), s.frames[0].size()), 0);
    ASSERT_EQ(mw_vtd_decode(dec.ctx, s.frames[1].data(), s.frames[1].size()), 0);
    // Resumed from another thread while the third sample waits for a slot.
    std::thread resume([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        mw_video_session_pause(mw_vtd_session(dec.ctx), false);
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(mw_vtd_decode(dec.ctx, s.frames[2].data(), s.frames[2].size()), 0);
    // The other thread's sleep may begin before t0 is taken, so the bound is 50 ms and not the
    // full 100.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
    // Joined before the session is paused again, so the late resume cannot undo that pause.
    resume.join();
    ASSERT_EQ(mw_vtd_wait_frames(dec.ctx), 0);
    EXPECT_EQ(dec.count(), 3u);

    // Paused for good: the third sample is refused after the stall bound.
    mw_video_session_pause(mw_vtd_session(dec.ctx), true);
    ASSERT_EQ(mw_vtd_decode(dec.ctx, s.frames[3].data(), s.frames[3].size()), 0);
    ASSERT_EQ(mw_vtd_decode(dec.ctx, s.frames[4].data(), s.frames[4].size()), 0);
    dec.stats();
    mwtest::StderrCapture err;
    EXPECT_EQ(mw_vtd_decode(dec.ctx, s.frames[5].data(), s.frames[5].size()), -1);
    EXPECT_EQ(mw_vtd_wait_frames(dec.ctx), -1);
    // Both the refused decode and the wait run into the stall and log it, yet only one error is
    // counted.
    EXPECT_EQ(err.finish(), "[vt] decoder stalled\n[vt] decoder stalled\n");
    EXPECT_EQ(dec.stats().errors, 1u);
    // A reset with a paused worker ends within its bounds and leaves no session.
    mw_vtd_reset(dec.ctx);
    EXPECT_EQ(mw_vtd_session(dec.ctx), nullptr);
}

TEST(DecoderSession, HevcStreamAfterErrorWaitsForItsKeyFrame) {
    const auto &s = hevc_stream();
    CollectingDecoder dec;
    ASSERT_EQ(mw_vtd_session_create(dec.ctx, s.params.data(), s.params.size()), 0);
    mwtest::StderrCapture err;
    // Frames 1 and 2 come without key frame 0. Each is accepted with 0, shows nothing and counts
    // one error, which makes the 2 expected below.
    for (int i : {1, 2, 4, 5})
        ASSERT_EQ(mw_vtd_decode(dec.ctx, s.frames[size_t(i)].data(), s.frames[size_t(i)].size()), 0);
    ASSERT_EQ(mw_vtd_wait_frames(dec.ctx), 0);
    // Ends the capture; the text is dropped because this test checks only pictures and counts.
    err.finish();
    EXPECT_EQ(dec.count(), 2u); // 4 (a key frame) and 5
    EXPECT_EQ(dec.stats().errors, 2u);
}

} // namespace
