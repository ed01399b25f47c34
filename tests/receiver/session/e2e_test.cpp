// Whole sessions between the Mac peer and the receiver core over loopback TCP: the profile
// before and after the session is secure, KK and XX pairing with the card, the end of a session,
// the refusal of an off-cable connection, and the diagnostic-logs answer.
#include "loopback.h"

#include "receiver/base/input_log.h"
#include "receiver/base/packet_types.h"
#include "receiver/session/workers.h"
#include "tests/support/macpeer/mac_connection.h"

#include <gtest/gtest.h>

namespace coretest {
namespace {

using macpeer::Identity;
using macpeer::MacSession;
using macpeer::Packet;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// A recognisable text planted as the nudge key, so that a plain search shows whether it turned up
// in a profile or in the log.
constexpr const char *kKey = "00112233445566778899aabbccddeeff";

// Writes straight into the receiver's state. Both tests that use it call it before the Mac
// connects, so the key is already there when the first profile goes out.
void with_nudge_key(Loopback &rcv) {
    rcv.rig.r->nudge_on = true;
    snprintf(rcv.rig.r->nudge_key, sizeof rcv.rig.r->nudge_key, "%s", kKey);
}

// A Mac already paired with the receiver, up to a secure session.
void kk_session(Loopback &rcv, MacSession &mac) {
    // KK needs each side to know the other's public key beforehand, so the Mac's key is stored
    // before the connection is made. The steps after it follow the protocol: profile, hello,
    // handshake. A failed ASSERT leaves only this helper, not the test that called it.
    rcv.add_paired_mac(mac.identity().public_key(), "Studio");
    ASSERT_TRUE(mac.connect("127.0.0.1", rcv.port()));
    ASSERT_TRUE(mac.read_profile());
    ASSERT_TRUE(mac.send_hello(",\"senderName\":\"Studio\""));
    ASSERT_EQ(mac.pair_kk(rcv.public_key()), MW_PAIR_STEP_SECURE);
}

TEST(CoreEndToEnd, KKSessionAndTheNudgeKeyOnlySealed) {
    Loopback rcv;
    with_nudge_key(rcv);
    MacSession mac(Identity::random("Studio"));
    CaptureStderr();
    kk_session(rcv, mac);
    // The profile sent before the session is secure has the nudgeKey field but leaves it empty;
    // the next check makes sure the key is nowhere else in it either.
    EXPECT_NE(mac.profile().find("\"nudgeKey\":\"\""), std::string::npos) << mac.profile();
    EXPECT_EQ(mac.profile().find(kKey), std::string::npos);
    EXPECT_NE(mac.profile().find("\"pairing\":2"), std::string::npos);
    Packet p;
    // The first sealed packet is the profile again, and this copy carries the real key.
    ASSERT_TRUE(mac.read_inner(p));
    EXPECT_EQ(p.type, MW_PKT_DISPLAY_PROFILE);
    EXPECT_NE(p.text().find(std::string("\"nudgeKey\":\"") + kKey + "\""), std::string::npos);
    // The live flag is read inside run, in the receiver's own loop, and polled because the Mac can
    // finish the handshake before the receiver has marked the session live.
    ASSERT_TRUE(eventually([&] {
        bool live = false;
        rcv.run([&] { live = rcv.rig.r->session_live; });
        return live;
    }));
    std::string name;
    rcv.run([&] { name = rcv.rig.r->sender_name; });
    EXPECT_EQ(name, "Studio");
    std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("[net] pairing: KK established (ChaCha20-Poly1305); the cursor lane"),
              std::string::npos);
    EXPECT_NE(err.find("client connected (Mac on the Thunderbolt cable)"), std::string::npos);
    EXPECT_NE(err.find("session on the Thunderbolt cable (bridge0)"), std::string::npos);
    EXPECT_EQ(err.find(kKey), std::string::npos) << "the nudge key is never logged";
}

TEST(CoreEndToEnd, XXWithTheCardAndTheCodeNeverLogged) {
    Loopback rcv;
    with_nudge_key(rcv);
    rcv.rig.xdomain = false; // a new Mac pairs only through the window
    MacSession mac(Identity::random("Studio"));
    CaptureStderr();
    ASSERT_TRUE(mac.connect("127.0.0.1", rcv.port()));
    ASSERT_TRUE(mac.read_profile());
    // The window has to be open before the hello, since this Mac's key is not stored and xdomain
    // is off.
    rcv.run([] { mw_main_pair_window_opened(); });
    EXPECT_GE(rcv.rig.fakes.find("windows.paircard_window_opened"), 0);
    ASSERT_TRUE(mac.send_hello());
    ASSERT_EQ(mac.pair_xx_to_code(), MW_PAIR_STEP_SHOW_CODE);
    // The Mac may have its code before the receiver's card shows one, so the test waits for the
    // card before anyone confirms.
    ASSERT_TRUE(
        eventually([&] { return rcv.rig.fakes.find("windows.paircard_show_code(Studio)") >= 0; }));
    std::string code = mac.code();
    ASSERT_EQ(code.size(), 6u);
    // Both people confirm, first on the iMac and then on the Mac; the pairing is awaited only
    // after both.
    rcv.run([] { mw_main_pair_confirmed(); });
    ASSERT_TRUE(mac.confirm_code());
    ASSERT_EQ(mac.await_pairing_end(), MW_PAIR_STEP_SECURE);
    Packet p;
    ASSERT_TRUE(mac.read_inner(p));
    EXPECT_EQ(p.type, MW_PKT_DISPLAY_PROFILE);
    ASSERT_TRUE(eventually([&] { return rcv.rig.fakes.find("display.mark_paired") >= 0; }));
    EXPECT_GE(rcv.rig.fakes.find("windows.paircard_step(4)"), 0);
    // An empty run waits for one more turn of the receiver's loop, so that lines it was still
    // writing are in the captured text.
    rcv.run([] {});
    std::string err = GetCapturedStderr();
    EXPECT_EQ(err.find(code), std::string::npos) << "the code reaches only the card";
    EXPECT_NE(err.find("a code is on screen for \"Studio\""), std::string::npos);
    EXPECT_NE(err.find("the iMac's user confirmed the code"), std::string::npos);
    EXPECT_NE(err.find("the Mac's key is saved"), std::string::npos);
    EXPECT_NE(err.find("paired with \"Studio\""), std::string::npos);
    char held[MW_PAIR_CODE_TEXT];
    // The code is copied in the receiver's loop, not read from the test's thread while the loop
    // may be changing it.
    rcv.run([&] { memcpy(held, rcv.rig.r->pair_code, sizeof held); });
    EXPECT_EQ(held[0], 0) << "the kept code is wiped once paired";
}

TEST(CoreEndToEnd, TeardownEndsInTheWatchdogAndTheSessionEnd) {
    Loopback rcv;
    MacSession mac(Identity::random("Studio"));
    kk_session(rcv, mac);
    // Capture starts after the session is up, so the text holds the lines of its end and not those
    // of the pairing.
    CaptureStderr();
    ASSERT_TRUE(mac.send_inner(MW_PKT_TEARDOWN, std::string("bye")));
    EXPECT_TRUE(mac.conn().wait_closed());
    // The Mac seeing the socket close does not mean the receiver has finished its side, so that is
    // waited for separately.
    ASSERT_TRUE(eventually([&] { return !rcv.connected(); }));
    std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("[main] teardown requested by sender: bye\n"), std::string::npos);
    EXPECT_NE(err.find("client disconnected"), std::string::npos);
    EXPECT_GE(rcv.rig.fakes.find("display.set_streaming(0)"), 0);
}

