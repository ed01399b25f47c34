// The ways a connection is refused or ended before or after pairing: no pairing asked, no
// identity, packets too large before the session is secure, keys that do not match, the pairing
// window, cancels and time-outs, replays and tampering.
#include "receiver_side.h"
#include "tests/support/macpeer/mac_connection.h"

#include <gtest/gtest.h>

namespace sessiontest {
namespace {

using macpeer::Identity;
using macpeer::MacSession;

constexpr uint8_t kTeardown = 0x31;

const std::string kRefusalText = "{\"reason\":\"pairingRequired\"}";

// Connects and reads the profile but sends nothing, so that a test decides what the receiver sees
// first. send() writes raw bytes, which lets a test send packets that a well-behaved session would
// not produce.
struct Mac {
    MacSession session;
    explicit Mac(ReceiverSide &rcv, const Identity &id = Identity::random("Studio")) : session(id) {
        EXPECT_TRUE(session.connect("127.0.0.1", rcv.port()));
        EXPECT_TRUE(session.read_profile());
    }
    bool send(const Bytes &b) { return session.conn().send(b); }
};

// The Mac is told pairing is required, then the connection ends.
void expect_refusal_and_close(Mac &m) {
    macpeer::Packet p;
    ASSERT_TRUE(m.session.conn().read_packet(p));
    EXPECT_EQ(p.type, kTeardown);
    EXPECT_EQ(p.text(), kRefusalText);
    // The frame is a 4-byte length, a type byte and the 28 characters of the text: 4 + 1 + 28 =
    // 33.
    EXPECT_EQ(macpeer::frame(p.type, p.payload).size(), 33u);
    EXPECT_TRUE(m.session.conn().wait_closed());
    // Packets that arrive while waiting for the end are kept in dropped, so an empty list means
    // the refusal was the last thing sent.
    EXPECT_TRUE(m.session.conn().dropped.empty());
}

// The connection ends; nothing more comes before the end (once secure, only the sealed
// profile that the receiver sends right away).
void expect_silent_close(Mac &m, bool secure = false) {
    EXPECT_TRUE(m.session.conn().wait_closed());
    // The secure case allows for exactly one packet, since these tests do not read the sealed
    // profile themselves before calling this.
    EXPECT_EQ(m.session.conn().dropped.size(), secure ? 1u : 0u);
}

TEST(SessionRefusal, FirstPacketWithoutPairingIsAnsweredWithTheRefusal) {
    struct Case {
        const char *name;
        uint8_t type;
        std::string payload;
    };
    for (const Case &c : {
             // The hellos differ from an accepted one in a single point each: the member is
             // absent, has the value 1, is written 02, which is not a valid JSON number, or sits
             // inside another object instead of at the top level.
             Case{"session ack first", 0x12, "ack"},
             Case{"hello without pairing", 0x10, "{\"senderName\":\"x\"}"},
             Case{"pairing 1", 0x10, "{\"pairing\":1}"},
             Case{"leading zero", 0x10, "{\"pairing\":02}"},
             Case{"pairing nested only", 0x10, "{\"caps\":{\"pairing\":2}}"},
         }) {
        SCOPED_TRACE(c.name);
        ReceiverSide rcv;
        Mac m(rcv);
        ASSERT_TRUE(m.send(macpeer::frame(c.type, c.payload)));
        expect_refusal_and_close(m);
        // The refused packet must not reach the dispatcher either, even though the Mac did get an
        // answer.
        EXPECT_TRUE(rcv.delivered().empty());
    }
}

TEST(SessionRefusal, HelloAskingForPairingStartsIt) {
    ReceiverSide rcv;
    Mac m(rcv);
    // The smallest hello that is accepted: the pairing member alone, with the value 2.
    ASSERT_TRUE(m.send(macpeer::frame(0x10, std::string("{\"pairing\":2}"))));
    // The state changes on the receiver's thread some time after the send returns, so it is
    // polled.
    ASSERT_TRUE(eventually([&] { return rcv.state() == MW_SESSION_PAIRING; }));
    EXPECT_TRUE(rcv.delivered().empty());
    // During pairing the receiver's own packets are dropped without an error.
    EXPECT_EQ(rcv.send(0x40, "status"), 0);
    EXPECT_EQ(rcv.closed(), 0);
}

TEST(SessionRefusal, ReceiverWithoutIdentityRefusesEveryMac) {
    ReceiverOptions opt;
    // The constructor then skips creating the identity, and the profile goes out without any
    // pairing fields.
    opt.identity = false;
    ReceiverSide rcv(opt);
    Mac m(rcv);
    EXPECT_EQ(m.session.profile().find("pairing"), std::string::npos);
    // The hello is the normal one, so the refusal is due to the receiver's missing identity and
    // not to what the Mac asked for.
    ASSERT_TRUE(m.session.send_hello());
    expect_refusal_and_close(m);
    char text[160];
    rcv.run([&](mw_session &s) { mw_pair_mode_text(&s, text, sizeof text); });
    EXPECT_NE(std::string(text).find("refused"), std::string::npos);
}

TEST(SessionRefusal, HelloOfMoreThan4095BytesEndsWithoutAnswer) {
    ReceiverSide rcv;
    Mac m(rcv);
    // The text around the padding is 20 characters before and 2 after, so 4074 x's bring the hello
    // to 4096, one byte above the longest one allowed.
    std::string hello = "{\"pairing\":2,\"pad\":\"" + std::string(4096 - 22, 'x') + "\"}";
    ASSERT_EQ(hello.size(), 4096u);
    ASSERT_TRUE(m.send(macpeer::frame(0x10, hello)));
    expect_silent_close(m);
}

TEST(SessionRefusal, OversizedPacketsBeforeTheSessionIsSecureAreRefusedByTheirHeader) {
    struct Case {
        const char *name;
        bool hello_first;
        uint8_t type;
        // Written into the header as it stands; the bytes it promises need not follow. 64u << 20
        // is 67108864, or 64 MiB.
        uint32_t length_field;
        // Whether the Mac is told that pairing is required. Only a first packet that is not a
        // hello gets this answer; an oversized hello, or a wrong packet once pairing has begun,
        // ends the connection silently.
        bool refusal;
    };
    for (const Case &c : {
             Case{"huge hello", false, 0x10, 64u << 20, false},
             Case{"huge first packet of another type", false, 0x24, 64u << 20, true},
             Case{"pairing message above the pairing limit", true, 0x50, 600, false},
             Case{"sealed packet during pairing", true, 0x51, 65536, false},
             Case{"picture packet during pairing", true, 0x24, 100, false},
         }) {
        SCOPED_TRACE(c.name);
        ReceiverSide rcv;
        Mac m(rcv);
        if (c.hello_first) {
            ASSERT_TRUE(m.session.send_hello());
            // Makes sure that the header is judged in the pairing state and not as a first packet.
            ASSERT_TRUE(eventually([&] { return rcv.state() == MW_SESSION_PAIRING; }));
        }
        // Four bytes of length and one of type, which is all the receiver needs to decide.
        Bytes header;
        macpeer::put_be32(header, c.length_field);
        header.push_back(c.type);
        ASSERT_TRUE(m.send(header));
        // The Mac goes on writing; the receiver never buffers the promised megabytes.
        Bytes chunk(65536, 0x41);
        // At most 16 chunks of 65536 bytes, 1 MiB in all. The receiver may close at any moment, so
        // a failed send ends the loop and is not an error of the test.
        for (int i = 0; i < 16 && !m.session.conn().ended(); i++)
            if (!m.send(chunk)) break;
        if (c.refusal)
            expect_refusal_and_close(m);
        else
            expect_silent_close(m);
        // Twice the 65536 bytes reserved for one read. The peak is cleared on accept and not on
        // close, so it still describes the connection that has just ended.
        EXPECT_LE(rcv.rx_peak(), 131072u);
        EXPECT_TRUE(rcv.delivered().empty());
    }
}

TEST(SessionRefusal, KKWithAnUnknownMacOrAnotherReceiverKeyIsRejected) {
    ReceiverSide rcv;
    Identity paired = Identity::random("Paired");
    rcv.add_paired_mac(paired.public_key(), "Paired");
    {
        // The receiver does not have this key in its store, although the Mac uses the right
        // receiver key.
        Mac m(rcv, Identity::random("Stranger"));
        ASSERT_TRUE(m.session.send_hello());
        EXPECT_EQ(m.session.pair_kk(rcv.public_key()), MW_PAIR_STEP_REJECTED);
        EXPECT_EQ(m.session.pairing().reject_reason(), MW_PAIR_REJECT_UNKNOWN_MAC);
        expect_silent_close(m);
    }
    {
        // The reverse: the Mac is known, but it opens KK towards a key that is not this
        // receiver's. The two cases must give different reasons, as the Mac can then tell which
        // side's key is unknown.
        Mac m(rcv, paired);
        ASSERT_TRUE(m.session.send_hello());
        Identity other = Identity::random("Other iMac");
        EXPECT_EQ(m.session.pair_kk(other.public_key()), MW_PAIR_STEP_REJECTED);
        EXPECT_EQ(m.session.pairing().reject_reason(), MW_PAIR_REJECT_OTHER_RECEIVER);
        expect_silent_close(m);
    }
    EXPECT_TRUE(rcv.delivered().empty());
}

TEST(SessionRefusal, NewPairingNeedsTheWindowOrThisConnectionOnTheThunderboltBridge) {
    struct Case {
        const char *name;
        int link_kind;
        bool xdomain;
        bool open_window;
        // How far the clock moves between opening the window and connecting.
        int64_t wait_ms;
        bool approved;
    };
    for (const Case &c : {
             // Two ways lead to approval: an open window, or link kind 1 together with a
             // Thunderbolt link. Either half of the second alone is refused. The window lasts
             // 120000 ms with the end excluded: after 119999 ms one millisecond is left, after
             // 120000 none.
             Case{"nothing", 0, false, false, 0, false},
             Case{"window open", 0, false, true, 0, true},
             Case{"window at its last millisecond", 0, false, true, 119999, true},
             Case{"window ran out", 0, false, true, 120000, false},
             Case{"bridge with a Thunderbolt link", 1, true, false, 0, true},
             Case{"bridge without a link", 1, false, false, 0, false},
             Case{"a link, but this connection is not on the bridge", 2, true, false, 0, false},
         }) {
        SCOPED_TRACE(c.name);
        ReceiverOptions opt;
        opt.link_kind = c.link_kind;
        opt.xdomain = c.xdomain;
        ReceiverSide rcv(opt);
        // Opened before the clock moves, so that wait_ms is the window's age when the Mac arrives.
        if (c.open_window) rcv.run([](mw_session &s) { mw_session_pair_window_opened(&s); });
        rcv.advance_ms(c.wait_ms);
        Mac m(rcv);
        ASSERT_TRUE(m.session.send_hello());
        int r = m.session.pair_xx_to_code();
        if (c.approved) {
            EXPECT_EQ(r, MW_PAIR_STEP_SHOW_CODE);
        } else {
            EXPECT_EQ(r, MW_PAIR_STEP_REJECTED);
            // The Mac learns that the moment was wrong, which is a different reason from an
            // unknown key.
            EXPECT_EQ(m.session.pairing().reject_reason(), MW_PAIR_REJECT_NOT_NOW);
            expect_silent_close(m);
        }
    }
}

TEST(SessionRefusal, PairingWindowCountsDownAndIsUsedOnce) {
    ReceiverSide rcv;
    uint64_t left = 0;
    rcv.run([&](mw_session &s) {
        mw_session_pair_window_opened(&s);
        // Read in the same piece of work as the opening, with the clock standing still, so the
        // full 120000 ms are left. After 30000 ms it must be exactly 90000.
        left = mw_session_pair_window_remaining(&s);
    });
    EXPECT_EQ(left, 120000u);
    rcv.advance_ms(30000);
    rcv.run([&](mw_session &s) { left = mw_session_pair_window_remaining(&s); });
    EXPECT_EQ(left, 90000u);
    {
        Mac m(rcv);
        ASSERT_TRUE(m.session.send_hello());
        // Reaching the code uses the window up: the time left falls from 90000 to 0 although the
        // clock has not moved.
        ASSERT_EQ(m.session.pair_xx_to_code(), MW_PAIR_STEP_SHOW_CODE);
    }
    rcv.run([&](mw_session &s) { left = mw_session_pair_window_remaining(&s); });
    EXPECT_EQ(left, 0u);
    // Leaving the block above ended the first Mac's connection. Waiting for the receiver to close
    // it gives the second Mac a connection of its own.
    ASSERT_TRUE(eventually([&] { return rcv.closed() == 1; }));
    Mac second(rcv);
    ASSERT_TRUE(second.session.send_hello());
    // One opening lets in one new Mac, even when the first pairing was never finished.
    EXPECT_EQ(second.session.pair_xx_to_code(), MW_PAIR_STEP_REJECTED);
}

// The window's end is told once, when it ran out unused; a used window never runs out.
TEST(SessionRefusal, AnUnusedPairingWindowSaysOnceThatItClosed) {
    ReceiverSide rcv;
    int expired = -1;
    rcv.run([&](mw_session &s) {
        // Asked before any window was opened, this must say 0: there is nothing that could have
        // run out.
        expired = mw_session_pair_window_expired(&s);
        mw_session_pair_window_opened(&s);
    });
    EXPECT_EQ(expired, 0);
    rcv.advance_ms(119999);
    rcv.run([&](mw_session &s) { expired = mw_session_pair_window_expired(&s); });
    EXPECT_EQ(expired, 0);
    // 119999 + 1 = 120000, the first moment at which the window counts as over.
    rcv.advance_ms(1);
    rcv.run([&](mw_session &s) { expired = mw_session_pair_window_expired(&s); });
    EXPECT_EQ(expired, 1);
    rcv.advance_ms(1000);
    // The same question a second later gives 0 again, so whoever polls this can tell the user
    // without repeating it.
    rcv.run([&](mw_session &s) { expired = mw_session_pair_window_expired(&s); });
    EXPECT_EQ(expired, 0);
    {
        Mac late(rcv);
        ASSERT_TRUE(late.session.send_hello());
        EXPECT_EQ(late.session.pair_xx_to_code(), MW_PAIR_STEP_REJECTED);
    }
    ASSERT_TRUE(eventually([&] { return rcv.closed() == 1; }));
    // A window that ran out can be opened again. This one is used, and must therefore not be
    // reported after its time.
    rcv.run([&](mw_session &s) { mw_session_pair_window_opened(&s); });
    {
        Mac m(rcv);
        ASSERT_TRUE(m.session.send_hello());
        ASSERT_EQ(m.session.pair_xx_to_code(), MW_PAIR_STEP_SHOW_CODE);
    }
    // Well past 120000 ms, so an unused window would be reported here.
    rcv.advance_ms(200000);
    rcv.run([&](mw_session &s) { expired = mw_session_pair_window_expired(&s); });
    EXPECT_EQ(expired, 0);
}

// XX up to the code on screen, with the window open.
void to_code(ReceiverSide &rcv, Mac &m) {
    // The caller must have opened the window before this. On return the event with the code is
    // recorded, so events()[0] can be read.
    ASSERT_TRUE(m.session.send_hello());
    ASSERT_EQ(m.session.pair_xx_to_code(), MW_PAIR_STEP_SHOW_CODE);
    ASSERT_TRUE(eventually([&] { return !rcv.events().empty(); }));
}

// Checks how the pairing card is told of the end. mac_reason carries the number the Mac sent with
// its own cancel and stays 0 for every other ending tested here.
void expect_ended(ReceiverSide &rcv, uint32_t reason, uint32_t mac_reason = 0) {
    // The save request, when there is one, comes before the end: wait for the end itself.
    ASSERT_TRUE(eventually([&] {
        auto events = rcv.events();
        // At least two events, as the code was shown first. The last one is compared and not the
        // second, because a save request may stand between them.
        return events.size() >= 2 && events.back().type == MW_PAIR_EVENT_ENDED;
    }));
    mw_pair_event ev = rcv.events().back();
    EXPECT_EQ(ev.type, (uint32_t)MW_PAIR_EVENT_ENDED);
    EXPECT_EQ(ev.reason, reason);
    EXPECT_EQ(ev.mac_reason, mac_reason);
    // The hello was held during pairing, and a pairing that failed must not release it.
    EXPECT_TRUE(rcv.delivered().empty());
}

TEST(SessionRefusal, TheIMacsUserCancelsWhileTheCodeShows) {
    ReceiverSide rcv;
    rcv.run([](mw_session &s) { mw_session_pair_window_opened(&s); });
    Mac m(rcv);
    to_code(rcv, m);
    int rc = 0;
    rcv.run([&](mw_session &s) { rc = mw_session_pair_cancel(&s); });
    // -1 says that the session is over. The test does not close the connection itself: step()
    // finds the session failed on its next pass and does so.
    EXPECT_EQ(rc, -1);
    // The Mac is told why before the connection goes, so the cancel message has to be sent ahead
    // of the close.
    EXPECT_EQ(m.session.await_pairing_end(), MW_PAIR_STEP_CANCELLED);
    EXPECT_EQ(m.session.pairing().cancel_reason(), MW_PAIR_CANCEL_USER);
    expect_ended(rcv, MW_PAIR_END_USER);
    expect_silent_close(m);
    EXPECT_FALSE(rcv.store_knows(m.session.identity().public_key()));
}

TEST(SessionRefusal, TheMacsUserCancelsWhileTheCodeShows) {
    ReceiverSide rcv;
    rcv.run([](mw_session &s) { mw_session_pair_window_opened(&s); });
    Mac m(rcv);
    to_code(rcv, m);
    // The 7 is an arbitrary reason chosen by the test. It must come back unchanged in mac_reason,
    // next to an end reason that says the Mac cancelled.
    ASSERT_TRUE(m.send(m.session.pairing().cancel(7)));
    expect_ended(rcv, MW_PAIR_END_MAC, 7);
    expect_silent_close(m);
}

TEST(SessionRefusal, CodeNotConfirmedWithin120SecondsEndsThePairing) {
    ReceiverSide rcv;
    rcv.run([](mw_session &s) { mw_session_pair_window_opened(&s); });
    Mac m(rcv);
    to_code(rcv, m);
    ASSERT_TRUE(m.session.confirm_code()); // the Mac's side alone is not enough
    // Neither 0 nor -1, so both checks below depend on what the calls return.
    int rc = 9;
    // The clock has not moved since the code was shown, so this stands one millisecond before the
    // limit: the check must still let the pairing go on, and end it after one more.
    rcv.advance_ms(119999);
    rcv.run([&](mw_session &s) { rc = mw_session_pair_check_timeout(&s); });
    EXPECT_EQ(rc, 0);
    rcv.advance_ms(1);
    rcv.run([&](mw_session &s) { rc = mw_session_pair_check_timeout(&s); });
    EXPECT_EQ(rc, -1);
    // The time-out is sent to the Mac as a cancel with its own reason, so the Mac need not run the
    // same clock.
    EXPECT_EQ(m.session.await_pairing_end(), MW_PAIR_STEP_CANCELLED);
    EXPECT_EQ(m.session.pairing().cancel_reason(), MW_PAIR_CANCEL_TIMEOUT);
    expect_ended(rcv, MW_PAIR_END_TIMEOUT);
    expect_silent_close(m);
}

TEST(SessionRefusal, KeyThatCannotBeSavedEndsThePairing) {
    ReceiverOptions opt;
    // Both users confirm here, so saving the key is the one step that can fail.
    opt.save_fails = true;
    ReceiverSide rcv(opt);
    rcv.run([](mw_session &s) { mw_session_pair_window_opened(&s); });
    Mac m(rcv);
    to_code(rcv, m);
    ASSERT_TRUE(m.session.confirm_code());
    rcv.run([](mw_session &s) { mw_session_pair_confirm(&s); });
    // The Mac has already confirmed, but it must not take the pairing as done: a receiver that
    // forgot its key would turn it away with KK next time.
    EXPECT_EQ(m.session.await_pairing_end(), MW_PAIR_STEP_CANCELLED);
    EXPECT_EQ(m.session.pairing().cancel_reason(), MW_PAIR_CANCEL_NOT_SAVED);
    // The events are then the code shown, the save request and the end, which is why
    // expect_ended() looks at the last one.
    expect_ended(rcv, MW_PAIR_END_NOT_SAVED);
    expect_silent_close(m);
}

TEST(SessionRefusal, ConnectionGoneWhileTheCodeShowsClearsTheCard) {
    ReceiverSide rcv;
    rcv.run([](mw_session &s) { mw_session_pair_window_opened(&s); });
    {
        // Destroyed at the end of the block with the code still unconfirmed, which closes the
        // connection from the Mac's side.
        Mac m(rcv);
        to_code(rcv, m);
    }
    // The receiver notices the end; the next connection resets the session.
    ASSERT_TRUE(eventually([&] { return rcv.closed() == 1; }));
    // Closing alone does not reset the session; accept_one() does, before it sends the profile. By
    // the time this constructor has read the profile, the end has been recorded.
    Mac next(rcv);
    expect_ended(rcv, MW_PAIR_END_RESET);
}

// Someone between the Mac and the iMac runs its own XX with each: the two codes differ, the
// users see it, and the iMac's user cancels. Nothing is saved.
TEST(SessionRefusal, ManInTheMiddleShowsDifferentCodesAndIsCancelled) {
    ReceiverSide rcv;
    rcv.run([](mw_session &s) { mw_session_pair_window_opened(&s); });
    // The same name as the real Mac but other keys, so the name on the card gives nothing away.
    Identity mallory = Identity::random("Studio");
    Mac middle(rcv, mallory); // the receiver sees this one
    to_code(rcv, middle);
    std::string receiver_code = rcv.events()[0].code;

    // The real Mac pairs with the man in the middle, who answers as a receiver would.
    Identity mac_id = Identity::random("Studio");
    // Both halves use one negotiation hash, taken from the hello and profile of the connection in
    // the middle. The handshakes therefore succeed, and the code is left as the thing that
    // differs.
    Bytes nhash = macpeer::negotiation_hash(middle.session.hello(), middle.session.profile());
    macpeer::Pairing mac(mac_id, nhash);
    mw_pair_ctx fake{};
    mw_pair_config rc{};
    rc.role = MW_PAIR_ROLE_RESPONDER;
    rc.suite = MW_PAIR_SUITE_AES;
    rc.identity = mallory.keys;
    rc.random = mw_pair_random;
    memcpy(rc.negotiation_hash, nhash.data(), 32);
    // Stands in for the pairing window: this responder accepts a new Mac at any time.
    rc.approve_xx = [](void *) { return true; };
    ASSERT_EQ(mw_pair_init(&fake, &rc), 0);
    uint8_t reply[MW_PAIR_REPLY_MIN];
    // Takes a framed packet apart (type at byte 4, payload from byte 5), runs one step of the
    // responder and returns the result with its answer. The answer is copied out, because the next
    // call writes into the same reply buffer.
    auto relay = [&](const Bytes &pkt, mw_pair_ctx *to) {
        mw_pair_output out{reply, sizeof reply, 0, nullptr, 0, 0};
        macpeer::Packet p;
        p.type = pkt[4];
        p.payload.assign(pkt.begin() + 5, pkt.end());
        int r = mw_pair_step(to, p.type, p.payload.data(), p.payload.size(), &out);
        return std::make_pair(r, Bytes(reply, reply + out.reply_len));
    };
    // The order of the steps is fixed: the Mac opens, the responder answers, the Mac sends its
    // second message, and the responder's last answer lets the Mac work out its code. The
    // responder has its own code one message earlier.
    auto [r1, msg1] = relay(mac.start_xx(), &fake);
    ASSERT_EQ(r1, MW_PAIR_STEP_NONE);
    macpeer::Packet p1{msg1[4], Bytes(msg1.begin() + 5, msg1.end())};
    Bytes msg2;
    ASSERT_EQ(mac.step(p1, &msg2, nullptr), MW_PAIR_STEP_NONE);
    auto [r3, reveal] = relay(msg2, &fake);
    ASSERT_EQ(r3, MW_PAIR_STEP_SHOW_CODE);
    macpeer::Packet p2{reveal[4], Bytes(reveal.begin() + 5, reveal.end())};
    ASSERT_EQ(mac.step(p2, nullptr, nullptr), MW_PAIR_STEP_SHOW_CODE);
    // Clears the responder's key material once both sides have reached their codes.
    mw_pair_wipe(&fake);

    // Each code comes from its own exchange with its own keys, so the two screens disagree even
    // though every message was accepted.
    EXPECT_NE(mac.code(), receiver_code);
    int rc_cancel = 0;
    rcv.run([&](mw_session &s) { rc_cancel = mw_session_pair_cancel(&s); });
    EXPECT_EQ(rc_cancel, -1);
    EXPECT_EQ(middle.session.await_pairing_end(), MW_PAIR_STEP_CANCELLED);
    expect_ended(rcv, MW_PAIR_END_USER);
    // The receiver would have stored this key, not the real Mac's, if its user had confirmed.
    EXPECT_FALSE(rcv.store_knows(mallory.public_key()));
}

// A KK opening that succeeds, as someone on the wire records it: the hello and the Mac's first
// pairing message.
struct RecordedOpening {
    std::string hello;
    Bytes first;
};

void record_kk_opening(Mac &m, ReceiverSide &rcv, RecordedOpening *out) {
    ASSERT_TRUE(m.session.send_hello());
    out->hello = m.session.hello();
    // Done by hand instead of with pair_kk(), because the exact bytes of the first message must be
    // kept to be sent again.
    out->first = m.session.pairing().start_kk(rcv.public_key());
    ASSERT_TRUE(m.send(out->first));
    macpeer::Packet answer;
    ASSERT_TRUE(m.session.conn().read_packet(answer));
    ASSERT_EQ(m.session.pairing().step(answer, nullptr, nullptr), MW_PAIR_STEP_SECURE);
}

TEST(SessionRefusal, RecordedKKOpeningOpensNothingOnAnotherConnection) {
    // Every connection's profile carries a nonce of its own, and the negotiation hash covers
    // it: a recorded opening fails on a later connection, also after the receiver restarted
    // and remembers nothing of the first one.
    for (bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "after a restart" : "same process");
        ReceiverSide rcv;
        Identity me = Identity::random("Studio");
        rcv.add_paired_mac(me.public_key(), "Studio");
        RecordedOpening rec;
        {
            Mac m(rcv, me);
            // The helper's ASSERTs return from the helper alone; this macro stops the test as
            // well, so that an empty recording is never replayed.
            ASSERT_NO_FATAL_FAILURE(record_kk_opening(m, rcv, &rec));
            // Within the connection a second copy is refused.
            ASSERT_TRUE(m.send(rec.first));
            EXPECT_TRUE(m.session.conn().wait_closed());
        }
        ASSERT_TRUE(eventually([&] { return rcv.closed() == 1; }));
        // The paired Mac is read back from the file, so a refusal below does not come from an
        // empty store.
        if (restart) rcv.restart();
        size_t delivered = rcv.delivered().size();
        // The hello of the first connection. restart() leaves the records alone, so the number
        // holds in both rounds.
        EXPECT_EQ(delivered, 1u);

        // The identity here does not matter: everything sent below comes from the recording, and
        // only the connection, with its new nonce, is different.
        Mac replay(rcv, Identity::random("Replay"));
        ASSERT_TRUE(replay.send(macpeer::frame(0x10, rec.hello)));
        ASSERT_TRUE(replay.send(rec.first));
        expect_silent_close(replay);
        EXPECT_EQ(rcv.delivered().size(), delivered);
        // KK shows no card, so neither the opening that worked nor the failed one may leave an
        // event.
        EXPECT_TRUE(rcv.events().empty());

        // The Mac itself still gets in.
        Mac again(rcv, me);
        ASSERT_TRUE(again.session.send_hello());
        EXPECT_EQ(again.session.pair_kk(rcv.public_key()), MW_PAIR_STEP_SECURE);
        EXPECT_TRUE(eventually([&] { return rcv.delivered().size() == delivered + 1; }));
    }
}

TEST(SessionRefusal, TamperedOrReplayedSealedPieceEndsTheSession) {
    for (bool replay : {false, true}) {
        SCOPED_TRACE(replay ? "replayed" : "tampered");
        ReceiverSide rcv;
        Identity me = Identity::random("Studio");
        rcv.add_paired_mac(me.public_key(), "Studio");
        Mac m(rcv, me);
        ASSERT_TRUE(m.session.send_hello());
        ASSERT_EQ(m.session.pair_kk(rcv.public_key()), MW_PAIR_STEP_SECURE);
        Bytes good = m.session.pairing().seal(macpeer::frame(0x12, std::string("one")));
        ASSERT_TRUE(m.send(good));
        // One case sends the accepted piece again, byte for byte. The other seals a new packet,
        // next in order, so that the changed bit is its single defect.
        Bytes bad =
            replay ? good : m.session.pairing().seal(macpeer::frame(0x12, std::string("two")));
        // The header takes bytes 0 to 4, so byte 10 lies in the sealed body, and the length and
        // type stay as they were.
        if (!replay) bad[10] ^= 0x01;
        ASSERT_TRUE(m.send(bad));
        // The sealed profile was never read, so it is the one packet still expected before the
        // end.
        expect_silent_close(m, true);
        ASSERT_EQ(rcv.delivered().size(), 2u); // the hello and the first packet
        // The good piece before the bad one was delivered and stays delivered.
        EXPECT_EQ(rcv.delivered()[1].text(), "one");
    }
}

TEST(SessionRefusal, PairingOrRawPicturePacketInsideTheSealedStreamEndsTheSession) {
    // These types are refused even when they arrive correctly sealed, because they have no place
    // inside the stream.
    for (uint8_t inner : {uint8_t(0x22), uint8_t(0x50), uint8_t(0x52), uint8_t(0x55)}) {
        SCOPED_TRACE(int(inner));
        ReceiverSide rcv;
        Identity me = Identity::random("Studio");
        rcv.add_paired_mac(me.public_key(), "Studio");
        Mac m(rcv, me);
        ASSERT_TRUE(m.session.send_hello());
        ASSERT_EQ(m.session.pair_kk(rcv.public_key()), MW_PAIR_STEP_SECURE);
        // Three packets in one stream, with the forbidden one in the middle. Delivery must stop
        // exactly there.
        Bytes stream = macpeer::frame(0x12, std::string("before"));
        Bytes bad = macpeer::frame(inner, std::string("x"));
        Bytes after = macpeer::frame(0x12, std::string("after"));
        stream.insert(stream.end(), bad.begin(), bad.end());
        stream.insert(stream.end(), after.begin(), after.end());
        ASSERT_TRUE(m.session.send_inner_stream(stream));
        expect_silent_close(m, true);
        // The hello and "before". A third packet would mean that the session went on reading after
        // the forbidden one.
        ASSERT_EQ(rcv.delivered().size(), 2u);
        EXPECT_EQ(rcv.delivered()[1].text(), "before");
    }
}

} // namespace
} // namespace sessiontest
