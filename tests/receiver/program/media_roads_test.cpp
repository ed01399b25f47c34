// The media packets' roads on a receiver record with recording neighbours: sound into the ring
// (SDL's dummy sound driver), tile packets and the first picture, the Mac's cursor state and its
// age, video from a clip this test encodes through the real decoder onto a picture layer, and
// the latency samples of decoded pictures.
#include "platform/display/picture_layer.h"
#include "platform/gpu/gpu.h"
#include "platform/video/video_frame.h"
#include "receiver/base/packet_types.h"
#include "receiver/program/media_roads.h"
#include "tests/receiver/session/rig.h"
#include "tests/support/tilestream/packet_builder.h"
#include "tests/support/videostream/videostream.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The roads started on a rig, with a layer of their own for the video presenter.
struct Roads {
    coretest::Rig rig;
    mw_picture_layer *layer = mw_picture_layer_create(nullptr, nullptr);
    mw_media_roads m;

    explicit Roads(bool presenter = true) : rig(presenter) {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        mw_media_window w;
        w.layer = layer;
        EXPECT_TRUE(mw_media_roads_start(&m, rig.r.get(), rig.r->display, &w));
    }
    ~Roads() {
        mw_media_roads_stop(&m);
        mw_picture_layer_destroy(layer);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    void send(uint8_t type, const std::vector<uint8_t> &payload) {
        mw_media_packet(rig.r.get(), type, payload.data(), payload.size());
    }
    void send(uint8_t type, const std::string &text) {
        send(type, std::vector<uint8_t>(text.begin(), text.end()));
    }
};

std::vector<uint8_t> tone_bytes(int frames, int frame_bytes) {
    std::vector<uint8_t> out(size_t(frames) * size_t(frame_bytes));
    for (int i = 0; i < frames; i++) {
        double v = 0.5 * std::sin(i * 0.13);
        if (frame_bytes == 8) {
            float f = float(v);
            memcpy(&out[size_t(i) * 8], &f, 4);
            memcpy(&out[size_t(i) * 8 + 4], &f, 4);
        } else {
            int16_t s = int16_t(v * 32767);
            memcpy(&out[size_t(i) * 4], &s, 2);
            memcpy(&out[size_t(i) * 4 + 2], &s, 2);
        }
    }
    return out;
}

TEST(MediaRoads, SoundPacketsOfAPartFrameAreDroppedAndTheRingKeeps150Ms) {
    Roads t;
    mw_sound *s = t.m.sound.get();
    // 10 bytes of 16-bit stereo is two and a half frames: refused; 12 bytes (three) are written.
    t.send(MW_PKT_AUDIO_S16, std::vector<uint8_t>(10, 1));
    EXPECT_EQ(s->refused, 1u);
    EXPECT_EQ(s->device, 0u);
    t.send(MW_PKT_AUDIO_S16, tone_bytes(3, 4));
    EXPECT_EQ(s->refused, 1u);
    EXPECT_EQ(s->packets, 1u);
    EXPECT_NE(s->device, 0u);
    EXPECT_EQ(t.rig.r->sound_heard.load(), 1);

    // 400 ms of float sound: the type change starts the ring afresh, and only the newest 150 ms
    // (7,200 frames) are kept.
    t.send(MW_PKT_AUDIO_F32, tone_bytes(19200, 8));
    EXPECT_EQ(s->frame_bytes, 8);
    SDL_LockAudioDevice(s->device);
    int fill = s->ring.fill;
    SDL_UnlockAudioDevice(s->device);
    EXPECT_LE(fill, 57600);
    EXPECT_GE(fill, 57600 - 8 * 2048); // the dummy device may have played a block meanwhile
}

TEST(MediaRoads, SoundIsDroppedUncountedWhileTheWatchHoldsIt) {
    Roads t;
    setenv("MW_WATCH_ON_IMAC", "1", 1);
    t.rig.r->hooks.watch_running = [](mw_receiver *) { return true; };
    t.send(MW_PKT_AUDIO_F32, tone_bytes(480, 8));
    unsetenv("MW_WATCH_ON_IMAC");
    EXPECT_EQ(t.m.sound->packets, 0u);
    EXPECT_EQ(t.m.sound->refused, 0u);
    EXPECT_EQ(t.m.sound->device, 0u);
}

std::vector<uint8_t> tile_packet(uint8_t flags, uint32_t sequence) {
    tilestream::Picture p = tilestream::desktop_picture(128, 64, 3);
    tilestream::PacketBuilder b(128, 64, 64);
    b.sequence(sequence).flags(flags).full_frame();
    b.tile_from(p, 0, 0, 1, 1).tile_from(p, 1, 0, 1, 1);
    return std::move(b).build().bytes;
}

TEST(MediaRoads, ABandThatIsNotTheLastIsNoFirstPicture) {
    Roads t;
    t.rig.open(true);
    auto *r = t.rig.r.get();
    r->progress.heard = true;
    t.rig.now = 5000;
    t.send(MW_PKT_TILES, tile_packet(0x04, 1));
    EXPECT_TRUE(r->tile_session_started);
    EXPECT_EQ(r->first_picture_ms, 0u);
    EXPECT_FALSE(r->stream_active);
    EXPECT_EQ(t.rig.fakes.count("presenter.take_packet"), 1);
    EXPECT_EQ(t.rig.fakes.count("presenter.schedule_plan"), 0);
    EXPECT_EQ(t.rig.fakes.count("windows.pairing_card_picture_came"), 0);

    t.rig.now = 5040;
    t.send(MW_PKT_TILES, tile_packet(0x00, 2));
    EXPECT_EQ(r->first_picture_ms, 5040u);
    EXPECT_TRUE(r->stream_active);
    EXPECT_TRUE(r->progress.seen);
    EXPECT_EQ(t.rig.fakes.count("presenter.schedule_plan"), 1);
    EXPECT_GE(t.rig.fakes.count("display.set_streaming(1)"), 1);
    EXPECT_EQ(t.m.tile_packets, 2u);
    EXPECT_EQ(t.rig.fakes.count("windows.pairing_card_picture_came"), 1);
}

// The first picture re-reads the window, hands the display over and gives the presenter's
// hardware cursor the display; an arrival a settings teardown switched off comes back then, once.
TEST(MediaRoads, TheFirstPictureHandsOverAndBringsBackTheArrival) {
    Roads t;
    auto *r = t.rig.r.get();
    t.rig.fakes.hardware_cursor = true;
    r->arrival_reapply = true;
    t.rig.open(true);
    r->progress.heard = true;
    t.rig.now = 5000;
    t.rig.fakes.clear();
    t.send(MW_PKT_TILES, tile_packet(0x00, 1));
    ASSERT_TRUE(r->stream_active);
    const int update = t.rig.fakes.find("presenter.window_update");
    const int arrival = t.rig.fakes.find("presenter.set_arrival", update);
    const int hand = t.rig.fakes.find("presenter.hand_over_first_picture", arrival);
    EXPECT_GE(update, 0);
    EXPECT_GT(arrival, update);
    EXPECT_GT(hand, arrival);
    EXPECT_GE(t.rig.fakes.find("display.hardware_cursor_used", hand), 0)
        << ::testing::PrintToString(t.rig.fakes.trace());
    EXPECT_FALSE(r->arrival_reapply);

    // The hand-over's release runs the same steps; the arrival is not applied twice.
    t.rig.fakes.clear();
    ASSERT_NE(r->hooks.first_picture_steps, nullptr);
    r->hooks.first_picture_steps(r);
    EXPECT_EQ(t.rig.fakes.count("presenter.hand_over_first_picture"), 1);
    EXPECT_EQ(t.rig.fakes.count("presenter.set_arrival"), 0);
}

int g_scroll_reads = 0;

// The tile session's start reads natural scrolling again and tells the panel's light.
TEST(MediaRoads, ATileSessionStartRereadsScrollingAndLogsThePanelsLight) {
    const struct {
        int als;
        const char *line;
    } cases[] = {
        {1, "[disp] auto-brightness on, brightness 0.80\n"},
        {0, "[disp] auto-brightness off, brightness 0.80\n"},
        {-1, "[disp] auto-brightness not available, brightness 0.80\n"},
    };
    for (const auto &c : cases) {
        Roads t;
        t.rig.open(true);
        t.rig.fakes.als = c.als;
        g_scroll_reads = 0;
        t.rig.r->hooks.natural_scroll_read = [](mw_receiver *r) {
            g_scroll_reads++;
            r->natural_scroll_reading.store(0);
        };
        t.rig.now = 5000;
        testing::internal::CaptureStderr();
        t.send(MW_PKT_TILES, tile_packet(0x04, 1));
        t.rig.now = 7000;
        t.send(MW_PKT_TILES, tile_packet(0x00, 2)); // the session runs: no second read
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.line), std::string::npos) << err;
        EXPECT_EQ(g_scroll_reads, 1) << c.als;
    }
}