TEST(CoreEndToEnd, TheNewMacsLaneAddressComesOnlyAfterTheLastTileSessionsAdmissionWent) {
    Loopback rcv;
    // Static because the hook is a lambda without captures and could not reach a local variable.
    // It starts at 1 so that reading 0 later proves that the hook ran and saw a cleared address.
    static std::atomic<uint32_t> peer_at_reset{1};
    rcv.run([&] {
        rcv.rig.r->lane_peer = 0; // as the last session's end left it
        rcv.rig.r->hooks.media_session_reset = [](mw_receiver *r) {
            peer_at_reset = r->lane_peer.load();
        };
    });
    MacSession mac(Identity::random("Studio"));
    ASSERT_TRUE(mac.connect("127.0.0.1", rcv.port()));
    ASSERT_TRUE(eventually([&] { return rcv.accepts() == 1; }));
    // At the time of the reset the address was still the cleared one; the new Mac's must not be in
    // place yet.
    EXPECT_EQ(peer_at_reset.load(), 0u);
    uint32_t peer = 0;
    rcv.run([&] { peer = rcv.rig.r->lane_peer.load(); });
    EXPECT_EQ(peer, htonl(INADDR_LOOPBACK));
}

TEST(CoreEndToEnd, StaleSessionClosesUnlessAPairingHoldsIt) {
    Loopback rcv;
    MacSession mac(Identity::random("Studio"));
    ASSERT_TRUE(mac.connect("127.0.0.1", rcv.port()));
    ASSERT_TRUE(mac.read_profile());
    rcv.run([] { mw_main_pair_window_opened(); });
    ASSERT_TRUE(mac.send_hello());
    ASSERT_EQ(mac.pair_xx_to_code(), MW_PAIR_STEP_SHOW_CODE);
    ASSERT_TRUE(
        eventually([&] { return rcv.rig.fakes.find("windows.paircard_show_code(Studio)") >= 0; }));
    rcv.rig.now += 11000; // the code is up: the silent session stays
    // The clock is moved by hand, so these turns give the receiver's loop a chance to see the new
    // time and to close the session if it were going to.
    rcv.run([] {});
    rcv.run([] {});
    EXPECT_TRUE(rcv.connected());
    CaptureStderr();
    // Cancelling takes away the pairing that held the silent session open, and the connection
    // closes.
    rcv.run([] { mw_main_pair_cancelled(); });
    EXPECT_TRUE(mac.conn().wait_closed());
    std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("the iMac's user cancelled"), std::string::npos);

    // A connection that never pairs is closed at its opening deadline, before it goes stale.
    MacSession quiet(Identity::random("Quiet"));
    ASSERT_TRUE(quiet.connect("127.0.0.1", rcv.port()));
    ASSERT_TRUE(quiet.read_profile());
    CaptureStderr();
    // The step of 10000 ms is past the 5000 ms deadline for becoming secure, and the log line
    // names that deadline as the reason.
    rcv.rig.now += 10000;
    EXPECT_TRUE(quiet.conn().wait_closed());
    EXPECT_NE(GetCapturedStderr().find("closed the connection from 127.0.0.1: not secure within "
                                       "5000 ms of being taken\n"),
              std::string::npos);
}

