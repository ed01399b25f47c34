// The UDP cursor lane in the receiver: which samples reach the presenter's cursor and which are
// counted and dropped, the lane-live window that decides what a TCP cursor state may still
// change, and a real lane on loopback opened and closed as start-up and shutdown do.
#include "receiver/base/packet_types.h"
#include "receiver/program/cursor_lane_glue.h"
#include "receiver/program/media_roads.h"
#include "tests/receiver/session/rig.h"
#include "tests/support/macpeer/mac_lane.h"
#include "tests/support/tilestream/packet_builder.h"
#include "tests/support/tilestream/picture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <string>
#include <thread>

namespace {

int64_t g_wall = 1'700'000'000'000;
int64_t test_wall() {
    return g_wall;
}

const uint32_t kMac = htonl(INADDR_LOOPBACK);
const uint32_t kStranger = htonl(0x7f000002);

// A receiver with a lane that admits the Mac at 127.0.0.1 (no socket: samples are handed to
// the callback as the lane thread would).
struct Lane {
    coretest::Rig rig;
    mw_lane_glue g;
    Lane() {
        g.r = rig.r.get();
        g.wall_ms = test_wall;
        rig.r->lane = &g;
        rig.r->lane_open = true;
        rig.r->lane_peer = kMac;
        rig.fakes.hardware_cursor = true;
        rig.r->session.state = MW_SESSION_SECURE; // the lane then takes sealed datagrams only
        mw_cursor_lane_admit_samples(rig.r.get(), true);
    }
    ~Lane() { rig.r->lane = nullptr; }
    void sample(uint32_t seq, bool visible = true, uint32_t source = kMac, uint16_t gen = 0,
                uint64_t sent_at = 0, int kind = 2, bool sealed = true) {
        mw_lane_cursor s{};
        s.sealed = sealed;
        s.sequence = seq;
        s.x = 100;
        s.y = 50;
        s.width = 1440;
        s.height = 900;
        s.visible = visible;
        s.kind = static_cast<uint8_t>(kind);
        s.sample_time = 7000;
        s.generation = gen;
        s.sent_at = sent_at;
        mw_lane_cursor_sample(&s, source, &g);
    }
    std::vector<uint32_t> counts() {
        uint32_t c[MW_LANE_COUNTS];
        mw_cursor_lane_take_counts(rig.r.get(), c);
        return {c, c + MW_LANE_COUNTS};
    }
};

TEST(CursorLaneGlue, SamplesAreCountedByWhatBecameOfThem) {
    struct Case {
        const char *what;
        bool admits, hardware, visible;
        uint32_t source;
        uint32_t seq;
        uint16_t gen;     // the sample's
        uint32_t hello;   // the generation the hello announced (0 none)
        uint64_t sent_at; // 0: none
        uint64_t floor;
        std::vector<uint32_t> counts; // samples, not admitted, wrong source, not applied, old
        bool warped;
        bool sealed = true;
        bool video = false; // video draws the Mac's cursor
    };
    const Case cases[] = {
        {"taken", true, true, true, kMac, 5, 0, 0, 0, 0, {1, 0, 0, 0, 0}, true},
        {"plain once paired", true, true, true, kMac, 5, 0, 0, 0, 0, {0, 0, 0, 0, 0}, false,
         false},
        {"before the tile session", false, true, true, kMac, 5, 0, 0, 0, 0, {1, 1, 0, 0, 0},
         false},
        {"another address", true, true, true, kStranger, 5, 0, 0, 0, 0, {1, 0, 1, 0, 0}, false},
        {"hidden", true, true, false, kMac, 5, 0, 0, 0, 0, {1, 0, 0, 1, 0}, false},
        {"no hardware cursor", true, false, true, kMac, 5, 0, 0, 0, 0, {1, 0, 0, 1, 0}, false},
        {"video draws the cursor", true, true, true, kMac, 5, 0, 0, 0, 0, {1, 0, 0, 1, 0}, false,
         true, true},
        {"not newer", true, true, true, kMac, 0, 0, 0, 0, 0, {1, 0, 0, 0, 1}, false},
        {"the hello's generation", true, true, true, kMac, 5, 7, 7, 0, 0, {1, 0, 0, 0, 0}, true},
        {"another generation", true, true, true, kMac, 5, 6, 7, 0, 0, {1, 0, 0, 0, 1}, false},
        {"older than the floor", true, true, true, kMac, 5, 0, 0, 900, 1000, {1, 0, 0, 0, 1},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Lane t;
        t.rig.fakes.hardware_cursor = c.hardware;
        mw_cursor_lane_admit_samples(t.rig.r.get(), c.admits);
        mw_cursor_lane_video_owns(t.rig.r.get(), c.video);
        t.rig.r->lane_seq_word = uint64_t(c.hello) << 32;
        t.rig.r->lane_time_floor = c.floor;
        t.sample(c.seq, c.visible, c.source, c.gen, c.sent_at, 2, c.sealed);
        EXPECT_EQ(t.counts(), c.counts);
        EXPECT_EQ(t.rig.fakes.count("presenter.warp_system_cursor(100,50)"), c.warped ? 1 : 0);
        // Only a taken sample is traced (every taken one here moves the cursor).
        EXPECT_EQ(t.rig.fakes.count("presenter.trace_cursor(100,50,1440,900,u," +
                                    std::to_string(c.sent_at) + ".00,7.00)"),
                  c.warped ? 1 : 0);
        if (c.warped) {
            EXPECT_EQ(uint32_t(t.rig.r->lane_seq_word.load()), c.seq);
            EXPECT_EQ(t.rig.r->lane_seq_word.load() >> 32, c.hello) << "the generation is kept";
        }
    }
}

TEST(CursorLaneGlue, ThePredictorOrTheSmootherTakeOverFromTheWarp) {
    struct Case {
        bool predictor, smoothing, applies;
        bool smoothed, warped;
    };
    const Case cases[] = {
        {false, false, true, false, true},
        {true, false, true, false, false},
        {false, true, true, true, false},
        {false, false, false, false, false}, // the local pointer keeps the Mac's place out
    };
    for (const Case &c : cases) {
        Lane t;
        t.rig.fakes.predictor_drives = c.predictor;
        t.rig.fakes.smoothing = c.smoothing;
        t.rig.fakes.mac_position_applies = c.applies;
        t.sample(1, true, kMac, 0, 0, 3);
        EXPECT_EQ(t.rig.fakes.count("presenter.cursor_predictor_take(3,7000,0,100,50)"), 1);
        EXPECT_EQ(t.rig.fakes.count("presenter.cursor_smoother_take(100,50)"), c.smoothed ? 1 : 0);
        EXPECT_EQ(t.rig.fakes.count("presenter.warp_system_cursor(100,50)"), c.warped ? 1 : 0);
        // 'u' the Mac's place applied (by whichever drives it), 'h' the local pointer held it.
        const std::string lane = c.applies ? "u" : "h";
        EXPECT_EQ(
            t.rig.fakes.count("presenter.trace_cursor(100,50,1440,900," + lane + ",0.00,7.00)"), 1);
    }
}

TEST(CursorLaneGlue, TheLaneIsLiveFor99MsAfterADatagramAndAgesCountWithinAMinute) {
    Lane t;
    mw_receiver *r = t.rig.r.get();
    EXPECT_FALSE(mw_cursor_lane_live(r, g_wall)) << "no datagram yet";
    t.sample(1, true, kMac, 0, uint64_t(g_wall - 12));
    EXPECT_TRUE(mw_cursor_lane_live(r, g_wall));
    EXPECT_TRUE(mw_cursor_lane_live(r, g_wall + 99));
    EXPECT_FALSE(mw_cursor_lane_live(r, g_wall + 100));
    // A datagram from someone else does not make the lane live.
    mw_cursor_lane_admit_samples(r, false);
    t.sample(2, true, kStranger);
    EXPECT_FALSE(mw_cursor_lane_live(r, g_wall));
    mw_cursor_lane_admit_samples(r, true);
    t.sample(3, true, kMac, 0, uint64_t(g_wall - 61000)); // a minute off: no age
    EXPECT_EQ(t.g.ages.count, 1u);
    EXPECT_EQ(t.g.ages.total, 12000);
    r->lane_open = false;
    EXPECT_FALSE(mw_cursor_lane_live(r, g_wall));
}

// The TCP cursor state against a live lane, on the roads of the program.
TEST(CursorLaneGlue, ACursorStateOnlyChangesWhatTheLaneHasNotAlreadyDone) {
    Lane t;
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    mw_media_roads m;
    m.wall_ms = test_wall;
    ASSERT_TRUE(mw_media_roads_start(&m, t.rig.r.get(), t.rig.r->display, nullptr));
    t.rig.open(true);
    t.rig.r->progress.heard = true;
    tilestream::Picture p = tilestream::desktop_picture(128, 64, 3);
    tilestream::PacketBuilder b(128, 64, 64);
    b.sequence(1).full_frame();
    b.tile_from(p, 0, 0, 1, 1).tile_from(p, 1, 0, 1, 1);
    std::vector<uint8_t> tiles = std::move(b).build().bytes;
    mw_media_packet(t.rig.r.get(), MW_PKT_TILES, tiles.data(), tiles.size());
    ASSERT_TRUE(t.rig.r->tile_session_started);
    auto state = [&](const std::string &json) {
        t.rig.fakes.clear();
        mw_media_packet(t.rig.r.get(), MW_PKT_CURSOR_STATE,
                        reinterpret_cast<const uint8_t *>(json.data()), json.size());
    };
    const std::string at = "\"x\":10,\"y\":20,\"width\":1440,\"height\":900";

    // No lane yet: an untimed state is the predictor's sample and shows the cursor.
    state("{" + at + ",\"visible\":true,\"s\":3}");
    EXPECT_EQ(t.rig.fakes.count("presenter.cursor_predictor_take(2,0,0,10,20)"), 1);
    EXPECT_EQ(t.rig.fakes.count("presenter.show_mac_cursor(10,20,1440,900,1)"), 1);

    t.sample(5); // the lane is live, its last sequence 5
    // "s" equal to the lane's: only a visibility change is applied.
    state("{" + at + ",\"visible\":true,\"s\":5}");
    for (const std::string &call : t.rig.fakes.trace())
        EXPECT_TRUE(call.rfind("display.", 0) == 0 || call == "presenter.hardware_cursor_on")
            << call << ": only the window's own cursor state and the cursor's size";
    state("{" + at + ",\"visible\":false,\"s\":5}");
    EXPECT_EQ(t.rig.fakes.count("presenter.cursor_predictor_take(2,0,0,10,20)"), 0);
    EXPECT_EQ(t.rig.fakes.count("presenter.trace_cursor(10,20,1440,900,t,0.00,0.00)"), 0)
        << "a state that was not newer is not traced";
    EXPECT_EQ(t.rig.fakes.count("presenter.show_mac_cursor(10,20,1440,900,0)"), 1);
    // Newer while the lane leads: shown, the predictor left to the lane; the sequence moves on.
    state("{" + at + ",\"visible\":true,\"s\":6}");
    EXPECT_EQ(t.rig.fakes.count("presenter.cursor_predictor_take(2,0,0,10,20)"), 0);
    EXPECT_EQ(t.rig.fakes.count("presenter.trace_cursor(10,20,1440,900,t,0.00,0.00)"), 1);
    EXPECT_EQ(t.rig.fakes.count("presenter.show_mac_cursor(10,20,1440,900,1)"), 1);
    EXPECT_EQ(uint32_t(t.rig.r->lane_seq_word.load()), 6u);
    // A timed state that is newer is the predictor's timed sample, live lane or not.
    state("{" + at + ",\"visible\":true,\"s\":7,\"buttons\":1,\"eventUs\":123456,\"t\":99}");
    EXPECT_EQ(t.rig.fakes.count("presenter.cursor_predictor_take(3,123456,1,10,20)"), 1);
    EXPECT_EQ(t.rig.fakes.count("presenter.trace_cursor(10,20,1440,900,t,99.00,123.46)"), 1);
    // Without "s" a live lane still lets it count as newer.
    state("{" + at + ",\"visible\":true,\"buttons\":300,\"eventUs\":5}");
    EXPECT_EQ(t.rig.fakes.count("presenter.show_mac_cursor(10,20,1440,900,1)"), 1);
    EXPECT_EQ(t.rig.fakes.count("presenter.cursor_predictor_take(3,5,44,10,20)"), 0)
        << "buttons above 255 are no timing";
    // Past the live window the lane leads no more.
    g_wall += 200;
    state("{" + at + ",\"visible\":true,\"s\":2}");
    EXPECT_EQ(t.rig.fakes.count("presenter.cursor_predictor_take(2,0,0,10,20)"), 1);
    g_wall -= 200;
    mw_media_roads_stop(&m);
}

// Start-up's lane on a free port: a datagram from the connected Mac moves the cursor, and the
// close joins the lane's thread so nothing reaches the presenter after it.
TEST(CursorLaneGlue, ARealLaneOpensTakesASampleAndCloses) {
    coretest::Rig rig;
    rig.fakes.hardware_cursor = true;
    rig.r->session.state = MW_SESSION_SECURE;
    const uint8_t to_mac[32] = {1, 2, 3}, from_mac[32] = {4, 5, 6};
    mw_lane_set_keys(&rig.r->session.lanes, to_mac, from_mac, false);
    mw_lane_glue g;
    ASSERT_TRUE(mw_cursor_lane_open(&g, rig.r.get(), 0));
    EXPECT_TRUE(rig.r->lane_open);
    EXPECT_EQ(rig.r->lane_cursor_age, &g.ages);
    rig.r->lane_peer = kMac;
    mw_cursor_lane_admit_samples(rig.r.get(), true);
    macpeer::LaneSocket mac;
    mac.to("127.0.0.1", mw_lane_port());
    mac.key(from_mac, to_mac, false);
    macpeer::CursorSample s;
    s.kind = 2;
    s.sequence = 9;
    s.x = 30;
    s.y = 40;
    ASSERT_TRUE(mac.send(macpeer::cursor_datagram(s))); // plain: refused once paired
    ASSERT_TRUE(mac.send(mac.seal(macpeer::cursor_datagram(s))));
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (rig.fakes.count("presenter.warp_system_cursor(30,40)") == 0 &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(rig.fakes.count("presenter.warp_system_cursor(30,40)"), 1);
    mw_cursor_lane_close(&g);
    EXPECT_FALSE(rig.r->lane_open);
    EXPECT_EQ(rig.r->lane, nullptr);
    EXPECT_EQ(mw_lane_port(), 0);
    s.sequence = 10;
    mac.send(mac.seal(macpeer::cursor_datagram(s)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rig.fakes.count("presenter.warp_system_cursor(30,40)"), 1);
}

} // namespace
