// The UDP cursor lane: decoding cursor datagrams, and the lane over loopback with a secure
// session's hooks, where only sealed datagrams are admitted and probes are answered sealed.
#include "receiver/link/cursor_lane.h"
#include "receiver_side.h"
#include "tests/support/macpeer/mac_connection.h"
#include "tests/support/macpeer/mac_lane.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <condition_variable>
#include <mutex>

namespace {

using macpeer::Bytes;
using macpeer::CursorSample;
using sessiontest::ReceiverSide;

TEST(CursorLane, DecodesTheThreeKindsAndRefusesEverythingElse) {
    CursorSample s;
    s.kind = 1;
    s.sequence = 77;
    s.x = 1440;
    s.y = 900;
    s.state = 9;
    s.generation = 3;
    s.sent_at = 1700000000123ull;
    mw_lane_cursor out;
    Bytes d = macpeer::cursor_datagram(s);
    ASSERT_EQ(d.size(), 28u);
    ASSERT_EQ(mw_lane_decode_cursor(d.data(), d.size(), &out), 0);
    EXPECT_EQ(out.kind, 1);
    EXPECT_EQ(out.sequence, 77u);
    EXPECT_EQ(out.x, 1440);
    EXPECT_EQ(out.y, 900);
    EXPECT_EQ(out.sample_time, 0u);
    EXPECT_EQ(out.state, 0); // read for kind 3 only
    EXPECT_EQ(out.generation, 3);
    EXPECT_EQ(out.sent_at, 1700000000123ull);
    EXPECT_TRUE(out.visible);

    s.kind = 2;
    s.sample_time = 555;
    d = macpeer::cursor_datagram(s);
    ASSERT_EQ(mw_lane_decode_cursor(d.data(), d.size(), &out), 0);
    EXPECT_EQ(out.sample_time, 555u);
    EXPECT_EQ(out.state, 0);
    s.kind = 3;
    s.visible = false;
    d = macpeer::cursor_datagram(s);
    ASSERT_EQ(mw_lane_decode_cursor(d.data(), d.size(), &out), 0);
    EXPECT_EQ(out.state, 9);
    EXPECT_FALSE(out.visible);

    struct Case {
        const char *name;
        std::function<void(CursorSample &)> change;
        std::function<void(Bytes &)> bytes;
    };
    for (const Case &c : {
             Case{"x past the width", [](CursorSample &c) { c.x = 1441; }, nullptr},
             Case{"y past the height", [](CursorSample &c) { c.y = 901; }, nullptr},
             Case{"width 0", [](CursorSample &c) { c.width = 0, c.x = 0; }, nullptr},
             Case{"height 0", [](CursorSample &c) { c.height = 0, c.y = 0; }, nullptr},
             Case{"28-byte MWC2", [](CursorSample &c) { c.kind = 2; },
                  [](Bytes &b) { b.resize(28); }},
             Case{"36-byte MWC1", nullptr, [](Bytes &b) { b.resize(36); }},
             Case{"other magic", nullptr, [](Bytes &b) { b[3] = '4'; }},
         }) {
        SCOPED_TRACE(c.name);
        CursorSample t;
        t.x = 1440;
        t.y = 900;
        if (c.change) c.change(t);
        Bytes b = macpeer::cursor_datagram(t);
        if (c.bytes) c.bytes(b);
        EXPECT_EQ(mw_lane_decode_cursor(b.data(), b.size(), &out), -1);
    }
    EXPECT_TRUE(mw_lane_peer_matches(0x0100007f, 0x0100007f, true));
    EXPECT_FALSE(mw_lane_peer_matches(0x0100007f, 0x0100007f, false));
    EXPECT_FALSE(mw_lane_peer_matches(0, 0, true));
    EXPECT_FALSE(mw_lane_peer_matches(0x0200007f, 0x0100007f, true));
}

// What the lane hands to its callback.
struct Samples {
    std::mutex lock;
    std::condition_variable cv;
    std::vector<mw_lane_cursor> got;
    static void cb(const mw_lane_cursor *s, uint32_t source, void *user) {
        auto *self = static_cast<Samples *>(user);
        EXPECT_EQ(source, htonl(INADDR_LOOPBACK));
        std::lock_guard<std::mutex> hold(self->lock);
        self->got.push_back(*s);
        self->cv.notify_all();
    }
    bool wait(size_t n) {
        std::unique_lock<std::mutex> hold(lock);
        return cv.wait_for(hold, std::chrono::seconds(10), [&] { return got.size() >= n; });
    }
    size_t size() {
        std::lock_guard<std::mutex> hold(lock);
        return got.size();
    }
    mw_lane_cursor last() {
        std::lock_guard<std::mutex> hold(lock);
        return got.back();
    }
};

Samples &lane_samples() {
    static Samples samples;
    static const bool started = mw_lane_start(0, 0, Samples::cb, &samples) == 0;
    if (!started) ADD_FAILURE() << "the lane did not start";
    return samples;
}

bool admit(uint32_t source, bool sealed, void *ctx) {
    return mw_session_lane_allowed(static_cast<const mw_session *>(ctx), sealed) &&
           mw_lane_peer_matches(source, htonl(INADDR_LOOPBACK), true);
}

TEST(CursorLane, WithoutHooksSealedDatagramsAndProbesGoNowhere) {
    Samples &samples = lane_samples();
    mw_lane_set_admit_hook(nullptr, nullptr);
    mw_lane_set_seal_hooks(nullptr, nullptr, nullptr);
    macpeer::LaneSocket mac;
    mac.to("127.0.0.1", mw_lane_port());
    uint8_t k[32] = {1};
    mac.key(k, k, false);
    size_t before = samples.size();
    CursorSample s;
    s.sequence = 5;
    ASSERT_TRUE(mac.send(macpeer::clock_probe(1, 1)));
    ASSERT_TRUE(mac.send(mac.seal(macpeer::cursor_datagram(s))));
    s.sequence = 6;
    ASSERT_TRUE(mac.send(macpeer::cursor_datagram(s)));
    ASSERT_TRUE(samples.wait(before + 1));
    mw_lane_cursor got = samples.last();
    EXPECT_EQ(got.sequence, 6u); // only the plain one
    EXPECT_FALSE(got.sealed);
    Bytes reply;
    EXPECT_FALSE(mac.receive(reply, 0));
}

struct HooksOff {
    ~HooksOff() {
        mw_lane_set_admit_hook(nullptr, nullptr);
        mw_lane_set_seal_hooks(nullptr, nullptr, nullptr);
    }
};

// A Mac paired over KK with a receiver whose session the lane's hooks use. The hooks are taken
// out before the session goes, also when an assertion ends the test early.
struct PairedLane {
    ReceiverSide rcv;
    macpeer::Identity me = macpeer::Identity::random("Studio");
    macpeer::MacSession mac{me};
    macpeer::LaneSocket lane;
    HooksOff hooks_off;