TEST(MediaRoads, ATilePacketThatDoesNotParseAsksForAWholePicture) {
    Roads t;
    t.rig.open(true);
    t.rig.r->refresh_allowed = true;
    t.send(MW_PKT_TILES, std::vector<uint8_t>{1, 2, 3});
    EXPECT_EQ(t.rig.fakes.count("presenter.take_packet"), 0);
    EXPECT_FALSE(t.rig.r->stream_active);
    EXPECT_TRUE(t.rig.r->refresh_sent_once);
}

TEST(MediaRoads, WithoutAPresenterTilesAreOnlyCounted) {
    Roads t(false);
    t.rig.open(true);
    t.send(MW_PKT_TILES, tile_packet(0, 1));
    EXPECT_EQ(t.m.media_packets, 1u);
    EXPECT_EQ(t.rig.r->picture_packets_in, 1u);
    EXPECT_FALSE(t.rig.r->tile_session_started);
}

// A raw picture packet (only an unsealed road carries one) is shown by the window and counted,
// and its hitches reach the statistics.
TEST(MediaRoads, ARawPicturePacketIsShownByTheWindow) {
    Roads t;
    t.rig.open(true);
    t.rig.fakes.clear();
    std::vector<uint8_t> p(17 + 2 * 4 + 1 * 4, 0);
    p[0] = 1;
    p[4] = 4;  // width
    p[8] = 2;  // height
    p[12] = 4; // luma stride
    p[16] = 4; // chroma stride
    t.send(MW_PKT_STREAM_FORMAT, p);
    EXPECT_EQ(t.rig.fakes.count("display.upload_nv12(4x2,4,4,0,0)"), 1);
    EXPECT_EQ(t.m.media_packets, 1u);
    EXPECT_EQ(t.rig.r->frames_drawn, 1u);
    EXPECT_EQ(t.rig.r->jitter, &t.m.arrival.jitter);
    p[1] = 9; // a width above 8192: ignored, but still a media packet
    t.send(MW_PKT_STREAM_FORMAT, p);
    EXPECT_EQ(t.rig.fakes.count("display.upload_nv12(4x2,4,4,0,0)"), 1);
    EXPECT_EQ(t.m.media_packets, 2u);
}

