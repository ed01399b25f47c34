// Whole NV12 pictures onto the window: the raw picture packet's checks, what a shown picture
// sets and counts, the upload jitter ring and the micro-hitches the statistics take.
#include "receiver/base/neighbour_ops.h"
#include "receiver/program/picture_arrival.h"
#include "tests/receiver/session/rig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The arrival code takes its clock as a plain function pointer, which cannot carry state, so the
// time lives in a global. It keeps its value between tests, so a test that depends on time sets it
// first.
int64_t g_now_us = 1000000;
int64_t fake_now_us() {
    return g_now_us;
}

// Writes big-endian: 1921, or 0x781, becomes 00 00 07 81. The vector must already hold four bytes
// from `at`.
void put32(std::vector<uint8_t> &v, size_t at, uint32_t x) {
    v[at] = uint8_t(x >> 24);
    v[at + 1] = uint8_t(x >> 16);
    v[at + 2] = uint8_t(x >> 8);
    v[at + 3] = uint8_t(x);
}

// A raw picture packet whose luma bytes are 0x11 and chroma bytes 0x22; `cut` bytes short.
std::vector<uint8_t> raw(uint32_t w, uint32_t h, uint32_t ys, uint32_t cs, size_t cut = 0,
                         uint8_t version = 1) {
    // NV12 chroma has half as many rows as luma. A 4x2 picture with strides 6 and 8 has 12 luma
    // and 8 chroma bytes, 37 in all with the 17-byte header.
    size_t luma = size_t(h) * ys, chroma = size_t(h / 2) * cs;
    std::vector<uint8_t> v(17 + luma + chroma - cut, 0x22);
    v[0] = version;
    put32(v, 1, w);
    put32(v, 5, h);
    put32(v, 9, ys);
    put32(v, 13, cs);
    // The min keeps the fill inside a shortened packet; `cut` must not reach into the header.
    memset(v.data() + 17, 0x11, std::min(luma, v.size() - 17));
    return v;
}

// Connects an arrival state with a fake clock to the rig's receiver. The recorded calls are
// cleared last, so a trace holds only what the test itself caused.
struct Arrival : ::testing::Test {
    coretest::Rig rig;
    mw_picture_arrival a;
    Arrival() {
        mw_picture_arrival_init(&a, false);
        a.now_us = fake_now_us;
        rig.r->arrival = &a;
        rig.fakes.clear();
    }
    // The receiver holds a bare pointer to `a`, which is destroyed before the rig, so it is
    // detached first.
    ~Arrival() override { rig.r->arrival = nullptr; }
    void take(const std::vector<uint8_t> &p) { mw_main_take_raw_frame(rig.r.get(), p.data(), p.size()); }
};

// The cases sit just past a limit where there is one: 16 bytes against a 17-byte header, width
// 8194 against 8192, stride 16386 against 16384. The odd width has even strides of 1922, so the
// strides cannot be the reason for refusal. Each packet goes to the parser directly and then
// through the receiver.
TEST_F(Arrival, MalformedRawPicturesAreIgnoredWithoutAnUpload) {
    const struct {
        const char *what;
        std::vector<uint8_t> payload;
    } cases[] = {
        {"header only", std::vector<uint8_t>(16, 0)},
        {"version 2", raw(4, 2, 4, 4, 0, 2)},
        {"odd width 1921 x 1080", raw(1921, 1080, 1922, 1922)},
        {"odd height", raw(4, 3, 4, 4)},
        {"zero width", raw(0, 2, 4, 4)},
        {"width above 8192", raw(8194, 2, 8194, 8194)},
        {"luma stride below the width", raw(8, 2, 6, 8)},
        {"chroma stride below the width", raw(8, 2, 8, 6)},
        {"stride above 16384", raw(8, 2, 16386, 8)},
        {"one byte short of the chroma plane", raw(4, 2, 4, 4, 1)},
    };
    for (const auto &c : cases) {
        mw_raw_frame f{};
        EXPECT_EQ(mw_raw_frame_parse(c.payload.data(), c.payload.size(), &f), -1) << c.what;
        take(c.payload);
    }
    EXPECT_EQ(rig.fakes.trace(), std::vector<std::string>{});
    EXPECT_FALSE(rig.r->stream_active);
    EXPECT_EQ(rig.r->frames_drawn, 0u);
}

TEST_F(Arrival, ARawPictureIsShownWithItsPlanesAndCounted) {
    take(raw(4, 2, 6, 8)); // strides wider than the picture
    // The last two numbers are the fill bytes 0x11 and 0x22 in decimal. Seeing 34 shows that
    // chroma was found after two full luma strides, not after two picture widths.
    EXPECT_EQ(rig.fakes.trace(), std::vector<std::string>{"display.upload_nv12(4x2,6,8,17,34)"});
    EXPECT_TRUE(rig.r->stream_active);
    EXPECT_STREQ(rig.r->status_key, "receiver.status.stream_active");
    EXPECT_STREQ(rig.r->ready_mode_key, "receiver.mode.receiving");
    EXPECT_EQ(a.width, 4u);
    EXPECT_EQ(a.height, 2u);
    EXPECT_EQ(rig.r->frames_drawn, 1u);

    // The largest picture and strides there are.
    mw_raw_frame f{};
    std::vector<uint8_t> big = raw(8192, 2, 16384, 16384);
    ASSERT_EQ(mw_raw_frame_parse(big.data(), big.size(), &f), 0);
    EXPECT_EQ(f.chroma, big.data() + 17 + 2 * 16384);
}

TEST_F(Arrival, LateFramesAreHitchesAndUploadsFillTheJitterRing) {
    const std::vector<uint8_t> p = raw(4, 2, 4, 4);
    // The gaps are 16667, 16667, 40000 and 16667 µs, so five uploads give four intervals and one
    // late frame. Its recorded size is the excess over the usual gap, 23333 µs.
    for (int64_t t : {0, 16667, 33334, 33334 + 40000, 33334 + 40000 + 16667}) {
        g_now_us = 1000000 + t;
        take(p);
    }
    EXPECT_EQ(a.jitter.count, 4u); // the first upload has none before it
    mw_video_stats s{};
    mw_picture_arrival_take_stats(&a, &s);
    EXPECT_EQ(s.micro_hitch, 1u);
    EXPECT_EQ(s.jit_hitch.count, 1u);
    EXPECT_EQ(s.jit_hitch.max_us, 40000.0 - 16667.0);
    mw_picture_arrival_take_stats(&a, &s); // taken: the next interval starts empty
    EXPECT_EQ(s.micro_hitch, 0u);
    // Taking the statistics does not reset this total.
    EXPECT_EQ(rig.r->frames_drawn, 5u);
}

TEST_F(Arrival, WithTheProbeOnAPictureWithoutAStampCountsAMiss) {
    a.latency_probe = true;
    std::vector<uint8_t> y(64 * 64, 16), uv(64 * 32, 128);
    // Enters as a decoded frame, past the packet parser. The missing stamp adds no latency sample
    // to either series, yet the picture is still uploaded.
    mw_main_on_decoded_frame(y.data(), 64, uv.data(), 64, 64, 64, rig.r.get());
    EXPECT_EQ(a.missed_stamps, 1u);
    EXPECT_EQ(rig.r->latency[0].count, 0u);
    EXPECT_EQ(rig.r->latency[1].count, 0u);
    EXPECT_EQ(rig.fakes.count("display.upload_nv12(64x64,64,64,16,128)"), 1);
}

} // namespace
