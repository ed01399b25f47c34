/*
 * Tests the pairing engine by running a Mac and a receiver against each other in memory, with each
 * reply handed over as the other side's next packet. The fixture tests compare whole exchanges
 * with stored transcripts, then repeat them with damaged bytes and small rekey limits. The
 * hand-made tests stop an exchange at a chosen state and inject forged, misplaced or wrongly sized
 * messages. Both roles share one output buffer, so a packet is copied before the next step. After
 * a fatal result the tests look for the ended state, and in most cases for wiped secrets too.
 */
#include "receiver/link/pairing.h"

#include "pairing_support.h"
#include "platform/crypto/crypto.h"
#include "receiver/link/sha256.h"

#include <gtest/gtest.h>

#include <string>

using namespace linktest;

namespace {

nlohmann::json fixtures() {
    return load_json(fixture_path("pairing_fixtures.json"));
}

// A key that is absent gives empty bytes, which setup_engines turns into a null fixed value. A
// case can thus leave out what its pattern does not use.
Bytes fx_bytes(const nlohmann::json &c, const char *key) {
    return c.contains(key) ? unhex(c.at(key).get<std::string>()) : Bytes{};
}

void setup_from_fixture(Engines &e, const nlohmann::json &c, mw_pair_rekey_limits rekey = {0, 0}) {
    SideSetup mac{fx_bytes(c, "mac_static"), fx_bytes(c, "mac_ephemeral"),
                  fx_bytes(c, "mac_random"), c.value("mac_name", "")};
    SideSetup rcv{fx_bytes(c, "receiver_static"), fx_bytes(c, "receiver_ephemeral"),
                  fx_bytes(c, "receiver_random"), c.value("receiver_name", "")};
    setup_engines(e, mac, rcv, c.at("suite"), c.at("aes"), fx_bytes(c, "negotiation_hash"), rekey);
}

// True for an AES case on a processor that cannot run it. Callers skip such a case, because the
// engine refuses the configuration at mw_pair_init.
bool aes_case_unavailable(const nlohmann::json &c) {
    return c.at("aes").get<bool>() && !mw_crypto_aes256gcm_available();
}

// With the ephemerals and random values fixed by the fixture, the exchange is repeatable, so
// packets can be compared byte for byte.
TEST(PairingFixtures, BothRolesReproduceTheIndependentTranscript) {
    auto fx = fixtures();
    for (const auto &c : fx.at("cases")) {
        const bool kk = c.at("pattern") == "KK";
        SCOPED_TRACE(std::string(c.at("pattern")) + " suite " + std::to_string((int)c.at("suite")) +
                     (c.at("aes").get<bool>() ? " AES" : " ChaCha"));
        if (aes_case_unavailable(c)) continue;
        auto e = std::make_unique<Engines>();
        setup_from_fixture(*e, c);
        Bytes mac_inner = fx_bytes(c, "mac_inner"), rcv_inner = fx_bytes(c, "receiver_inner");
        ExchangeRun run = run_exchange(*e, kk, mac_inner, rcv_inner);
        ASSERT_EQ(run.stopped_at, -1) << "result " << run.result;
        const auto &want = c.at("packets");
        ASSERT_EQ(run.packets.size(), want.size());
        for (size_t i = 0; i < want.size(); i++)
            EXPECT_EQ(hex(run.packets[i]), want[i].at("bytes").get<std::string>())
                << "packet " << i;
        EXPECT_EQ(run.rcv_plain, mac_inner);
        EXPECT_EQ(run.mac_plain, rcv_inner);

        EXPECT_EQ(hex(e->rcv.handshake_hash, 32), c.at("handshake_hash").get<std::string>());
        EXPECT_EQ(hex(e->mac.handshake_hash, 32), c.at("handshake_hash").get<std::string>());
        std::string c1 = c.at("lane_c1"), c2 = c.at("lane_c2");
        // The two lane keys are crosswise: the key the Mac sends with is the one the receiver
        // receives with, and the other way round.
        EXPECT_EQ(hex(mw_pair_lane_send_key(&e->mac), 32), c1);
        EXPECT_EQ(hex(mw_pair_lane_recv_key(&e->mac), 32), c2);
        EXPECT_EQ(hex(mw_pair_lane_send_key(&e->rcv), 32), c2);
        EXPECT_EQ(hex(mw_pair_lane_recv_key(&e->rcv), 32), c1);
        EXPECT_EQ(hex(e->rcv.peer_static, 32), hex(e->mac_pub));
        EXPECT_EQ(hex(e->mac.peer_static, 32), hex(e->rcv_pub));
        if (!kk) {
            EXPECT_EQ(run.rcv_code, c.at("code").get<std::string>());
            EXPECT_EQ(run.mac_code, c.at("code").get<std::string>());
            EXPECT_EQ(std::string(e->rcv.peer_name), c.at("mac_name").get<std::string>());
            EXPECT_EQ(std::string(e->mac.peer_name), c.at("receiver_name").get<std::string>());
            // Recomputes the commitment from the receiver's random value, so that primitive is
            // checked apart from the packets that carry it.
            Bytes r = fx_bytes(c, "receiver_random");
            uint8_t commitment[32];
            mw_pair_commit(r.data(), commitment);
            EXPECT_EQ(hex(commitment, 32), c.at("commitment").get<std::string>());
        }
        // After the handshake neither side holds the Noise state or its private identity.
        EXPECT_TRUE(all_zero(&e->rcv.noise, sizeof e->rcv.noise));
        // The private keys go as soon as the handshake is done, while the pairing itself stays
        // open. The peer's public key, checked above, is kept.
        EXPECT_TRUE(all_zero(e->rcv.config.identity.priv, 32));
        EXPECT_TRUE(all_zero(e->mac.config.identity.priv, 32));
    }
}

TEST(PairingFixtures, CodesMatchTheGenerator) {
    auto fx = fixtures();
    for (const auto &c : fx.at("codes")) {
        Bytes h = fx_bytes(c, "h"), r = fx_bytes(c, "random");
        // Six digits and the terminating zero.
        char text[7];
        mw_pair_code_digits(mw_pair_code(h.data(), r.data()), text);
        EXPECT_EQ(std::string(text), c.at("code").get<std::string>());
    }
    char text[7];
    // A small value keeps its leading zeros, so the users of both machines compare six digits.
    mw_pair_code_digits(42, text);
    EXPECT_STREQ(text, "000042");
}

// The parameter is an index into the fixture file's "cases" array.
class PairingCases : public ::testing::TestWithParam<int> {};

// Runs one full exchange for each body byte of each packet and changes a single bit in it. The
// side that notices must end, record an error and hold no secrets.
TEST_P(PairingCases, AFlippedByteInAnyPacketEndsThePairingWiped) {
    auto all = fixtures().at("cases");
    const auto &c = all.at(GetParam());
    if (aes_case_unavailable(c)) GTEST_SKIP();
    const bool kk = c.at("pattern") == "KK";
    Bytes mac_inner = fx_bytes(c, "mac_inner"), rcv_inner = fx_bytes(c, "receiver_inner");
    const size_t count = c.at("packets").size();
    for (size_t k = 0; k < count; k++) {
        // Leaves out the four length bytes and the type byte, so the damage stays within the body.
        size_t body = unhex(c.at("packets")[k].at("bytes")).size() - 5;
        for (size_t j = 0; j < body; j++) {
            // An ended pairing cannot be used again, so each damaged byte needs a new pair of
            // engines.
            auto e = std::make_unique<Engines>();
            setup_from_fixture(*e, c);
            ExchangeRun run = run_exchange(*e, kk, mac_inner, rcv_inner, [&](size_t i, Bytes &p) {
                if (i == k) p[5 + j] ^= 0x04;
            });
            // XX message 0 authenticates nothing: its damage shows when the Mac reads the reply.
            int want_at = (!kk && k == 0 && j >= 2) ? 1 : (int)k;
            // In XX, byte 0 or 1 of packet 0 is refused by the receiver at once, at index 0. A
            // change in byte 2 or later passes there and stops the run at index 1. For other
            // packets, and for packet 0 of KK, the receipt of the damaged packet itself fails.
            ASSERT_EQ(run.stopped_at, want_at) << "packet " << k << " byte " << j;
            EXPECT_EQ(run.result, MW_PAIR_STEP_ENDED) << "packet " << k << " byte " << j;
            EXPECT_TRUE(secrets_wiped(*run.stopped)) << "packet " << k << " byte " << j;
            EXPECT_NE(run.stopped->last_error, 0);
        }
    }
}

TEST_P(PairingCases, SmallRekeyLimitsOnBothSidesStillInteroperate) {
    auto all = fixtures().at("cases");
    const auto &c = all.at(GetParam());
    if (aes_case_unavailable(c)) GTEST_SKIP();
    auto e = std::make_unique<Engines>();
    // A limit of one message forces a rekey within the few messages of this exchange, while the
    // other limit is set out of reach.
    setup_from_fixture(*e, c, mw_pair_rekey_limits{1, UINT64_MAX});
    Bytes mac_inner = fx_bytes(c, "mac_inner"), rcv_inner = fx_bytes(c, "receiver_inner");
    ExchangeRun run = run_exchange(*e, c.at("pattern") == "KK", mac_inner, rcv_inner);
    ASSERT_EQ(run.stopped_at, -1);
    EXPECT_EQ(run.mac_plain, rcv_inner);
    EXPECT_GT(e->mac.transport.send_rekeys, 0u);
    // Sender and receiver have to change keys at the same message. Equal counts go with the
    // plaintext check above to show that they stayed in step.
    EXPECT_EQ(e->mac.transport.send_rekeys, e->rcv.transport.recv_rekeys);
}

// Covers the indexes 0 to 4. The fixture file must hold at least five cases, because at() throws
// on an index beyond the end.
INSTANTIATE_TEST_SUITE_P(Fixtures, PairingCases, ::testing::Range(0, 5));

// ---- hand-made exchanges ----

SideSetup side(uint8_t seed, const char *name) {
    // The private key is 32 consecutive byte values: seed 1 gives 1 to 32, and seed 100 gives 100
    // to 131. The ephemeral and random stay empty, so they are not fixed.
    SideSetup s;
    Bytes b(32);
    for (auto &x : b)
        x = seed++;
    s.static_priv = b;
    s.name = name;
    return s;
}

// A new pair of engines with made-up identities, ready for the first message. The negotiation hash
// is kept because send_xx_payload has to build the same prologue.
struct Fresh {
    std::unique_ptr<Engines> e = std::make_unique<Engines>();
    Bytes nhash = Bytes(32, 0x4e);
    Fresh(uint32_t mac_suite = 1, uint32_t rcv_suite = 1) {
        SideSetup mac = side(1, "Mac"), rcv = side(100, "iMac");
        setup_engines(*e, mac, rcv, rcv_suite, false, nhash);
        // setup_engines takes one suite for both sides. A disagreement is therefore made
        // afterwards, by changing the Mac's finished configuration.
        if (mac_suite != rcv_suite) {
            e->mac.config.suite = mac_suite;
        }
    }
};

// The receiver's step result and the bytes it wanted to send back, which are empty when it ended
// in silence.
struct Reject {
    int result;
    Bytes reply;
};

// Starts the Mac in the chosen pattern and gives its first packet to the receiver. For KK,
// receiver_key can name another receiver than the one that gets the packet.
Reject first_message(Fresh &f, bool kk, const uint8_t *receiver_key = nullptr) {
    Engines &e = *f.e;
    if (kk)
        EXPECT_EQ(
            mw_pair_start_kk(&e.mac, receiver_key ? receiver_key : e.rcv_pub.data(), e.fresh()), 0);
    else
        EXPECT_EQ(mw_pair_start_xx(&e.mac, e.fresh()), 0);
    // Split into a copy first, because the step below writes its reply over the same buffer.
    Packet p = split_packet(reply_of(e.out));
    int r = mw_pair_step(&e.rcv, p.type, p.body.data(), p.body.size(), e.fresh());
    return {r, reply_of(e.out)};
}

// A reject is 16 bytes. The length field holds 12, which counts the type 0x50, the receiver's
// suite, the kind 06, the reason and 8 bytes of the receiver's key fingerprint. The receiver must
// be wiped as well.
void expect_reject(const Reject &got, const Engines &e, uint8_t suite, uint8_t reason) {
    EXPECT_EQ(got.result, MW_PAIR_STEP_ENDED);
    ASSERT_EQ(got.reply.size(), 16u);
    EXPECT_EQ(hex(Bytes(got.reply.begin(), got.reply.begin() + 8)),
              "0000000c50" + hex(&suite, 1) + "06" + hex(&reason, 1));
    uint8_t fp[8];
    mw_pair_fingerprint(e.rcv_pub.data(), fp);
    EXPECT_EQ(hex(Bytes(got.reply.begin() + 8, got.reply.end())), hex(fp, 8));
    EXPECT_TRUE(secrets_wiped(e.rcv));
}

TEST(PairingResponder, RejectsWithTheRightReason) {
    {
        Fresh f(1, 2); // the Mac speaks suite 1 to a suite-2 receiver
        Reject r = first_message(f, false);
        expect_reject(r, *f.e, 2, MW_PAIR_REJECT_SUITE);
        // The receiver notes a protocol error for itself, while the reason on the wire is the
        // suite.
        EXPECT_EQ(f.e->rcv.last_error, MW_PAIR_EPROTO);
        // The Mac sees a reject for another suite as a violation, not as a reject.
        Packet p = split_packet(r.reply);
        EXPECT_EQ(mw_pair_step(&f.e->mac, p.type, p.body.data(), p.body.size(), f.e->fresh()),
                  MW_PAIR_STEP_ENDED);
    }
    {
        Fresh f;
        // A key that is not this receiver's, so the Mac's first message is meant for someone else.
        uint8_t other[32] = {1, 2, 3};
        Reject r = first_message(f, true, other);
        expect_reject(r, *f.e, 1, MW_PAIR_REJECT_OTHER_RECEIVER);
    }
    {
        Fresh f;
        f.e->rcv.config.lookup = nullptr; // this Mac is not paired here
        Reject r = first_message(f, true);
        expect_reject(r, *f.e, 1, MW_PAIR_REJECT_UNKNOWN_MAC);
        // The Mac records the reject.
        Packet p = split_packet(r.reply);
        EXPECT_EQ(mw_pair_step(&f.e->mac, p.type, p.body.data(), p.body.size(), f.e->fresh()),
                  MW_PAIR_STEP_REJECTED);
        // The Mac tells a reject from a plain failure: it has its own result, keeps the reason and
        // still wipes its secrets.
        EXPECT_EQ(f.e->mac.reject_reason, MW_PAIR_REJECT_UNKNOWN_MAC);
        EXPECT_TRUE(secrets_wiped(f.e->mac));
    }
    {
        Fresh f;
        // The receiver asks when the XX start arrives, so changing the answer after the set-up
        // still takes effect.
        f.e->approve = false;
        expect_reject(first_message(f, false), *f.e, 1, MW_PAIR_REJECT_NOT_NOW);
    }
    {
        Fresh f;
        // Refusing XX in the configuration gives another reason than a declined approval, so the
        // Mac can tell the two apart.
        f.e->rcv.config.refuse_xx = true;
        expect_reject(first_message(f, false), *f.e, 1, MW_PAIR_REJECT_REFUSED);
    }
}

TEST(PairingResponder, MalformedFirstMessages) {
    struct Case {
        uint8_t type;
        Bytes body;
        int result;
        // Expected reply length: 16 is a reject, and 0 means the receiver ends without a word.
        size_t reply;
    };
    // A packet of another type gets a result of its own, but it ends the pairing like the
    // malformed ones.
    const Case cases[] = {
        {0x10, bytes("{\"pairing\":2}"), MW_PAIR_STEP_NOT_PAIRING, 0},
        {0x50, {0x01}, MW_PAIR_STEP_ENDED, 0},
        {0x50, {0x01, 0x09}, MW_PAIR_STEP_ENDED, 16},         // unknown kind
        {0x50, Bytes(18, 0x01), MW_PAIR_STEP_ENDED, 0},       // kind 1 too short for e
        {0x50, {0x01, 0x04, 1, 2, 3}, MW_PAIR_STEP_ENDED, 0}, // kind 4 too short
    };
    for (const auto &c : cases) {
        Fresh f;
        int r = mw_pair_step(&f.e->rcv, c.type, c.body.data(), c.body.size(), f.e->fresh());
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(f.e->out.reply_len, c.reply);
        // Also checks the ended state, which the repeated step below relies on.
        EXPECT_TRUE(secrets_wiped(f.e->rcv));
        // Once ended, every packet gets the same answer.
        EXPECT_EQ(mw_pair_step(&f.e->rcv, 0x50, c.body.data(), c.body.size(), f.e->fresh()),
                  MW_PAIR_STEP_ENDED);
    }
}

// Plays the Mac by hand with the Noise engine so the XX payloads can have any size.
int send_xx_payload(Fresh &f, const Bytes &payload) {
    Engines &e = *f.e;
    // 17 bytes of label without its terminating zero, then the 32-byte negotiation hash, 49 in
    // all. It must match the receiver's prologue byte for byte, since Noise mixes it into the
    // handshake hash and decryption would fail otherwise.
    uint8_t prologue[49];
    memcpy(prologue, "Marlowave Noise 1", 17);
    memcpy(prologue + 17, f.nhash.data(), 32);
    mw_pair_noise n;
    mw_pair_keypair s;
    // The same private key that Fresh gives its Mac.
    Bytes sp = side(1, "").static_priv;
    mw_pair_keypair_from_private(&s, sp.data());
    EXPECT_EQ(mw_pair_noise_init(&n, MW_PAIR_PATTERN_XX, true, prologue, 49, &s, nullptr,
                                 mw_pair_random, nullptr, false),
              0);
    Bytes msg(512);
    size_t len = 0;
    // The suite and the kind stand in front of the Noise message. That is why the writes start at
    // offset 2 and the steps pass len + 2.
    msg[0] = 1;
    msg[1] = MW_PAIR_KIND_XX0;
    EXPECT_EQ(mw_pair_noise_write(&n, nullptr, 0, msg.data() + 2, 500, &len), 0);
    EXPECT_EQ(mw_pair_step(&e.rcv, 0x50, msg.data(), len + 2, e.fresh()), MW_PAIR_STEP_NONE);
    Packet reply = split_packet(reply_of(e.out));
    uint8_t got[128];
    size_t glen = 0;
    // Reading the reply cannot be left out, even though its content matters little here: it moves
    // the handshake on so that the last message can be written.
    EXPECT_EQ(mw_pair_noise_read(&n, reply.body.data() + 2, reply.body.size() - 2, got, sizeof got,
                                 &glen),
              0);
    EXPECT_EQ(glen, 32u + 4); // commitment and "iMac"
    msg[1] = MW_PAIR_KIND_XX2;
    EXPECT_EQ(mw_pair_noise_write(&n, payload.data(), payload.size(), msg.data() + 2, 500, &len),
              0);
    return mw_pair_step(&e.rcv, 0x50, msg.data(), len + 2, e.fresh());
}

// The payload is a 32-byte random value and a name of up to 64 bytes. So 31 bytes are too few, 96
// are the most allowed and 97 are one too many.
TEST(PairingResponder, MessageTwoPayloadSizes) {
    {
        Fresh f;
        EXPECT_EQ(send_xx_payload(f, Bytes(31, 'r')), MW_PAIR_STEP_ENDED);
        EXPECT_EQ(f.e->out.reply_len, 0u);
        // The payload decrypted correctly, so its size is reported as a protocol error and not as
        // a failed authentication.
        EXPECT_EQ(f.e->rcv.last_error, MW_PAIR_EPROTO);
    }
    {
        Fresh f;
        Bytes p(32, 'r');
        Bytes name(64, 'n');
        p.insert(p.end(), name.begin(), name.end());
        EXPECT_EQ(send_xx_payload(f, p), MW_PAIR_STEP_SHOW_CODE);
        EXPECT_EQ(std::string(f.e->rcv.peer_name), std::string(64, 'n'));
        // With the code on show the receiver also has a packet to send, its reveal for the Mac.
        EXPECT_GT(f.e->out.reply_len, 0u);
        char code[7];
        EXPECT_TRUE(mw_pair_code_text(&f.e->rcv, code));
        EXPECT_EQ(strlen(code), 6u);
    }
    {
        Fresh f;
        EXPECT_EQ(send_xx_payload(f, Bytes(97, 'r')), MW_PAIR_STEP_ENDED);
        EXPECT_EQ(f.e->out.reply_len, 0u);
        EXPECT_TRUE(secrets_wiped(f.e->rcv));
    }
}

// Runs XX until both sides show the code: the receiver in state 8, the Mac in state 4.
void xx_to_code(Engines &e) {
    ASSERT_EQ(mw_pair_start_xx(&e.mac, e.fresh()), 0);
    // The results in order of delivery: receiver, Mac, receiver, Mac. The receiver can show the
    // code one packet before the Mac, which still needs the reveal.
    int expect[] = {MW_PAIR_STEP_NONE, MW_PAIR_STEP_NONE, MW_PAIR_STEP_SHOW_CODE,
                    MW_PAIR_STEP_SHOW_CODE};
    for (int i = 0; i < 4; i++) {
        mw_pair_ctx &to = i % 2 == 0 ? e.rcv : e.mac;
        Packet p = split_packet(reply_of(e.out));
        ASSERT_EQ(mw_pair_step(&to, p.type, p.body.data(), p.body.size(), e.fresh()), expect[i]);
    }
    ASSERT_EQ(e.rcv.state, (uint32_t)MW_PAIR_ST_CODE_WAIT);
    ASSERT_EQ(e.mac.state, (uint32_t)MW_PAIR_ST_CODE_SHOWN);
}

// A confirmation sealed with a side's transport, as that side would send it.
Bytes forge_q(mw_pair_ctx &from, uint8_t kind, const Bytes &body) {
    // Four length bytes, the kind and the body. The length counts the kind too, so 'U' with the
    // reason 7 becomes 0, 0, 0, 2, 'U', 7.
    Bytes plain = {0, 0, 0, (uint8_t)(body.size() + 1), kind};
    plain.insert(plain.end(), body.begin(), body.end());
    // The cipher adds a 16-byte tag. Sealing also advances the sender's nonce, so forged messages
    // must be delivered in the order they were made.
    Bytes sealed(plain.size() + 16);
    size_t n = 0;
    EXPECT_EQ(mw_pair_transport_seal(&from.transport, plain.data(), plain.size(), sealed.data(),
                                     sealed.size(), &n),
              0);
    return sealed;
}

int deliver_q(Engines &e, mw_pair_ctx &to, const Bytes &sealed) {
    return mw_pair_step(&to, 0x51, sealed.data(), sealed.size(), e.fresh());
}

TEST(PairingConfirmations, ARevealThatBreaksTheCommitmentEndsTheMacsPairing) {
    Fresh f;
    Engines &e = *f.e;
    ASSERT_EQ(mw_pair_start_xx(&e.mac, e.fresh()), 0);
    // Stops one packet earlier than xx_to_code: the receiver has sealed its true reveal, and the
    // Mac has not seen it.
    for (int i = 0; i < 3; i++) {
        mw_pair_ctx &to = i % 2 == 0 ? e.rcv : e.mac;
        Packet p = split_packet(reply_of(e.out));
        mw_pair_step(&to, p.type, p.body.data(), p.body.size(), e.fresh());
    }
    ASSERT_EQ(e.rcv.state, (uint32_t)MW_PAIR_ST_CODE_WAIT);
    // The receiver reveals another value than the one it committed to.
    mw_pair_cipher_set_nonce(&e.rcv.transport.send, 0);
    // The true reveal used nonce 0 and stays undelivered. With the nonce put back, the forged one
    // decrypts in its place, so it is the commitment check that must fail.
    Bytes other(32, 0x99);
    EXPECT_EQ(deliver_q(e, e.mac, forge_q(e.rcv, 'R', other)), MW_PAIR_STEP_ENDED);
    EXPECT_EQ(e.mac.last_error, MW_PAIR_EAUTH);
    EXPECT_TRUE(secrets_wiped(e.mac));
}

TEST(PairingConfirmations, ConfirmationOrderAndRepeats) {
    {
        // The iMac's user first: the Mac's 'S' completes it.
        Fresh f;
        xx_to_code(*f.e);
        // One confirmation is not enough, so the receiver reports nothing yet and waits for the
        // Mac's.
        EXPECT_EQ(mw_pair_confirm_local(&f.e->rcv), MW_PAIR_STEP_NONE);
        EXPECT_EQ(deliver_q(*f.e, f.e->rcv, forge_q(f.e->mac, 'S', {})), MW_PAIR_STEP_CONFIRMED);
        EXPECT_EQ(f.e->rcv.state, (uint32_t)MW_PAIR_ST_BOTH_CONFIRMED);
    }
    {
        // A second 'S' is a violation.
        Fresh f;
        xx_to_code(*f.e);
        EXPECT_EQ(deliver_q(*f.e, f.e->rcv, forge_q(f.e->mac, 'S', {})), MW_PAIR_STEP_NONE);
        // Sealed with the next nonce, so it decrypts properly. It is refused for coming twice, as
        // the protocol error below shows.
        EXPECT_EQ(deliver_q(*f.e, f.e->rcv, forge_q(f.e->mac, 'S', {})), MW_PAIR_STEP_ENDED);
        EXPECT_EQ(f.e->rcv.last_error, MW_PAIR_EPROTO);
    }
    {
        // 'S' with a body, 'T' to the receiver, and 'R' to the receiver are violations.
        for (auto [kind, body] :
             {std::pair<uint8_t, Bytes>{'S', {1}}, {'T', {}}, {'R', Bytes(32)}}) {
            // A violation ends the pairing, so each kind needs its own engines.
            Fresh f;
            xx_to_code(*f.e);
            EXPECT_EQ(deliver_q(*f.e, f.e->rcv, forge_q(f.e->mac, kind, body)), MW_PAIR_STEP_ENDED);
        }
    }
    {
        // A pairing message where a confirmation belongs.
        Fresh f;
        xx_to_code(*f.e);
        uint8_t body[2] = {1, 1};
        EXPECT_EQ(mw_pair_step(&f.e->rcv, 0x50, body, 2, f.e->fresh()), MW_PAIR_STEP_ENDED);
    }
    {
        // A confirmation longer than 53 sealed bytes.
        Fresh f;
        xx_to_code(*f.e);
        // Four length bytes, the kind, 33 bytes of body and the 16-byte tag make 54. The longest
        // legal one, an 'R' with 32 bytes, is exactly 53.
        EXPECT_EQ(deliver_q(*f.e, f.e->rcv, forge_q(f.e->mac, 'U', Bytes(33, 1))),
                  MW_PAIR_STEP_ENDED);
        EXPECT_EQ(f.e->rcv.last_error, MW_PAIR_EPROTO);
    }
}

TEST(PairingConfirmations, EndingThePairing) {
    {
        // 'U' with one byte: the peer cancelled, with its reason.
        Fresh f;
        xx_to_code(*f.e);
        EXPECT_EQ(deliver_q(*f.e, f.e->rcv, forge_q(f.e->mac, 'U', {7})), MW_PAIR_STEP_CANCELLED);
        EXPECT_EQ(f.e->rcv.cancel_reason, 7);
        // The flag separates a cancel sent by the peer from one made on this side, which the block
        // with the local cancel checks.
        EXPECT_FALSE(f.e->rcv.cancelled_here);
        EXPECT_TRUE(secrets_wiped(f.e->rcv));
    }
    {
        // 'U' with two bytes is a violation.
        Fresh f;
        xx_to_code(*f.e);
        EXPECT_EQ(deliver_q(*f.e, f.e->rcv, forge_q(f.e->mac, 'U', {7, 7})), MW_PAIR_STEP_ENDED);
        EXPECT_EQ(f.e->rcv.last_error, MW_PAIR_EPROTO);
    }
    {
        // The receiver cancels while the code is shown: the Mac gets 'U' with the reason.
        Fresh f;
        xx_to_code(*f.e);
        EXPECT_EQ(mw_pair_cancel(&f.e->rcv, MW_PAIR_CANCEL_TIMEOUT, f.e->fresh()), 0);
        // The receiver wipes itself at once, but the sealed notice is already in the output buffer
        // and can still be sent.
        EXPECT_TRUE(secrets_wiped(f.e->rcv));
        EXPECT_TRUE(f.e->rcv.cancelled_here);
        Packet p = split_packet(reply_of(f.e->out));
        EXPECT_EQ(p.type, 0x51);
        EXPECT_EQ(mw_pair_step(&f.e->mac, p.type, p.body.data(), p.body.size(), f.e->fresh()),
                  MW_PAIR_STEP_CANCELLED);
        EXPECT_EQ(f.e->mac.cancel_reason, MW_PAIR_CANCEL_TIMEOUT);
        // A pairing that has ended cannot be cancelled again.
        EXPECT_EQ(mw_pair_cancel(&f.e->rcv, 1, f.e->fresh()), MW_PAIR_ESTATE);
    }
    {
        // Before the transport exists a cancel writes nothing.
        Fresh f;
        // The receiver is still waiting for its first message and has no keys to seal a notice
        // with. The cancel succeeds all the same and ends the pairing.
        EXPECT_EQ(mw_pair_cancel(&f.e->rcv, 1, f.e->fresh()), 0);
        EXPECT_EQ(f.e->out.reply_len, 0u);
        EXPECT_EQ(f.e->rcv.state, (uint32_t)MW_PAIR_ST_ENDED);
    }
}

// A call that comes too early is refused with ESTATE and changes nothing, so the checks can share
// one pair of engines. A local confirmation is the exception and comes last for the receiver,
// because it ends the pairing.
TEST(PairingConfirmations, OperationsOutOfTheirState) {
    Fresh f;
    Engines &e = *f.e;
    EXPECT_EQ(mw_pair_finish(&e.rcv, e.fresh()), MW_PAIR_ESTATE);
    EXPECT_EQ(e.rcv.state, (uint32_t)MW_PAIR_ST_WAIT_FIRST);
    EXPECT_EQ(mw_pair_confirm_initiator(&e.mac, e.fresh()), MW_PAIR_ESTATE);
    EXPECT_EQ(mw_pair_start_xx(&e.rcv, e.fresh()), MW_PAIR_ESTATE);
    // Starts with other text to show that a refused call clears the buffer and does not leave old
    // digits in it.
    char code[7] = "x";
    EXPECT_FALSE(mw_pair_code_text(&e.rcv, code));
    EXPECT_STREQ(code, "");
    EXPECT_EQ(mw_pair_lane_send_key(&e.rcv), nullptr);
    uint8_t out[64];
    size_t n = 0;
    EXPECT_EQ(mw_pair_seal_stream(&e.rcv, out, 1, out, sizeof out, &n), MW_PAIR_ESTATE);
    // A local confirmation before any code ends the pairing.
    EXPECT_EQ(mw_pair_confirm_local(&e.rcv), MW_PAIR_STEP_ENDED);
    EXPECT_EQ(e.rcv.last_error, MW_PAIR_ESTATE);
    // After the end the answer stays the same.
    EXPECT_EQ(mw_pair_confirm_local(&e.rcv), MW_PAIR_STEP_ENDED);
    // The idle Mac takes no packet.
    EXPECT_EQ(mw_pair_step(&e.mac, 0x50, out, 2, e.fresh()), MW_PAIR_STEP_ENDED);
}

TEST(PairingSecure, SealStreamCutsLongStreamsIntoPieces) {
    Fresh f;
    Engines &e = *f.e;
    ExchangeRun run = run_exchange(e, false, bytes("hello"), bytes("ready"));
    ASSERT_EQ(run.stopped_at, -1);
    Bytes stream(65520);
    // A running pattern, so a lost, repeated or shifted byte shows up in the comparison.
    for (size_t i = 0; i < stream.size(); i++)
        stream[i] = (uint8_t)(i * 7);
    // A piece carries at most 65519 bytes, because 1 type byte and 16 tag bytes bring it to the
    // 65536 of its length field. With the field that is 65540 bytes. The one byte left over makes
    // a piece of 22, and the sum is 65562.
    EXPECT_EQ(mw_pair_sealed_size(65520), 65562u);
    EXPECT_EQ(mw_pair_sealed_size(0), 0u);
    Bytes out(65562);
    size_t n = 0;
    // One byte too little room is refused before anything is sealed. The nonce has not moved, or
    // the receiver could not open the first piece below.
    EXPECT_EQ(mw_pair_seal_stream(&e.mac, stream.data(), stream.size(), out.data(), 65561, &n),
              MW_PAIR_EINVAL);
    ASSERT_EQ(mw_pair_seal_stream(&e.mac, stream.data(), stream.size(), out.data(), out.size(), &n),
              0);
    ASSERT_EQ(n, 65562u);
    EXPECT_EQ(hex(Bytes(out.begin(), out.begin() + 5)), "0001000051");
    // The second piece holds one byte, so its length is 1 + 1 + 16 = 18, or 0x12.
    EXPECT_EQ(hex(Bytes(out.begin() + 65540, out.begin() + 65545)), "0000001251");
    Bytes joined;
    for (size_t pos : {size_t(0), size_t(65540)}) {
        Packet p = split_packet(Bytes(out.begin() + pos, out.begin() + (pos ? out.size() : 65540)));
        ASSERT_EQ(mw_pair_step(&e.rcv, p.type, p.body.data(), p.body.size(), e.fresh()),
                  MW_PAIR_STEP_PLAINTEXT);
        // The pieces are joined in order of arrival. The receiver hands out each one by itself and
        // does not put the stream together.
        joined.insert(joined.end(), e.out.plain, e.out.plain + e.out.plain_len);
    }
    EXPECT_EQ(joined, stream);
    // Out of order, a piece fails; so does an empty one or a pairing message.
    EXPECT_EQ(mw_pair_seal_stream(&e.mac, stream.data(), 10, out.data(), out.size(), &n), 0);
    EXPECT_EQ(mw_pair_seal_stream(&e.mac, stream.data(), 10, out.data() + n, 100, &n), 0);
    // Ten bytes seal to 4 + 1 + 10 + 16 = 31, so the second packet starts at 31. The receiver
    // still expects the nonce of the first, and authentication fails.
    Packet second = split_packet(Bytes(out.begin() + 31, out.begin() + 62));
    EXPECT_EQ(mw_pair_step(&e.rcv, second.type, second.body.data(), second.body.size(), e.fresh()),
              MW_PAIR_STEP_ENDED);
    EXPECT_EQ(e.rcv.last_error, MW_PAIR_EAUTH);
    EXPECT_TRUE(secrets_wiped(e.rcv));
}

TEST(PairingSecure, EmptySealedPacketAndWrongTypes) {
    Fresh f;
    Engines &e = *f.e;
    ASSERT_EQ(run_exchange(e, true, bytes("a"), bytes("b")).stopped_at, -1);
    // Room for the tag alone. The packet is sealed with the right key and nonce, so it decrypts
    // and is then refused for having no content.
    Bytes empty(16);
    size_t n = 0;
    ASSERT_EQ(mw_pair_transport_seal(&e.mac.transport, nullptr, 0, empty.data(), 16, &n), 0);
    EXPECT_EQ(mw_pair_step(&e.rcv, 0x51, empty.data(), 16, e.fresh()), MW_PAIR_STEP_ENDED);
    EXPECT_EQ(e.rcv.last_error, MW_PAIR_EPROTO);

    // The first pairing has ended, so the wrong type is tried on a new one that has also reached
    // the secure state.
    Fresh g;
    ASSERT_EQ(run_exchange(*g.e, true, bytes("a"), bytes("b")).stopped_at, -1);
    uint8_t body[2] = {1, 1};
    EXPECT_EQ(mw_pair_step(&g.e->rcv, 0x50, body, 2, g.e->fresh()), MW_PAIR_STEP_ENDED);
}

TEST(PairingInit, RefusesBadConfigurations) {
    mw_pair_config base{};
    base.role = MW_PAIR_ROLE_RESPONDER;
    base.random = mw_pair_random;
    mw_pair_ctx ctx;
    // Zero fields get defaults: the suite becomes 1 and the rekey limit 0x100000 messages.
    EXPECT_EQ(mw_pair_init(&ctx, &base), 0);
    EXPECT_EQ(ctx.config.suite, 1u);
    EXPECT_EQ(ctx.config.rekey.messages, 0x100000u);
    EXPECT_EQ(ctx.state, (uint32_t)MW_PAIR_ST_WAIT_FIRST);

    auto refused = [&](mw_pair_config c) {
        // Filled with a pattern first, so the zeros afterwards prove that a refused init cleared
        // the whole context.
        memset(&ctx, 0x5a, sizeof ctx);
        bool r = mw_pair_init(&ctx, &c) == MW_PAIR_EINVAL;
        return r && all_zero(&ctx, sizeof ctx);
    };
    mw_pair_config c = base;
    c.role = 3;
    EXPECT_TRUE(refused(c));
    c = base;
    c.random = nullptr;
    EXPECT_TRUE(refused(c));
    c = base;
    c.suite = 3;
    EXPECT_TRUE(refused(c));
    c = base;
    c.aes = 1;
    EXPECT_TRUE(refused(c)); // suite 0
    // AES is accepted with suite 2 alone, so suite 1 is refused just like the unset one.
    c.suite = 1;
    EXPECT_TRUE(refused(c));
    c.suite = 2;
    // The override returns the setting it replaced. That value goes back right after the check, or
    // the availability test below and later tests would still see no AES.
    int prev = mw_crypto_aes256gcm_override(MW_CRYPTO_AES_ABSENT);
    EXPECT_TRUE(refused(c));
    mw_crypto_aes256gcm_override(prev);
    if (mw_crypto_aes256gcm_available()) {
        // The same configuration that was refused a moment ago is accepted once the processor has
        // the instructions.
        EXPECT_EQ(mw_pair_init(&ctx, &c), 0);
    }
}

// Cleaning drops control characters, invisible marks and malformed UTF-8, and it cuts at 64 bytes
// without splitting a character. For example, 63 letters and a two-byte one would make 65, so the
// last character goes as a whole.
TEST(PairingNames, Cleaning) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {std::string(65, 'a'), std::string(64, 'a')},
        {"Zo\xc3\xab's iMac", "Zo\xc3\xab's iMac"},
        {"a\xe2\x80\x8b"
         "b",
         "ab"}, // U+200B
        {"a\xef\xbb\xbf"
         "b\xe2\x81\xa0"
         "c",
         "abc"}, // U+FEFF, U+2060
        {"a\xd8\x9c"
         "b",
         "ab"}, // U+061C
        {"a\x01\x7f\xc2\x85"
         "b",
         "ab"}, // controls
        {"a\x80\xbf"
         "b",
         "ab"}, // stray continuation bytes
        {"a\xc0\xaf"
         "b",
         "ab"}, // overlong slash
        {"a\xed\xa0\x80"
         "b",
         "ab"}, // surrogate
        {"a\xf4\x90\x80\x80"
         "b",
         "ab"}, // above U+10FFFF
        {"a\xf8\xff"
         "b",
         "ab"}, // impossible lead bytes
        {"a\xe2\x28"
         "b",
         "a(b"},              // lead byte without its continuation
        {"ab\xe2\x82", "ab"}, // cut short by the end
        {"\xf0\x9f\x98\x80 ok", "\xf0\x9f\x98\x80 ok"},
        {std::string(63, 'x') + "\xc3\xa9", std::string(63, 'x')}, // would pass 64 bytes
        {std::string("a\0b", 3), "ab"},
    };
    for (const auto &c : cases) {
        // 64 bytes of name and the terminating zero.
        char out[65];
        size_t n = mw_pair_name_clean(c.in.data(), c.in.size(), out);
        EXPECT_EQ(std::string(out, n), c.out) << hex(bytes(c.in));
        // The returned length and the terminator agree, so no zero byte from the input is left
        // inside the name.
        EXPECT_EQ(strlen(out), n);
        // Cleaning is stable.
        char again[65];
        mw_pair_name_clean(out, n, again);
        EXPECT_STREQ(again, out);
    }
}

TEST(PairingPrimitives, FingerprintAndCommitment) {
    uint8_t key[32] = {1, 2, 3}, fp[8], digest[32];
    mw_pair_fingerprint(key, fp);
    mw_sha256(key, 32, digest);
    // The fingerprint is the first 8 bytes of the key's SHA-256.
    EXPECT_EQ(hex(fp, 8), hex(digest, 8));
    uint8_t r[32] = {5}, c[32];
    mw_pair_commit(r, c);
    EXPECT_TRUE(mw_pair_commit_check(r, c));
    // One bit in the last byte, to show that the check covers the random value to its end.
    r[31] ^= 1;
    EXPECT_FALSE(mw_pair_commit_check(r, c));
}

} // namespace