// Bytes do not buy an unauthenticated connection time: one that trickles a byte at a time is
// closed 5 s after it was taken, with one line, and the next connection is served.
TEST(CoreEndToEnd, ATricklingConnectionIsClosedAtItsDeadline) {
    Loopback rcv;
    rcv.rig.now = 1000000;
    MacSession slow(Identity::random("Slow"));
    ASSERT_TRUE(slow.connect("127.0.0.1", rcv.port()));
    ASSERT_TRUE(slow.read_profile());
    CaptureStderr();
    // A hello of 40 bytes, a byte every 1.2 s of the receiver's clock.
    const macpeer::Bytes hello = {0, 0, 0, 40, MW_PKT_SENDER_HELLO, '{'};
    // Four rounds of 1200 ms bring the clock to 4800 ms, still under the limit, so the connection
    // must be open after each one.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(slow.conn().send(macpeer::Bytes{hello[static_cast<size_t>(i)]}));
        // One turn at the old time, then one at the new time, so the byte sent and the clock step
        // can each take effect before the check.
        rcv.run([] {});
        rcv.rig.now += 1200;
        rcv.run([] {});
        ASSERT_TRUE(rcv.connected()) << i;
    }
    ASSERT_TRUE(slow.conn().send(macpeer::Bytes{hello[4]}));
    // 4800 and 200 make exactly 5000 ms. The byte sent just before must not have pushed the
    // deadline back.
    rcv.rig.now += 200; // 5000 ms since it was taken
    EXPECT_TRUE(slow.conn().wait_closed());
    std::string err = GetCapturedStderr();
    const std::string line = "closed the connection from 127.0.0.1: not secure within 5000 ms";
    ASSERT_NE(err.find(line), std::string::npos) << err;
    // The first and the last match being at the same place means the line was written once.
    EXPECT_EQ(err.find(line), err.rfind(line)) << err;

    MacSession mac(Identity::random("Studio"));
    kk_session(rcv, mac);
    // 6000 ms would be too long for an unsecured connection, but a secure one is no longer bound
    // by that deadline.
    rcv.rig.now += 6000; // secure: the opening deadline is behind it
    rcv.run([] {});
    EXPECT_TRUE(rcv.connected());
}

