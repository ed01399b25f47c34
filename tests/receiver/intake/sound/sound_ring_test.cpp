/*
 * Exercises the receiver's buffered sound: the byte ring that holds it, the steering that decides
 * how many frames a callback takes, the stretch that fits those frames to the callback's size, the
 * silence check and the buffer time setting. Ring and stretch tests fill frames of 4 bytes with
 * consecutive numbers, so a value read back tells which frame survived. The steering tests keep
 * one mw_audio_steer across calls, so the order and number of those calls are part of what is
 * tested.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "receiver/intake/sound_ring.h"
#include "tests/support/scoped_env.h"

namespace {

// Each frame is one 32-bit number in the machine's own byte order. frame_at reads it back the same
// way, so the checks do not depend on endianness.
std::vector<uint8_t> frames_of(int count, int first_value) {
    std::vector<uint8_t> b(size_t(count) * 4);
    for (int i = 0; i < count; ++i) {
        const uint32_t v = uint32_t(first_value + i);
        std::memcpy(b.data() + size_t(i) * 4, &v, 4);
    }
    return b;
}

uint32_t frame_at(const std::vector<uint8_t> &b, int i) {
    uint32_t v;
    std::memcpy(&v, b.data() + size_t(i) * 4, 4);
    return v;
}

TEST(SoundRing, RefusalsAndWrapping) {
    std::vector<uint8_t> store(64);
    mw_audio_ring r;
    mw_audio_ring_init(&r, store.data(), 64);
    const auto six = frames_of(2, 0);
    // Each refusal breaks one rule: 6 bytes is not a whole number of 4-byte frames, 0 bytes is no
    // write, and a limit of 66 is not a whole number of frames either.
    EXPECT_EQ(mw_audio_ring_write(&r, six.data(), 6, 64), -1);
    EXPECT_EQ(mw_audio_ring_write(&r, six.data(), 0, 64), -1);
    EXPECT_EQ(mw_audio_ring_write(&r, six.data(), 8, 66), -1);
    EXPECT_EQ(mw_audio_ring_write(&r, six.data(), 8, 68), -1); // above the capacity
    EXPECT_EQ(mw_audio_ring_write(nullptr, six.data(), 8, 64), -1);
    // Wrap: 12 frames in, 10 out, 12 more in (6 before the end, 6 after).
    const auto a = frames_of(12, 100), b = frames_of(12, 200);
    EXPECT_EQ(mw_audio_ring_write(&r, a.data(), 48, 64), 48);
    std::vector<uint8_t> out(64);
    EXPECT_EQ(mw_audio_ring_read(&r, out.data(), 40), 40);
    EXPECT_EQ(mw_audio_ring_write(&r, b.data(), 48, 64), 48);
    // 48 written, 40 read and 48 more written leave 48 - 40 + 48 = 56 bytes. The read below asks
    // for 64 and gets only these 14 frames: 110 and 111 left from the first write, then 200 to
    // 211.
    EXPECT_EQ(r.fill, 56);
    EXPECT_EQ(mw_audio_ring_read(&r, out.data(), 64), 56);
    EXPECT_EQ(frame_at(out, 0), 110u);
    EXPECT_EQ(frame_at(out, 2), 200u);
    EXPECT_EQ(frame_at(out, 13), 211u);
    EXPECT_EQ(mw_audio_ring_read(&r, out.data(), 0), 0);
}

TEST(SoundRing, NeverMoreThan150ms) {
    std::vector<uint8_t> store(MW_AUDIO_RING_BYTES);
    mw_audio_ring r;
    mw_audio_ring_init(&r, store.data(), MW_AUDIO_RING_BYTES);
    // One 200 ms packet keeps its last 150 ms.
    const auto big = frames_of(9600, 0);
    // The return value counts the bytes kept, not those offered: 9600 frames are 38400 bytes, and
    // the limit of 28800 holds 7200 frames. The first one left is therefore 9600 - 7200 = 2400.
    EXPECT_EQ(mw_audio_ring_write(&r, big.data(), int(big.size()), 28800), 28800);
    std::vector<uint8_t> out(28800);
    ASSERT_EQ(mw_audio_ring_read(&r, out.data(), 28800), 28800);
    EXPECT_EQ(frame_at(out, 0), 2400u);
    // 140 ms buffered, then 20 ms: the oldest 10 ms go.
    const auto a = frames_of(6720, 0), b = frames_of(960, 10000);
    mw_audio_ring_write(&r, a.data(), int(a.size()), 28800);
    mw_audio_ring_write(&r, b.data(), int(b.size()), 28800);
    // 26880 + 3840 bytes is 1920 over the limit, so 480 old frames make room. Frame 480 is then
    // the oldest, and the last of the 7200 is 10000 + 959.
    EXPECT_EQ(r.fill, 28800);
    ASSERT_EQ(mw_audio_ring_read(&r, out.data(), 28800), 28800);
    EXPECT_EQ(frame_at(out, 0), 480u);
    EXPECT_EQ(frame_at(out, 7199), 10959u);
}

TEST(SoundSteer, PrimesThenPlays) {
    mw_audio_steer s;
    mw_audio_buffer_init(&s, 48000, 40, 10);
    // 40 ms and 10 ms at 48000 frames a second are 1920 and 480 frames.
    EXPECT_EQ(s.target, 1920);
    EXPECT_EQ(s.tolerance, 480);
    EXPECT_EQ(s.divisor, 200);
    // Playing starts only when the request can be served with the whole target still left over.
    // 2943 frames are one short of 1920 + 1024, so nothing is taken and a wait is counted.
    EXPECT_EQ(mw_audio_fill_steer(&s, 1920 + 1023, 1024), 0);
    EXPECT_EQ(s.waits, 1);
    EXPECT_EQ(mw_audio_fill_steer(&s, 1920 + 1024, 1024), 1024);
    EXPECT_EQ(s.primed, 1);
    // An underrun plays what is there and primes again.
    EXPECT_EQ(mw_audio_fill_steer(&s, 600, 1024), 600);
    EXPECT_EQ(s.underruns, 1);
    EXPECT_EQ(s.primed, 0);
    EXPECT_EQ(mw_audio_fill_steer(&s, 0, 0), 0);
}

TEST(SoundSteer, ARunningFullRingIsTakenFasterUntilTheAverageIsBack) {
    mw_audio_steer s;
    mw_audio_buffer_init(&s, 48000, 40, 10);
    // The first call has exactly enough to prime, so the loop below starts from a running state
    // and not from waiting.
    ASSERT_EQ(mw_audio_fill_steer(&s, 1920 + 1024, 1024), 1024);
    // The surplus stays at target + 1000 for a while: once the average passes target + 480
    // every callback takes 1029.
    int fast = 0, calls = 0;
    while (calls < 60) {
        ++calls;
        // The fill is given as it stands before the take: 1024 for this callback plus the 2920
        // that remain, 1000 over the target.
        const int take = mw_audio_fill_steer(&s, 1024 + 1920 + 1000, 1024);
        if (take == 1029) ++fast;
        else EXPECT_EQ(fast, 0) << "back to 1024 while the average is high";
    }
    EXPECT_GT(fast, 5);
    EXPECT_EQ(s.state, 1);
    // Each fast call takes 1029 - 1024 = 5 frames more than asked for.
    EXPECT_EQ(s.frames_added, 5 * fast);
    // Once the average is at or below the target it is steady again.
    int takes_at_target = 0;
    // 1800 left over is under the target of 1920 but within the tolerance of 480, so the average
    // settles without tipping the state over to -1.
    for (int i = 0; i < 200; ++i) takes_at_target = mw_audio_fill_steer(&s, 1024 + 1800, 1024);
    EXPECT_EQ(takes_at_target, 1024);
    EXPECT_EQ(s.state, 0);
    // A ring running dry takes 1019 until the average climbs back.
    for (int i = 0; i < 60; ++i) mw_audio_fill_steer(&s, 1024 + 1000, 1024);
    // 1000 left over is 920 under the target, well past the tolerance. Here it takes 5 frames
    // fewer than asked for.
    EXPECT_EQ(s.state, -1);
    EXPECT_EQ(mw_audio_fill_steer(&s, 1024 + 1000, 1024), 1019);
}

TEST(SoundStretch, DropsAndRepeatsFramesEvenly) {
    const auto src = frames_of(1029, 0);
    std::vector<uint8_t> dst(1024 * 4);
    mw_audio_stretch_frames(src.data(), 1029, dst.data(), 1024, 4);
    int skipped = 0;
    for (int i = 1; i < 1024; ++i) skipped += int(frame_at(dst, i) - frame_at(dst, i - 1)) - 1;
    EXPECT_EQ(skipped + int(frame_at(dst, 0)) + (1028 - int(frame_at(dst, 1023))), 5);
    const auto shorter = frames_of(1019, 0);
    mw_audio_stretch_frames(shorter.data(), 1019, dst.data(), 1024, 4);
    int repeats = 0;
    // Source values are all different, so equal neighbours can only be a repeated frame: 1024 -
    // 1019 = 5.
    for (int i = 1; i < 1024; ++i) repeats += frame_at(dst, i) == frame_at(dst, i - 1);
    EXPECT_EQ(repeats, 5);
    EXPECT_EQ(frame_at(dst, 1023), 1018u);
    // dst still holds the previous stretch, so a zero in the middle shows that an empty source
    // overwrites it with silence.
    mw_audio_stretch_frames(nullptr, 0, dst.data(), 1024, 4);
    EXPECT_EQ(frame_at(dst, 500), 0u);
}

// The last argument is the frame size and selects the sample type: 8 bytes are read as floats, 4
// as 16-bit integers, and 6 reports no sound even with a loud sample present. A sample must exceed
// 0.001 in size: 32 / 32768 is just under that, 33 / 32768 just over.
TEST(SoundLevels, HasSound) {
    std::vector<float> quiet = {0.001f, -0.001f, 0.0005f, 0.0f};
    EXPECT_EQ(mw_audio_has_sound(reinterpret_cast<uint8_t *>(quiet.data()), 16, 8), 0);
    quiet[3] = -0.0011f;
    EXPECT_EQ(mw_audio_has_sound(reinterpret_cast<uint8_t *>(quiet.data()), 16, 8), 1);
    std::vector<int16_t> pcm = {32, -32, 0, 0}; // 0.00098
    EXPECT_EQ(mw_audio_has_sound(reinterpret_cast<uint8_t *>(pcm.data()), 8, 4), 0);
    pcm[2] = 33;
    EXPECT_EQ(mw_audio_has_sound(reinterpret_cast<uint8_t *>(pcm.data()), 8, 4), 1);
    EXPECT_EQ(mw_audio_has_sound(reinterpret_cast<uint8_t *>(pcm.data()), 8, 6), 0);
}

// Whole decimal numbers from 10 to 120 are taken. Everything else, out of range, hexadecimal, with
// an exponent or too long for an integer, gives 40 and is not clamped to the nearest limit.
TEST(SoundSteer, BufferTimeFromTheEnvironment) {
    for (auto [text, ms] : {std::pair<const char *, int>{"9", 40}, {"121", 40}, {"10", 10},
                            {"120", 120}, {"0x10", 40}, {"1e2", 40}, {"", 40}, {"-20", 40},
                            {"99999999999999999999", 40}, {"60", 60}}) {
        mwtest::ScopedEnv env("MW_RECEIVER_AUDIO_MS", std::string(text));
        EXPECT_EQ(mw_audio_buffer_ms_from_env(), ms) << text;
    }
    mwtest::ScopedEnv env("MW_RECEIVER_AUDIO_MS", std::nullopt);
    EXPECT_EQ(mw_audio_buffer_ms_from_env(), 40);
}

} // namespace
