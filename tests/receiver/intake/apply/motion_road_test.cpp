// The motion road end to end: motion parameters and frames (libx265 encodes them) through the
// gate and the motion decoder, collected by a recording core whose frame-store call is the
// real one, so the picture lands in the frame texture.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "platform/video/video_frame.h"
#include "platform/video/video_session.h"
#include "receiver/intake/motion_road.h"
#include "tests/receiver/intake/apply/apply_harness.h"
#include "tests/support/videostream/videostream.h"

namespace {

using applytest::Apply;
using tilestream::PacketBuilder;

// The core as the road sees it: the frame store is the real one, the rest is recorded.
struct RecordingCore {
    Apply *apply = nullptr;
    int refreshes = 0;
    std::vector<uint32_t> taken, traced;
    // The decoder's thread reads the clock while the test moves it.
    std::atomic<int64_t> now{1'000'000};

    static void refresh(void *c) { ++static_cast<RecordingCore *>(c)->refreshes; }
    static int take(void *c, const mw_video_picture *picture, uint32_t seq, uint64_t capture_ns,
                    uint8_t flags, size_t payload_bytes, int64_t arrival_us) {
        auto *core = static_cast<RecordingCore *>(c);
        const int rc = mw_tile_take_motion_frame(core->apply->intake, picture, seq, capture_ns,
                                                 flags, payload_bytes, arrival_us);
        core->apply->recorder.settle();
        if (rc == 0) core->taken.push_back(seq);
        return rc;
    }
    static void trace(void *c, uint32_t seq, int64_t, int64_t, int64_t, size_t) {
        static_cast<RecordingCore *>(c)->traced.push_back(seq);
    }
    static int64_t clock(void *c) { return static_cast<RecordingCore *>(c)->now.load(); }
    mw_motion_core_ops ops() { return {refresh, take, trace, clock}; }
};

std::vector<uint8_t> motion_params(const mwtest::Stream &s) {
    std::vector<uint8_t> p = {1};
    p.insert(p.end(), s.params.begin(), s.params.end());
    return p;
}

std::vector<uint8_t> motion_frame(const mwtest::Stream &s, size_t i, uint32_t seq,
                                  uint8_t extra_flags = 0) {
    std::vector<uint8_t> p = {1, uint8_t((s.key[i] ? 0x80 : 0) | extra_flags), uint8_t(seq >> 24),
                              uint8_t(seq >> 16), uint8_t(seq >> 8), uint8_t(seq)};
    for (int k = 0; k < 8; ++k) p.push_back(uint8_t(k));
    p.insert(p.end(), s.frames[i].begin(), s.frames[i].end());
    return p;
}

// A flat BT.709 video-range colour, and the frame texture's largest distance from it.
int largest_distance(Apply &a, uint8_t y, uint8_t cb, uint8_t cr) {
    std::vector<uint32_t> px(128 * 96);
    mw_gpu_texture_read(a.intake->frame_texture, 0, 0, 128, 96, px.data(), 128 * 4);
    const auto c = tilestream::yuv_to_rgb(y, cb, cr);
    int worst = 0;
    for (uint32_t v : px) {
        const int d[3] = {int((v >> 16) & 255) - int(std::lround(c.r * 255)),
                          int((v >> 8) & 255) - int(std::lround(c.g * 255)),
                          int(v & 255) - int(std::lround(c.b * 255))};
        for (int k : d) worst = std::max(worst, std::abs(k));
    }
    return worst;
}

struct MotionRoad : ::testing::Test {
    MotionRoad() {
        core.apply = &a;
        ops = core.ops();
        EXPECT_EQ(mw_motion_road_init(&road, &ops, &core, a.device, true), 0);
        road.decoder->stall_ms = 20000; // sanitized builds on a loaded machine
        mwtest::EncodeOptions o;
        o.codec = mwtest::Codec::HEVC;
        o.keyint = 3;
        std::vector<mwtest::Picture> pics;
        for (int i = 0; i < 6; ++i) pics.push_back(mwtest::flat_picture(128, 96, 81, 90, 240));
        stream = mwtest::encode(pics, o);
    }
    ~MotionRoad() override { mw_motion_road_free(&road); }
    void whole_frame(uint32_t seq) {
        const auto desk = tilestream::desktop_picture(128, 96, 1);
        ASSERT_EQ(a.take(PacketBuilder(128, 96, 16).sequence(seq).all_tiles_from(desk, 1, 1).build()),
                  0);
        mw_motion_gate_note_tile_seq(&road.gate, seq);
    }
    void frame(size_t i, uint32_t seq) {
        const auto p = motion_frame(stream, i, seq);
        mw_motion_road_frame(&road, p.data(), p.size(), true);
    }
    Apply a{2, 1, false};
    RecordingCore core;
    mw_motion_core_ops ops{};
    mw_motion_road road{};
    mwtest::Stream stream;
};

TEST_F(MotionRoad, ParametersAndFramesReachTheFrameStore) {
    whole_frame(10);
    const auto params = motion_params(stream);
    mw_motion_road_params(&road, params.data(), params.size());
    EXPECT_EQ(road.gate.params_accepted, 1);
    frame(0, 11);
    EXPECT_EQ(mw_motion_road_collect(&road, true), 1);
    EXPECT_EQ(core.taken, (std::vector<uint32_t>{11}));
    EXPECT_EQ(core.traced, (std::vector<uint32_t>{11}));
    EXPECT_LE(largest_distance(a, 81, 90, 240), 1);
    // The next frame collects the previous picture itself.
    frame(1, 12);
    frame(2, 13);
    EXPECT_EQ(mw_motion_road_collect(&road, true), 1);
    EXPECT_EQ(core.taken, (std::vector<uint32_t>{11, 12, 13}));
    EXPECT_EQ(core.refreshes, 0);
    EXPECT_EQ(road.gate.handed_over, 3u);
}

TEST_F(MotionRoad, OlderThanTheTilesIsDecodedButNotShown) {
    whole_frame(20);
    const auto params = motion_params(stream);
    mw_motion_road_params(&road, params.data(), params.size());
    frame(0, 20); // equal to the newest tile: decode only
    EXPECT_EQ(mw_motion_road_collect(&road, true), -1);
    EXPECT_TRUE(core.taken.empty());
    EXPECT_EQ(road.gate.decode_only, 1u);
    frame(1, 21);
    // Tiles overtake it while it decodes: still not shown.
    mw_motion_gate_note_tile_seq(&road.gate, 22);
    EXPECT_EQ(mw_motion_road_collect(&road, true), -1);
    EXPECT_TRUE(core.taken.empty());
    EXPECT_EQ(core.refreshes, 0);
}

TEST_F(MotionRoad, FailuresAskOneRefreshEach) {
    whole_frame(30);
    // Parameters refused: not accepted, one refresh; every frame is then dropped.
    std::vector<uint8_t> h264 = {1, 1, 1, 0, 0, 0, 1, 0x67};
    mw_motion_road_params(&road, h264.data(), h264.size());
    EXPECT_EQ(core.refreshes, 1);
    EXPECT_EQ(road.gate.params_accepted, 0);
    frame(0, 31);
    EXPECT_EQ(road.gate.dropped, 1u);
    EXPECT_EQ(core.refreshes, 1);
    // A torn frame packet asks one refresh.
    const auto params = motion_params(stream);
    mw_motion_road_params(&road, params.data(), params.size());
    auto torn = motion_frame(stream, 0, 32);
    torn.resize(torn.size() - 2);
    torn.push_back(0);
    mw_motion_road_frame(&road, torn.data(), torn.size(), true);
    EXPECT_EQ(core.refreshes, 2);
    // A frame whose decode is refused (foreign parameter sets in band) asks one refresh and
    // makes the gate wait for a key frame.
    auto foreign = motion_frame(stream, 0, 33);
    const std::vector<uint8_t> vps = {0, 0, 0, 3, 0x40, 0x01, 0x0d};
    foreign.insert(foreign.begin() + 14, vps.begin(), vps.end());
    mw_motion_road_frame(&road, foreign.data(), foreign.size(), true);
    EXPECT_EQ(core.refreshes, 3);
    EXPECT_EQ(road.gate.decode_failures, 1u);
    EXPECT_EQ(road.gate.waiting_key, 1);
    // Without a tile session or with a refused frame store nothing is asked twice.
    frame(3, 34);
    EXPECT_EQ(mw_motion_road_collect(&road, true), 1);
    EXPECT_EQ(core.refreshes, 3);
}

TEST_F(MotionRoad, CollectionWithoutWaitWaitsUpTo100ms) {
    whole_frame(40);
    const auto params = motion_params(stream);
    mw_motion_road_params(&road, params.data(), params.size());
    mw_video_session_pause(mw_vtd_session(road.decoder), true);
    frame(0, 41);
    EXPECT_EQ(mw_motion_road_collect(&road, false), 0); // nothing yet, 0 ms passed
    core.now += 99'999;
    EXPECT_EQ(mw_motion_road_collect(&road, false), 0);
    mw_video_session_pause(mw_vtd_session(road.decoder), false);
    core.now += 1;
    EXPECT_EQ(mw_motion_road_collect(&road, false), 1);
    EXPECT_EQ(core.taken, (std::vector<uint32_t>{41}));
}

TEST_F(MotionRoad, SessionEndReleasesTheWaitingPicture) {
    whole_frame(50);
    const auto params = motion_params(stream);
    mw_motion_road_params(&road, params.data(), params.size());
    const int64_t live = mw_vframe_live_count();
    frame(0, 51);
    mw_vtd_wait_frames(road.decoder);
    mw_motion_road_session_end(&road);
    EXPECT_EQ(mw_motion_road_collect(&road, true), 0);
    EXPECT_LE(mw_vframe_live_count(), live);
    EXPECT_EQ(road.gate.params_accepted, 0);
    EXPECT_EQ(mw_vtd_session(road.decoder), nullptr);
}

} // namespace
