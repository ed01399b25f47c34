// Whole sessions over loopback TCP between the Mac peer and a receiver-side secure session:
// the plain profile and hello, KK and XX pairing, sealed traffic both ways, and the ways a
// connection is refused or ended.
#include "receiver_side.h"
#include "tests/support/macpeer/mac_connection.h"

#include <gtest/gtest.h>

namespace sessiontest {
namespace {

using macpeer::Identity;
using macpeer::MacSession;

constexpr uint8_t kHello = 0x10;
constexpr uint8_t kProfile = 0x11;
constexpr uint8_t kPairingPkt = 0x50;

std::string text_of(const Bytes &b) {
    return std::string(b.begin(), b.end());
}

// A Mac that connects, reads the plain profile and sends its hello.
struct Mac {
    MacSession session;
    // The tests call send_hello() themselves, so they can look at the profile or prepare the
    // receiver first. The checks are EXPECT because googletest's ASSERT macros return from the
    // function, which a constructor does not allow.
    explicit Mac(ReceiverSide &rcv, const std::string &name = "Studio", bool aes = false)
        : session(Identity::random(name), aes) {
        EXPECT_TRUE(session.connect("127.0.0.1", rcv.port()));
        EXPECT_TRUE(session.read_profile());
    }
};

TEST(SessionEndToEnd, KnownMacPairsWithKKAndTalksSealedBothWays) {
    for (bool aes : {false, true}) {
        SCOPED_TRACE(aes ? "AES-256-GCM" : "ChaCha20-Poly1305");
        ReceiverSide rcv;
        Identity me = Identity::random("Studio");
        // The receiver must know the key before the Mac connects, since KK works between two sides
        // that already hold each other's public key.
        rcv.add_paired_mac(me.public_key(), "Studio");
        MacSession mac(me, aes);
        ASSERT_TRUE(mac.connect("127.0.0.1", rcv.port()));
        ASSERT_TRUE(mac.read_profile());
        ASSERT_TRUE(mac.send_hello(",\"codec\":\"hevc\""));
        ASSERT_EQ(mac.pair_kk(rcv.public_key()), MW_PAIR_STEP_SECURE);
        // Asking for AES is not enough: where mw_pair_aes_available() says no, the pairing must
        // come out without it, so the expected value is then false in both rounds.
        EXPECT_EQ(mac.pairing().aes(), aes && mw_pair_aes_available());

        // The profile comes again, sealed; the Mac's own packets come after its hello.
        Packet p;
        // The sealed profile is the first packet after pairing, so it has to be read before any
        // later packet from the receiver can be.
        ASSERT_TRUE(mac.read_inner(p));
        EXPECT_EQ(p.type, kProfile);
        ASSERT_TRUE(mac.send_inner(0x12, std::string("ready")));
        // The values repeat only every 256 bytes (byte 36 is 252, byte 37 is 259 - 256 = 3), so
        // lost or swapped pieces show up in the comparison. At 65536 bytes a read, the receiver
        // needs at least four reads for it.
        Bytes big(200000);
        for (size_t i = 0; i < big.size(); i++)
            big[i] = static_cast<uint8_t>(i * 7);
        ASSERT_TRUE(mac.send_inner(0x24, big));
        // Three packets: the hello, held back until the session was secure, then 0x12 and 0x24 in
        // the order they were sent.
        ASSERT_TRUE(eventually([&] { return rcv.delivered().size() == 3; }));
        auto got = rcv.delivered();
        EXPECT_EQ(got[0].type, kHello);
        EXPECT_EQ(text_of(got[0].payload), mac.hello());
        EXPECT_EQ(got[1].type, 0x12);
        EXPECT_EQ(got[2].payload, big);

        // The receiver's packets reach the Mac sealed, cut and joined again.
        std::string status(100000, 's');
        EXPECT_EQ(rcv.send(0x40, status), 0);
        ASSERT_TRUE(mac.read_inner(p));
        EXPECT_EQ(p.type, 0x40);
        EXPECT_EQ(p.text(), status);
        EXPECT_EQ(rcv.state(), (uint32_t)MW_SESSION_SECURE);
        // Each flag starts at the opposite of what is expected, so a check cannot pass just
        // because its value was never set. Once the session is secure, a sealed lane is allowed
        // and a plain one no longer is.
        bool keyed = false, lane_ok = false, plain_ok = true;
        rcv.run([&](mw_session &s) {
            keyed = mw_lane_keyed(&s.lanes);
            lane_ok = mw_session_lane_allowed(&s, true);
            plain_ok = mw_session_lane_allowed(&s, false);
        });
        EXPECT_TRUE(keyed);
        EXPECT_TRUE(lane_ok);
        EXPECT_FALSE(plain_ok);
        EXPECT_EQ(rcv.closed(), 0);
    }
}

TEST(SessionEndToEnd, NudgeKeyTravelsOnlyInsideTheSecureSession) {
    ReceiverSide rcv;
    Identity me = Identity::random("Studio");
    rcv.add_paired_mac(me.public_key(), "Studio");
    MacSession mac(me);
    ASSERT_TRUE(mac.connect("127.0.0.1", rcv.port()));
    ASSERT_TRUE(mac.read_profile());
    // The plain profile has the key taken out, and the pairing fields at its end.
    EXPECT_EQ(macpeer::json_string_member(mac.profile(), "nudgeKey"), "");
    EXPECT_EQ(mac.profile().find(kNudgeKeyText), std::string::npos);
    uint8_t fp[8];
    Bytes pub = rcv.public_key();
    mw_pair_fingerprint(pub.data(), fp);
    // Eight bytes make 16 digits, plus the closing zero. Each snprintf writes two digits and a
    // zero that the next one overwrites; the last starts at 14 and puts its zero at 16.
    char hex[17];
    for (int i = 0; i < 8; i++)
        snprintf(hex + 2 * i, 3, "%02x", fp[i]);
    // The connection's own nonce closes the pairing fields.
    std::string nonce = macpeer::json_string_member(mac.profile(), "sessionNonce");
    // 32 lowercase hex digits, that is 16 bytes.
    EXPECT_EQ(nonce.size(), 32u);
    EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Compared byte for byte with the end of the profile, so the order of the fields and the
    // closing brace count as well as the values.
    std::string tail = std::string(",\"pairing\":2,\"pairingAES\":") +
                       (mw_pair_aes_available() ? "1" : "0") + ",\"pairingKey\":\"" + hex +
                       "\",\"sessionNonce\":\"" + nonce + "\"}";
    // Guards the subtraction below: with a shorter profile the unsigned difference would wrap
    // round and substr would throw.
    ASSERT_GE(mac.profile().size(), tail.size());
    EXPECT_EQ(mac.profile().substr(mac.profile().size() - tail.size()), tail);

    ASSERT_TRUE(mac.send_hello());
    ASSERT_EQ(mac.pair_kk(rcv.public_key()), MW_PAIR_STEP_SECURE);
    Packet p;
    ASSERT_TRUE(mac.read_inner(p));
    ASSERT_EQ(p.type, kProfile);
    EXPECT_EQ(macpeer::json_string_member(p.text(), "nudgeKey"), kNudgeKeyText);
    // The sealed profile ends with the same fields, nonce included, because both copies belong to
    // one connection.
    EXPECT_EQ(p.text().substr(p.text().size() - tail.size()), tail);
}

// The sealed profile has one thing to add, the nudge key. Without a key the first sealed packet
// must be the 0x40 sent here; a repeated profile would arrive before it as 0x11.
TEST(SessionEndToEnd, ProfileWithoutKeyIsNotSentTwice) {
    ReceiverOptions opt;
    opt.nudge_key = "";
    ReceiverSide rcv(opt);
    Identity me = Identity::random("Studio");
    rcv.add_paired_mac(me.public_key(), "Studio");
    MacSession mac(me);
    ASSERT_TRUE(mac.connect("127.0.0.1", rcv.port()));
    ASSERT_TRUE(mac.read_profile());
    ASSERT_TRUE(mac.send_hello());
    ASSERT_EQ(mac.pair_kk(rcv.public_key()), MW_PAIR_STEP_SECURE);
    EXPECT_EQ(rcv.send(0x40, "first"), 0);
    Packet p;
    ASSERT_TRUE(mac.read_inner(p));
    EXPECT_EQ(p.type, 0x40);
}

// Which side confirms first. Both orders must end in the same secure session and the same three
// events.
struct XXCase {
    const char *name;
    bool mac_confirms_first;
};

TEST(SessionEndToEnd, NewMacPairsWithXXOnceBothUsersConfirm) {
    for (XXCase c : {XXCase{"Mac first", true}, XXCase{"iMac first", false}}) {
        SCOPED_TRACE(c.name);
        ReceiverSide rcv;
        // Opened before the Mac connects, because a new Mac is turned away with XX unless the
        // window is open or the link itself allows it.
        rcv.run([](mw_session &s) { EXPECT_EQ(mw_session_pair_window_opened(&s), 0); });
        Mac m(rcv, "Zoë's MacBook");
        ASSERT_TRUE(m.session.send_hello());
        ASSERT_EQ(m.session.pair_xx_to_code(), MW_PAIR_STEP_SHOW_CODE);
        // The Mac can have its code before the receiver's thread has recorded the event, so the
        // test waits before it reads events()[0].
        ASSERT_TRUE(eventually([&] { return !rcv.events().empty(); }));
        mw_pair_event shown = rcv.events()[0];
        EXPECT_EQ(shown.type, (uint32_t)MW_PAIR_EVENT_CODE_SHOWN);
        EXPECT_EQ(std::string(shown.code), m.session.code());
        EXPECT_STREQ(shown.name, "Zoë's MacBook");
        bool holds = false;
        rcv.run([&](mw_session &s) { holds = mw_session_pairing_holds(&s); });
        EXPECT_TRUE(holds);
        EXPECT_TRUE(rcv.delivered().empty()); // the hello waits

        if (c.mac_confirms_first) {
            ASSERT_TRUE(m.session.confirm_code());
            // The Mac's 'S' alone changes nothing the card can see.
            ASSERT_TRUE(eventually([&] {
                bool by_peer = false;
                rcv.run([&](mw_session &s) { by_peer = s.pairing.confirmed_by_peer; });
                return by_peer;
            }));
            // Starts at 1, so a 0 afterwards must come from the call.
            int rc = 1;
            rcv.run([&](mw_session &s) { rc = mw_session_pair_confirm(&s); });
            EXPECT_EQ(rc, 0);
        } else {
            int rc = 1;
            rcv.run([&](mw_session &s) { rc = mw_session_pair_confirm(&s); });
            EXPECT_EQ(rc, 0);
            // The iMac's confirmation alone leaves the session in pairing; the Mac's must follow.
            EXPECT_EQ(rcv.state(), (uint32_t)MW_SESSION_PAIRING);
            ASSERT_TRUE(m.session.confirm_code());
        }
        ASSERT_EQ(m.session.await_pairing_end(), MW_PAIR_STEP_SECURE);
        ASSERT_TRUE(eventually([&] { return rcv.delivered().size() == 1; }));
        EXPECT_EQ(text_of(rcv.delivered()[0].payload), m.session.hello());
        // The paired event may follow the held hello's delivery on the receiver's thread.
        ASSERT_TRUE(eventually([&] { return rcv.events().size() >= 3; }));
        auto ev = rcv.events();
        // Exactly three: the code shown, the request to save the Mac, and paired. The save comes
        // before the paired event, so a Mac is reported as paired only after its key was stored.
        ASSERT_EQ(ev.size(), 3u);
        EXPECT_EQ(ev[1].type, (uint32_t)MW_PAIR_EVENT_SAVE_MAC);
        EXPECT_EQ(ev[2].type, (uint32_t)MW_PAIR_EVENT_PAIRED);
        EXPECT_STREQ(ev[2].name, "Zoë's MacBook");
        EXPECT_TRUE(rcv.store_knows(m.session.identity().public_key()));

        Packet p;
        ASSERT_TRUE(m.session.read_inner(p));
        EXPECT_EQ(macpeer::json_string_member(p.text(), "nudgeKey"), kNudgeKeyText);
        ASSERT_TRUE(m.session.send_inner(0x12, std::string("ok")));
        ASSERT_TRUE(eventually([&] { return rcv.delivered().size() == 2; }));

        // Next time the same Mac is already paired.
        m.session.conn().close();
        // The receiver takes its next connection only after closing this one.
        ASSERT_TRUE(eventually([&] { return rcv.closed() == 1; }));
        // The same identity now gets in with KK, with no code and no new window, which shows that
        // the key saved during XX is really used.
        MacSession again(m.session.identity());
        ASSERT_TRUE(again.connect("127.0.0.1", rcv.port()));
        ASSERT_TRUE(again.read_profile());
        ASSERT_TRUE(again.send_hello());
        EXPECT_EQ(again.pair_kk(rcv.public_key()), MW_PAIR_STEP_SECURE);
    }
}

} // namespace
} // namespace sessiontest