    void pair() {
        rcv.add_paired_mac(me.public_key(), "Studio");
        ASSERT_TRUE(mac.connect("127.0.0.1", rcv.port()));
        ASSERT_TRUE(mac.read_profile());
        ASSERT_TRUE(mac.send_hello());
        mw_session *session = &rcv.session_unlocked();
        mw_lane_set_seal_hooks(mw_session_lane_unseal, mw_session_lane_seal, session);
        mw_lane_set_admit_hook(admit, session);
        lane.to("127.0.0.1", mw_lane_port());
        ASSERT_EQ(mac.pair_kk(rcv.public_key()), MW_PAIR_STEP_SECURE);
        // The receiver answers the KK message before it installs the lane keys.
        ASSERT_TRUE(sessiontest::eventually([&] { return rcv.state() == MW_SESSION_SECURE; }));
        lane.key(mac.pairing().lane_send_key(), mac.pairing().lane_recv_key(), mac.pairing().aes());
    }
};

TEST(CursorLane, SecureSessionAdmitsOnlySealedDatagramsAndAnswersProbesSealed) {
    Samples &samples = lane_samples();
    PairedLane p;
    ASSERT_NO_FATAL_FAILURE(p.pair());
    ReceiverSide &rcv = p.rcv;
    macpeer::MacSession &mac = p.mac;
    macpeer::LaneSocket &lane = p.lane;

    // A plain probe is refused; the sealed one after it gets a sealed reply.
    ASSERT_TRUE(lane.send(macpeer::clock_probe(0xAABB, 1)));
    ASSERT_TRUE(lane.send(lane.seal(macpeer::clock_probe(0xCCDD, 2))));
    Bytes sealed_reply, plain;
    ASSERT_TRUE(lane.receive(sealed_reply, 10000));
    ASSERT_TRUE(lane.open(sealed_reply, plain));
    EXPECT_EQ(macpeer::get_be64(sealed_reply.data() + 8), 0u); // the receiver's first counter
    macpeer::ProbeReply r;
    ASSERT_TRUE(macpeer::read_probe_reply(plain, &r));
    EXPECT_EQ(r.data8, 0xCCDDu);
    EXPECT_GE(r.t3, r.t2);
    EXPECT_LE(r.t3 - r.t2, 100000000u);

    // Sealed cursor samples arrive marked sealed; a replayed or forged one is dropped and the
    // next good one still gets through.
    CursorSample s;
    s.kind = 3;
    s.sequence = 40;
    s.state = 2;
    Bytes first = lane.seal(macpeer::cursor_datagram(s));
    size_t before = samples.size();
    ASSERT_TRUE(lane.send(first));
    ASSERT_TRUE(samples.wait(before + 1));
    EXPECT_TRUE(samples.last().sealed);
    EXPECT_EQ(samples.last().state, 2);
    ASSERT_TRUE(lane.send(first));
    Bytes forged = lane.seal(macpeer::cursor_datagram(s));
    forged.back() ^= 1;
    ASSERT_TRUE(lane.send(forged));
    s.sequence = 41;
    ASSERT_TRUE(lane.send(lane.seal(macpeer::cursor_datagram(s))));
    ASSERT_TRUE(samples.wait(before + 2));
    EXPECT_EQ(samples.last().sequence, 41u);
    EXPECT_EQ(samples.size(), before + 2);

    // Once the connection ends the lane keys are gone: a sealed probe goes unanswered.
    mac.conn().close();
    ASSERT_TRUE(sessiontest::eventually([&] { return rcv.closed() == 1; }));
    rcv.run([](mw_session &s) { mw_session_reset(&s); });
    ASSERT_TRUE(lane.send(lane.seal(macpeer::clock_probe(1, 3))));
    s.sequence = 42;
    uint64_t refused = mw_lane_plain_refused();
    ASSERT_TRUE(lane.send(macpeer::cursor_datagram(s))); // handled after the probe
    ASSERT_TRUE(sessiontest::eventually([&] { return mw_lane_plain_refused() == refused + 1; }));
    Bytes none;
    EXPECT_FALSE(lane.receive(none, 0));
    EXPECT_EQ(samples.size(), before + 2);
}

TEST(CursorLane, PlainCursorDatagramOncePairedIsDroppedAndCounted) {
    Samples &samples = lane_samples();
    PairedLane p;
    ASSERT_NO_FATAL_FAILURE(p.pair());
    macpeer::LaneSocket &lane = p.lane;

    // A plain sample, from the Mac's own address, then a sealed one: only the sealed one is
    // handed on, and the plain one is counted. Datagrams are handled in order, so once the
    // sealed one is in, the plain one has been judged.
    size_t before = samples.size();
    uint64_t refused = mw_lane_plain_refused();
    CursorSample s;
    s.kind = 2;
    s.sequence = 90;
    ASSERT_TRUE(lane.send(macpeer::cursor_datagram(s)));
    s.sequence = 91;
    ASSERT_TRUE(lane.send(lane.seal(macpeer::cursor_datagram(s))));
    ASSERT_TRUE(samples.wait(before + 1));
    EXPECT_EQ(samples.size(), before + 1);
    EXPECT_EQ(samples.last().sequence, 91u);
    EXPECT_TRUE(samples.last().sealed);
    EXPECT_EQ(mw_lane_plain_refused(), refused + 1);
}

} // namespace