TEST(CoreEndToEnd, OffCableRefusalLoggedAtMostEvery10s) {
    Loopback rcv("lo");
    CaptureStderr();
    // Refusals come at 0, 3 and 11 seconds. The first is logged, the second falls within 10 s of
    // it and is silent, the third is logged again: two lines for three refusals.
    for (uint64_t at : {0u, 3000u, 11000u}) {
        rcv.rig.now = 1000000 + at;
        int before = rcv.refusals();
        macpeer::Connection c;
        ASSERT_TRUE(c.connect("127.0.0.1", rcv.port()));
        EXPECT_TRUE(c.wait_closed());
        // Waits until this refusal is counted, so the clock does not jump ahead while it is still
        // being handled.
        ASSERT_TRUE(eventually([&] { return rcv.refusals() > before; }));
    }
    std::string err = GetCapturedStderr();
    const std::string line = "refused 127.0.0.1 on lo: not the Thunderbolt cable or a USB cable";
    int lines = 0;
    for (size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1))
        lines++;
    EXPECT_EQ(lines, 2) << err;
    EXPECT_EQ(rcv.accepts(), 0);
}

TEST(CoreEndToEnd, DiagnosticLogsAnswerEmpty) {
    // The input log is shared by the whole process. Lines left by an earlier test would make the
    // answer non-empty, so the test is skipped in that case.
    std::vector<char> probe(MW_INPUT_RING_SIZE + 1);
    if (mw_input_log_copy(probe.data(), probe.size()) != 0)
        GTEST_SKIP() << "an earlier test in this process wrote input log lines";
    Loopback rcv;
    MacSession mac(Identity::random("Studio"));
    kk_session(rcv, mac);
    Packet p;
    ASSERT_TRUE(mac.send_inner(MW_PKT_SESSION_ACK, std::string("go")));
    CaptureStderr();
    // The results are kept in variables and asserted after the capture has ended, since an ASSERT
    // that failed in between would leave the test with the capture still running.
    bool sent = mac.send_inner(MW_PKT_DIAG_LOGS, std::string());
    bool read = sent && mac.read_inner(p);
    rcv.run([] {});
    std::string err = GetCapturedStderr();
    ASSERT_TRUE(read);
    EXPECT_EQ(p.type, MW_PKT_DIAG_LOGS);
    // With nothing to send, the answer is still a packet: a single byte of value 1 and no log
    // text.
    ASSERT_EQ(p.payload.size(), 1u);
    EXPECT_EQ(p.payload[0], 1);
    EXPECT_NE(err.find("[diag] logs: no diagnostic logs on this iMac (0 bytes)"),
              std::string::npos);
}

} // namespace
} // namespace coretest

namespace coretest {
namespace {

TEST(CoreEndToEnd, SealedClipboardPacketReachesTheMacBeforeLaterPackets) {
    Loopback rcv;
    MacSession mac(Identity::random("Studio"));
    kk_session(rcv, mac);
    mw_receiver *r = rcv.rig.r.get();
    // The worker sends what is posted to the outbox from its own thread, while the loop sends the
    // stats packets itself. That is the race this test repeats 20 times.
    std::thread worker([r] { mw_clipboard_worker(r); });
    for (int round = 0; round < 20; round++) {
        // The main loop seals the clipboard packet with the next nonce and posts it; the
        // packets it sends after that must not overtake it.
        rcv.run([&] {
            std::string json = "{\"text\":\"clip " + std::to_string(round) + "\"}";
            macpeer::Bytes framed = macpeer::frame(MW_PKT_CLIPBOARD, json);
            std::vector<uint8_t> sealed(MW_SESSION_SEAL_BUFFER);
            size_t n = 0;
            // Sealing uses up the next nonce, so packets must go out in the order they were sealed
            // or the Mac could not open them.
            ASSERT_EQ(mw_session_seal_into(&r->session, framed.data(), framed.size(), sealed.data(),
                                           sealed.size(), &n),
                      0);
            // Only the n bytes the seal produced are posted, not the whole buffer.
            mw_outbox_post(&r->outbox, sealed.data(), n);
            for (int k = 0; k < 3; k++)
                mw_main_send_typed(r, MW_PKT_STATS, "{}", 2);
        });
        Packet p;
        // The Mac reads in order of arrival, so each round must give one clipboard packet and then
        // three stats packets.
        ASSERT_TRUE(mac.read_inner(p)) << round;
        EXPECT_EQ(p.type, MW_PKT_CLIPBOARD) << round;
        for (int k = 0; k < 3; k++) {
            ASSERT_TRUE(mac.read_inner(p)) << round;
            EXPECT_EQ(p.type, MW_PKT_STATS);
        }
    }
    // The outbox is closed first because that is what lets the worker return; joining before it
    // would wait on a worker that still expects packets.
    mw_outbox_close(&r->outbox);
    worker.join();
}

} // namespace
} // namespace coretest