TEST(MediaRoads, CursorStateReachesTheWindowAndOnlySaneAgesCount) {
    Roads t;
    static int64_t wall = 1'700'000'000'000;
    t.m.wall_ms = [] { return wall; };
    struct Case {
        std::string json;
        std::string call;
        uint32_t ages; // count after this packet
    };
    const Case cases[] = {
        {"{\"x\":100,\"y\":50,\"width\":1440,\"height\":900,\"visible\":true,\"type\":1,"
         "\"t\":" + std::to_string(wall - 20) + "}",
         "display.set_mac_cursor(100,50,1440x900,1,1,0)", 1},
        // An age beyond a minute, one from the future and a missing "t" are not ages.
        {"{\"x\":1,\"y\":2,\"width\":0,\"height\":-5,\"visible\":false,\"t\":" +
             std::to_string(wall - 61000) + "}",
         "display.set_mac_cursor(1,2,1x1,0,0,0)", 1},
        {"{\"x\":1e300,\"y\":-1e300,\"width\":1e300,\"height\":1,\"large\":true,\"t\":" +
             std::to_string(wall + 5000) + "}",
         "display.set_mac_cursor(65536,-65536,65536x1,0,0,1)", 1},
        {"{}", "display.set_mac_cursor(0,0,1x1,0,0,0)", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        t.rig.fakes.clear();
        t.send(MW_PKT_CURSOR_STATE, c.json);
        EXPECT_EQ(t.rig.fakes.count(c.call), 1) << t.rig.fakes.trace().size();
        EXPECT_EQ(t.rig.r->cursor_age.count, c.ages);
    }
    EXPECT_EQ(t.rig.r->cursor_age.total, 20000);
}

// The Mac's cursor image always goes to the tile presenter; its states only within a tile
// session, and the window leaves the cursor to the presenter from the first picture when the
// presenter has the hardware cursor.
TEST(MediaRoads, TheMacsCursorGoesToTheTilePresenter) {
    for (bool hardware : {true, false}) {
        SCOPED_TRACE(hardware ? "hardware cursor" : "no hardware cursor");
        Roads t;
        t.rig.fakes.hardware_cursor = hardware;
        t.rig.open(true);
        t.rig.r->progress.heard = true;
        const std::string state =
            "{\"x\":100,\"y\":50,\"width\":1440,\"height\":900,\"visible\":true";
        t.send(MW_PKT_CURSOR_IMAGE, std::vector<uint8_t>(42, 7));
        t.send(MW_PKT_CURSOR_STATE, state + ",\"large\":true}");
        EXPECT_EQ(t.rig.fakes.count("presenter.take_cursor_image(42)"), 1);
        EXPECT_EQ(t.rig.fakes.count("presenter.show_mac_cursor(100,50,1440,900,1)"), 0)
            << "no tile session yet";
        EXPECT_EQ(t.rig.fakes.count("display.cursor_set_large(1)"), 0) << "no tile session yet";

        // The session's start sizes the hardware cursor after the state that came before it.
        t.rig.now = 5000;
        t.send(MW_PKT_TILES, tile_packet(0x00, 1));
        ASSERT_TRUE(t.rig.r->stream_active);
        EXPECT_EQ(t.rig.fakes.count("display.hardware_cursor_used"), hardware ? 1 : 0);
        EXPECT_EQ(t.rig.fakes.count("display.cursor_scale_begin"), hardware ? 1 : 0);
        EXPECT_EQ(t.rig.fakes.count("display.cursor_set_large(1)"), hardware ? 1 : 0);
        t.send(MW_PKT_CURSOR_STATE, state + "}");
        EXPECT_EQ(t.rig.fakes.count("presenter.show_mac_cursor(100,50,1440,900,1)"), 1);
        EXPECT_EQ(t.rig.fakes.count("display.cursor_set_large(0)"), hardware ? 1 : 0)
            << "a state without \"large\" is a normal cursor";
        EXPECT_EQ(t.rig.fakes.count("display.cursor_scale_begin"), hardware ? 1 : 0)
            << "once a session";
    }
}

TEST(MediaRoads, AMotionFrameWithoutAMotionDecoderAsksForAWholePicture) {
    Roads t;
    t.rig.open(true);
    t.rig.r->refresh_allowed = true;
    t.send(MW_PKT_MOTION_FRAME, std::vector<uint8_t>(40, 0));
    EXPECT_TRUE(t.rig.r->refresh_sent_once);
}

// The motion pictures the presenter's frame store took (the recording presenter's own member).
std::vector<uint32_t> &motion_taken() {
    static std::vector<uint32_t> taken;
    return taken;
}

// A motion frame that comes before its parameters (0x28) is dropped by the road's gate and asks
// the Mac for nothing: the parameters are on their way, and a whole tile frame would not bring
// them. Once they come, a key frame decodes and reaches the frame store, so the road is live.
TEST(MediaRoads, AMotionFrameBeforeItsParametersIsDroppedWithoutARefreshRequest) {
    Roads t;
    mw_gpu_device_options o;
    o.threads = 1;
    mw_gpu_device *device = mw_gpu_device_create(&o);
    ASSERT_NE(device, nullptr);
    static mw_gpu_device *lent = nullptr;
    lent = device;
    mw_presenter_ops presenter = *t.rig.r->ops.presenter;
    presenter.motion_device = [](void *) -> void * { return lent; };
    presenter.take_motion_frame = [](void *, const mw_video_picture *, uint32_t sequence, uint64_t,
                                     uint8_t, size_t, int64_t) {
        motion_taken().push_back(sequence);
        return 0;
    };
    motion_taken().clear();
    t.rig.r->ops.presenter = &presenter;
    setenv("MW_MOTION_VIDEO", "1", 1);
    const bool on = mw_media_roads_motion_start(&t.m, t.rig.r.get());
    unsetenv("MW_MOTION_VIDEO");
    ASSERT_TRUE(on);
    t.m.motion.decoder->stall_ms = 20000; // a sanitized build on a loaded machine

    t.rig.open(true);
    auto *r = t.rig.r.get();
    r->progress.heard = true;
    r->refresh_allowed = true;
    t.send(MW_PKT_TILES, tile_packet(0x00, 1));
    ASSERT_TRUE(r->tile_session_started);
    t.rig.read_peer();

    mwtest::EncodeOptions eo;
    eo.codec = mwtest::Codec::HEVC;
    std::vector<mwtest::Picture> pics(2, mwtest::flat_picture(128, 64, 81, 90, 240));
    const mwtest::Stream clip = mwtest::encode(pics, eo);
    ASSERT_TRUE(clip.key[0]);
    auto frame = [&](size_t i, uint32_t sequence) {
        std::vector<uint8_t> p = {1,
                                  uint8_t(clip.key[i] ? 0x80 : 0),
                                  uint8_t(sequence >> 24),
                                  uint8_t(sequence >> 16),
                                  uint8_t(sequence >> 8),
                                  uint8_t(sequence)};
        for (int k = 0; k < 8; ++k)
            p.push_back(uint8_t(k)); // capture time
        p.insert(p.end(), clip.frames[i].begin(), clip.frames[i].end());
        return p;
    };

    t.send(MW_PKT_MOTION_FRAME, frame(0, 2));
    EXPECT_EQ(t.m.motion.gate.dropped, 1u);
    EXPECT_FALSE(t.m.motion.pending.active) << "nothing went to the decoder";
    EXPECT_FALSE(r->refresh_sent_once);
    EXPECT_FALSE(r->refresh_rejection);
    EXPECT_EQ(t.rig.read_peer(), "") << "nothing, no 0x3B, went to the Mac";

    std::vector<uint8_t> params = {1};
    params.insert(params.end(), clip.params.begin(), clip.params.end());
    t.send(MW_PKT_MOTION_PARAMS, params);
    EXPECT_EQ(t.m.motion.gate.params_accepted, 1);
    t.send(MW_PKT_MOTION_FRAME, frame(0, 3));
    EXPECT_EQ(mw_motion_road_collect(&t.m.motion, true), 1);
    EXPECT_EQ(motion_taken(), std::vector<uint32_t>{3});
    EXPECT_EQ(t.m.motion.gate.dropped, 1u);
    EXPECT_FALSE(r->refresh_sent_once);

    mw_media_roads_motion_stop(&t.m);
    mw_gpu_device_destroy(device);
}

bool wait_for(const std::function<bool()> &done, int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

// Video within a tile session hands the Mac's cursor back to the window (the presenter's
// hardware cursor hidden, its states no longer given to it); the tile picture takes it again.
TEST(MediaRoads, VideoInATileSessionGivesTheCursorBackToTheWindowUntilTilesReturn) {
    Roads t;
    ASSERT_NE(t.m.vtd, nullptr);
    t.rig.fakes.hardware_cursor = true;
    t.rig.open(true);
    t.rig.r->progress.heard = true;
    const std::string state = "{\"x\":100,\"y\":50,\"width\":1440,\"height\":900,\"visible\":true}";
    const std::string shown = "presenter.show_mac_cursor(100,50,1440,900,1)";
    t.rig.now = 5000;
    t.send(MW_PKT_TILES, tile_packet(0x00, 1));
    ASSERT_EQ(t.rig.fakes.count("display.hardware_cursor_used"), 1);
    t.send(MW_PKT_CURSOR_STATE, state);
    ASSERT_EQ(t.rig.fakes.count(shown), 1);

    mwtest::Stream clip = mwtest::encode_sequence(128, 96, 2, mwtest::EncodeOptions{});
    t.send(MW_PKT_VIDEO_PARAMS, clip.params);
    for (const auto &f : clip.frames) t.send(MW_PKT_VIDEO_FRAME, f);
    ASSERT_TRUE(wait_for([&] { return t.m.decoded.load() == 2; }, 5000));
    mw_media_video_step(t.rig.r.get());
    // The tiles made the stream active already; the video presenter shows all the same.
    mw_picture_layer_content c;
    mw_picture_layer_take(t.layer, &c);
    EXPECT_FALSE(c.hidden) << "the video picture shows";
    ASSERT_NE(c.picture, nullptr);
    EXPECT_EQ(mw_vframe_width(c.picture), 128u);
    mw_picture_layer_content_clear(&c);
    EXPECT_TRUE(t.rig.r->video_on);
    EXPECT_EQ(t.rig.fakes.count("presenter.show_mac_cursor(0,0,1,1,0)"), 1) << "hidden";
    EXPECT_EQ(t.rig.fakes.count("display.hardware_cursor_used"), 2) << "given back";
    t.send(MW_PKT_CURSOR_STATE, state);
    EXPECT_EQ(t.rig.fakes.count(shown), 1) << "the window draws it now";
    mw_media_video_step(t.rig.r.get());
    EXPECT_EQ(t.rig.fakes.count("display.hardware_cursor_used"), 2) << "once";

    // A cursor the Mac no longer moves is shown at its last place as soon as tiles are back.
    const std::string moved =
        "{\"x\":300,\"y\":200,\"width\":1440,\"height\":900,\"visible\":true}";
    t.send(MW_PKT_CURSOR_STATE, moved);
    t.send(MW_PKT_TILES, tile_packet(0x00, 2));
    EXPECT_EQ(t.rig.fakes.count("display.hardware_cursor_used"), 3) << "taken again";
    EXPECT_EQ(t.rig.fakes.count("presenter.show_mac_cursor(300,200,1440,900,1)"), 1)
        << "shown again without waiting for the Mac";
    t.send(MW_PKT_CURSOR_STATE, state);
    EXPECT_EQ(t.rig.fakes.count(shown), 2);
}

TEST(MediaRoads, DecodedVideoTakesTheWindowOnTheLayer) {
    Roads t;
    ASSERT_NE(t.m.vtd, nullptr);
    ASSERT_NE(t.m.vtp, nullptr);
    t.rig.open(true);
    t.rig.r->progress.heard = true;
    mwtest::Stream clip = mwtest::encode_sequence(128, 96, 3, mwtest::EncodeOptions{});
    // Frames before their parameter sets are refused and nothing shows.
    t.send(MW_PKT_VIDEO_FRAME, clip.frames[0]);
    EXPECT_FALSE(mw_media_video_step(t.rig.r.get()));
    t.send(MW_PKT_VIDEO_PARAMS, clip.params);
    EXPECT_EQ(t.rig.r->phase, 2);
    for (const auto &f : clip.frames) t.send(MW_PKT_VIDEO_FRAME, f);
    ASSERT_TRUE(wait_for([&] { return t.m.decoded.load() == 3; }, 5000));
    EXPECT_TRUE(mw_media_video_step(t.rig.r.get()));
    EXPECT_TRUE(t.rig.r->stream_active);
    EXPECT_TRUE(t.rig.r->progress.seen);
    EXPECT_EQ(t.rig.r->frames_drawn, 3u);
    EXPECT_NE(t.rig.r->first_picture_ms, 0u);
    EXPECT_GE(t.rig.fakes.count("display.set_streaming(1)"), 1);
    mw_picture_layer_content c;
    mw_picture_layer_take(t.layer, &c);
    EXPECT_FALSE(c.hidden);
    ASSERT_NE(c.picture, nullptr);
    EXPECT_EQ(mw_vframe_width(c.picture), 128u);
    mw_picture_layer_content_clear(&c);
    // Nothing new: the step does nothing.
    EXPECT_FALSE(mw_media_video_step(t.rig.r.get()));
    mw_video_stats v{};
    t.rig.r->ops.media = nullptr;
    mw_media_ops ops{};
    mw_media_roads_fill_ops(&ops);
    ops.take_video_stats(t.rig.r.get(), &v);
    EXPECT_EQ(v.decoded, 3u);
    EXPECT_EQ(v.presented, 3u);
    // The session's end hides the presenter and drops its pictures.
    ops.vtp_set_visible(t.rig.r.get(), false);
    mw_picture_layer_take(t.layer, &c);
    EXPECT_TRUE(c.hidden);
    EXPECT_EQ(c.picture, nullptr);
    mw_picture_layer_content_clear(&c);
}

// The picture's return after watching, on video: only pictures decoded after the wait began
// count, and the main loop tells the waiter once the first of them was shown.
TEST(MediaRoads, VideosFrameIdentityHandOverTellsTheFirstPictureAfterTheWait) {
    Roads t;
    ASSERT_NE(t.m.vtd, nullptr);
    t.rig.open(true);
    t.rig.r->progress.heard = true;
    mwtest::Stream clip = mwtest::encode_sequence(128, 96, 6, mwtest::EncodeOptions{});
    t.send(MW_PKT_VIDEO_PARAMS, clip.params);
    for (int i = 0; i < 3; i++)
        t.send(MW_PKT_VIDEO_FRAME, clip.frames[size_t(i)]);
    ASSERT_TRUE(wait_for([&] { return t.m.decoded.load() == 3; }, 5000));
    EXPECT_TRUE(mw_media_video_step(t.rig.r.get()));

    struct Told {
        int times = 0;
        uint64_t identity = 0;
    } told;
    auto tell = [](void *user, uint64_t identity) {
        auto *w = static_cast<Told *>(user);
        w->times++;
        w->identity = identity;
    };
    EXPECT_EQ(mw_media_video_on_first(t.rig.r.get(), 7, tell, &told), -1) << "nothing awaited";
    mw_media_video_await(t.rig.r.get(), 7);
    EXPECT_EQ(mw_media_video_on_first(t.rig.r.get(), 8, tell, &told), -1) << "another identity";
    EXPECT_EQ(mw_media_video_on_first(t.rig.r.get(), 7, tell, &told), 0);
    mw_media_video_step(t.rig.r.get());
    EXPECT_EQ(told.times, 0) << "the pictures decoded before the wait are not the fresh one";

    for (int i = 3; i < 6; i++)
        t.send(MW_PKT_VIDEO_FRAME, clip.frames[size_t(i)]);
    ASSERT_TRUE(wait_for([&] { return t.m.decoded.load() == 6; }, 5000));
    mw_media_video_step(t.rig.r.get());
    EXPECT_EQ(told.times, 1);
    EXPECT_EQ(told.identity, 7u);
    mw_media_video_step(t.rig.r.get());
    EXPECT_EQ(told.times, 1) << "told once";
    mw_media_ops ops{};
    mw_media_roads_fill_ops(&ops);
    mw_video_stats v{};
    ops.take_video_stats(t.rig.r.get(), &v);
    EXPECT_EQ(v.presented, 6u) << "the awaited identity's pictures are shown";

    // A return given up forgets the identity and hides the view until the stream shows it.
    mw_media_video_await(t.rig.r.get(), 9);
    mw_media_video_await_clear(t.rig.r.get());
    EXPECT_EQ(mw_media_video_on_first(t.rig.r.get(), 9, tell, &told), -1);
    mw_picture_layer_content c;
    mw_picture_layer_take(t.layer, &c);
    EXPECT_TRUE(c.hidden);
    mw_picture_layer_content_clear(&c);
}

TEST(MediaRoads, LatencySamplesReadTheStampAndAFullQueueCountsMissed) {
    Roads t;
    // A picture stamped 35 ms before its decode, one with no stamp.
    mw_vframe *stamped = mw_vframe_new(1024, 64);
    size_t pitch = 0;
    uint8_t *luma = mw_vframe_plane(stamped, 0, &pitch);
    const int64_t decoded_at = 1'700'000'000'123;
    mwtest::paint_stamp(luma, pitch, 1024, 64, uint64_t(decoded_at - 35));
    mw_media_latency_sample(&t.m, stamped, decoded_at);
    mw_media_latency_sample(&t.m, mw_vframe_new(256, 64), decoded_at);
    EXPECT_EQ(t.rig.r->latency[0].count, 1u);
    EXPECT_EQ(t.rig.r->latency[0].total, 35000);
    EXPECT_EQ(t.m.latency_no_stamp, 1u);
    EXPECT_EQ(t.m.latency_read.count, 2u);

    // Without a worker the queue fills: four wait, the fifth is missed and released.
    int64_t live = mw_vframe_live_count();
    for (int i = 0; i < MW_LATENCY_QUEUE_MAX; i++)
        EXPECT_TRUE(mw_media_latency_offer(&t.m, mw_vframe_new(8, 8), 0));
    EXPECT_FALSE(mw_media_latency_offer(&t.m, mw_vframe_new(8, 8), 0));
    EXPECT_EQ(t.m.latency_missed, 1u);
    EXPECT_EQ(mw_vframe_live_count(), live + MW_LATENCY_QUEUE_MAX);

    // The interval's statistics carry the probe's figures and clear them; with the probe off
    // they stay out of the line.
    mw_media_ops ops{};
    mw_media_roads_fill_ops(&ops);
    t.rig.r->ops.media = nullptr;
    t.m.latency_probe = false;
    mw_video_stats off{};
    ops.take_video_stats(t.rig.r.get(), &off);
    EXPECT_FALSE(off.probe_on);
    EXPECT_EQ(off.probe_read, 0u);
    t.m.latency_probe = true;
    mw_video_stats v{};
    ops.take_video_stats(t.rig.r.get(), &v);
    EXPECT_TRUE(v.probe_on);
    EXPECT_EQ(v.lat_dec.count, 1u);
    EXPECT_DOUBLE_EQ(v.lat_dec.total_us, 35000);
    EXPECT_DOUBLE_EQ(v.lat_pres.max_us, 35000);
    EXPECT_EQ(v.probe_read, 1u);
    EXPECT_EQ(v.probe_missed, 2u) << "one without a stamp, one the full queue missed";
    EXPECT_EQ(v.probe_lock.count, 2u);
    mw_video_stats again{};
    ops.take_video_stats(t.rig.r.get(), &again);
    EXPECT_EQ(again.probe_read, 0u);
    EXPECT_EQ(again.probe_missed, 0u);
    EXPECT_EQ(again.probe_lock.count, 0u);
}

} // namespace
