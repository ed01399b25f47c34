// The secure session's pieces without sockets: the hello readers, the negotiation hash against
// the Mac peer's own, the display profile's pairing fields, what may be sent in each state, and
// the header check before pairing.
#include "receiver/link/secure_session.h"
#include "receiver/link/session_hello.h"
#include "tests/support/macpeer/mac_wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using macpeer::Bytes;

// The reader returns the offset of the value's first byte after the colon and any blanks, or -1
// when the top level has no such member. In {"pairing":2} the colon is byte 10, so the answer is
// 11. Names inside nested objects or strings don't count, and pairingAES must not match pairing by
// its prefix. The offset can equal the text length, as in the case that ends in blanks after the
// colon (14 of 14), so a caller must check it before reading there. A value is located even when
// it is cut off.
TEST(SessionHello, FindsMembersOfTheTopLevelObjectOnly) {
    struct Case {
        std::string text;
        const char *name;
        long at;
    };
    for (const Case &c : {
             Case{"{\"pairing\":2}", "pairing", 11},
             Case{"{\"pairing\" : \t 2}", "pairing", 15},
             Case{"{\"a\":{\"pairing\":2}}", "pairing", -1},
             Case{"{\"a\":[{\"pairing\":2}],\"pairing\":3}", "pairing", 31},
             Case{"{\"x\":\"\\\"pairing\\\":2\"}", "pairing", -1},
             Case{"{\"pairingAES\":1}", "pairing", -1},
             Case{"{\"pairing\":   ", "pairing", 14},
             Case{"{\"pairing\":2,\"name\":\"unterminated", "name", 20},
             Case{"{\"name\":\"unterminated", "pairing", -1},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(mw_json_find_member(c.text.data(), c.text.size(), c.name), c.at);
    }
}

// Zero stands for every hello without a usable pairing number, so an explicit 0 and a malformed
// value look alike. A number is accepted with up to nine digits, no leading zero and a proper
// delimiter after it. 1234567890 would fit in 32 bits but has ten digits, so it reads as 0. A 2 at
// the very end of the text is refused too, since more digits could have followed. The AES flag
// must be exactly 1: neither 11 nor true counts.
TEST(SessionHello, ReadsPairingAndAesStrictly) {
    struct Case {
        std::string text;
        uint32_t pairing;
        bool aes;
    };
    for (const Case &c : {
             Case{"{\"pairing\":2}", 2, false},
             Case{"{\"pairing\":2,\"pairingAES\":1}", 2, true},
             Case{"{\"pairingAES\":1 ,\"pairing\":3 }", 3, true},
             Case{"{\"pairing\":02}", 0, false},
             Case{"{\"pairing\":0}", 0, false},
             Case{"{\"pairing\":2x}", 0, false},
             Case{"{\"pairing\":\"2\"}", 0, false},
             Case{"{\"pairing\":123456789}", 123456789, false},
             Case{"{\"pairing\":1234567890}", 0, false},
             Case{"{\"pairing\":2", 0, false},
             Case{"{\"pairingAES\":11}", 0, false},
             Case{"{\"pairingAES\":true}", 0, false},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(mw_session_hello_pairing(c.text.data(), c.text.size()), c.pairing);
        EXPECT_EQ(mw_session_hello_wants_aes(c.text.data(), c.text.size()), c.aes);
    }
}

TEST(SessionHello, NegotiationHashMatchesTheMacsOwn) {
    std::string hello = "{\"senderName\":\"Studio\",\"pairing\":2}";
    std::string profile = "{\"receiverName\":\"iMac\",\"pairing\":2}";
    uint8_t ours[32];
    mw_pair_negotiation_hash(hello.data(), hello.size(), profile.data(), profile.size(), ours);
    EXPECT_EQ(Bytes(ours, ours + 32), macpeer::negotiation_hash(hello, profile));
    // Moving one byte from one text to the other changes it.
    mw_pair_negotiation_hash(hello.data(), hello.size() - 1,
                             (hello.substr(hello.size() - 1) + profile).data(), profile.size() + 1,
                             ours);
    // Joined together, both pairs of texts are the same bytes; just the split differs. A hash over
    // the bare concatenation would be equal here, so the boundary between hello and profile has to
    // be part of what is hashed.
    EXPECT_NE(Bytes(ours, ours + 32), macpeer::negotiation_hash(hello, profile));
}

// A session with an identity and a recorder of what it sends.
struct Fixture {
    mw_pair_store store{};
    std::unique_ptr<mw_session> s = std::make_unique<mw_session>();
    std::vector<Bytes> sent;
    // The session is given the address of the store, and record gets this fixture as its context,
    // so a Fixture must stay where it was built and not be copied or moved. With identity false
    // the store keeps its zeroed state.
    explicit Fixture(bool identity = true) {
        if (identity) mw_pair_store_ensure_identity(&store, mw_pair_random, nullptr);
        mw_session_init(s.get(), &store, record, nullptr, this, nullptr);
    }
    // The session goes first because it was set up with a pointer to the store; wiping the store
    // before that would pull it from under a live session.
    ~Fixture() {
        mw_session_destroy(s.get());
        mw_pair_store_wipe(&store);
    }
    // The bytes are copied because the pointer need not outlive the call. Returning 0 reports
    // success, so no test here sees a failing transport.
    static int record(void *ctx, const uint8_t *p, size_t n) {
        static_cast<Fixture *>(ctx)->sent.emplace_back(p, p + n);
        return 0;
    }
    // Builds the expected tail from the session's own state, closing brace included. Call it after
    // mw_session_add_pair_fields, which is what fills in the nonce; called earlier, it would
    // describe a different text. With a 32-digit nonce the result is 110 bytes.
    std::string fields() {
        uint8_t fp[8];
        mw_pair_fingerprint(store.identity.pub, fp);
        // Eight bytes make 16 digits plus the terminator. Each snprintf writes two digits and a
        // NUL, and the next one overwrites that NUL.
        char hex[17];
        for (int i = 0; i < 8; i++)
            snprintf(hex + 2 * i, 3, "%02x", fp[i]);
        return std::string(",\"pairing\":2,\"pairingAES\":") + (s->aes_available ? "1" : "0") +
               ",\"pairingKey\":\"" + hex + "\",\"sessionNonce\":\"" + s->nonce + "\"}";
    }
};

TEST(SessionProfile, PairingFieldsReplaceTheClosingBrace) {
    Fixture f;
    char buf[4096] = "{\"a\":1}";
    size_t len = strlen(buf);
    // The length goes in as the size of the text and comes out as the new size. The 7 bytes of
    // {"a":1} lose their brace and gain 110, giving 116.
    ASSERT_EQ(mw_session_add_pair_fields(f.s.get(), buf, sizeof buf, &len), 0);
    EXPECT_EQ(std::string(buf, len), "{\"a\":1" + f.fields());
    EXPECT_EQ(std::string(f.s->profile, f.s->profile_len), std::string(buf, len));

    // A second profile gets the fields but the kept copy stays the first.
    char second[4096] = "{\"b\":2}";
    len = strlen(second);
    ASSERT_EQ(mw_session_add_pair_fields(f.s.get(), second, sizeof second, &len), 0);
    EXPECT_EQ(std::string(f.s->profile, f.s->profile_len), "{\"a\":1" + f.fields());

    // No closing brace at the end, or no room: refused.
    char open_text[4096] = "{\"a\":1";
    len = strlen(open_text);
    EXPECT_EQ(mw_session_add_pair_fields(f.s.get(), open_text, sizeof open_text, &len), -1);
    char tight[16] = "{\"a\":1}";
    len = strlen(tight);
    // The result would need 116 bytes and the buffer has 16. Here capacity is what fails, whereas
    // the case before fails on the shape of the text.
    EXPECT_EQ(mw_session_add_pair_fields(f.s.get(), tight, sizeof tight, &len), -1);
}

TEST(SessionProfile, WithoutIdentityNothingIsAdded) {
    Fixture f(false);
    char buf[64] = "{\"a\":1}";
    size_t len = strlen(buf);
    // A missing identity is not an error: the call returns 0 and the profile can go out unchanged,
    // without offering pairing.
    EXPECT_EQ(mw_session_add_pair_fields(f.s.get(), buf, sizeof buf, &len), 0);
    EXPECT_EQ(std::string(buf, len), "{\"a\":1}");
}

TEST(SessionProfile, EachConnectionGetsItsOwnNonce) {
    Fixture f;
    char buf[4096] = "{}";
    size_t len = 2;
    ASSERT_EQ(mw_session_add_pair_fields(f.s.get(), buf, sizeof buf, &len), 0);
    std::string first = f.s->nonce;
    // The nonce is 16 bytes written as lower-case hex.
    ASSERT_EQ(first.size(), 32u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Later profiles of the same connection carry the same one.
    char again[4096] = "{\"b\":1}";
    len = strlen(again);
    ASSERT_EQ(mw_session_add_pair_fields(f.s.get(), again, sizeof again, &len), 0);
    EXPECT_NE(std::string(again, len).find("\"sessionNonce\":\"" + first + "\"}"),
              std::string::npos);
    // The next connection, and a fresh session (a restarted receiver), get new ones.
    mw_session_reset(f.s.get());
    // Reset empties the nonce rather than drawing a new one; the next profile does that. An empty
    // nonce is therefore what marks a connection that has not yet built its profile.
    EXPECT_EQ(f.s->nonce[0], '\0');
    len = 2;
    // The earlier call extended buf in place, so the text is restored, terminator included, before
    // it is used again.
    memcpy(buf, "{}", 3);
    ASSERT_EQ(mw_session_add_pair_fields(f.s.get(), buf, sizeof buf, &len), 0);
    EXPECT_NE(std::string(f.s->nonce), first);
    Fixture g;
    len = 2;
    memcpy(buf, "{}", 3);
    ASSERT_EQ(mw_session_add_pair_fields(g.s.get(), buf, sizeof buf, &len), 0);
    EXPECT_NE(std::string(g.s->nonce), first);
}

TEST(SessionProfile, NudgeKeyIsTakenOutBeforeTheSessionIsSecure) {
    Fixture f;
    std::string text = "{\"nudgePort\":54322,\"nudgeKey\":\"00112233445566778899aabbccddeeff\"}";
    char buf[4096];
    memcpy(buf, text.data(), text.size());
    size_t len = text.size();
    ASSERT_EQ(mw_session_add_pair_fields(f.s.get(), buf, sizeof buf, &len), 0);
    // Two versions leave this call. The caller's buffer gets the key's value emptied but its name
    // kept, while keyed_profile holds the complete text for the later sealed resend. Both carry
    // the same pairing fields.
    EXPECT_EQ(std::string(buf, len), "{\"nudgePort\":54322,\"nudgeKey\":\"\"" + f.fields());
    EXPECT_EQ(std::string(f.s->keyed_profile, f.s->keyed_profile_len),
              text.substr(0, text.size() - 1) + f.fields());

    // A profile handed straight to the send keeps no key either.
    Bytes packet = macpeer::frame(0x11, text);
    // This packet never went through mw_session_add_pair_fields, so the send has to empty the key
    // by itself. The payload shrinks by 32 bytes, and the expected frame is built from the shorter
    // text, so the frame's header must be rewritten as well.
    ASSERT_EQ(mw_session_send(f.s.get(), packet.data(), packet.size()), 0);
    ASSERT_EQ(f.sent.size(), 1u);
    EXPECT_EQ(f.sent[0],
              macpeer::frame(0x11, std::string("{\"nudgePort\":54322,\"nudgeKey\":\"\"}")));
}

TEST(SessionProfile, NoCopyOrNestingOfTheNudgeKeyGoesOutPlain) {
    const std::string key = "00112233445566778899aabbccddeeff";
    struct Case {
        const char *name;
        std::string text, plain;
    };
    for (const Case &c : {
             Case{"twice at the top",
                  "{\"nudgeKey\":\"" + key + "\",\"a\":1,\"nudgeKey\":\"" + key + "\"}",
                  "{\"nudgeKey\":\"\",\"a\":1,\"nudgeKey\":\"\"}"},
             Case{"nested in an object and an array",
                  "{\"capability\":{\"nudgeKey\" : \"" + key + "\"},\"l\":[{\"nudgeKey\":\"" + key +
                      "\"}],\"nudgeKey\":\"" + key + "\"}",
                  "{\"capability\":{\"nudgeKey\" : \"\"},\"l\":[{\"nudgeKey\":\"\"}],"
                  "\"nudgeKey\":\"\"}"},
             Case{"escaped name", "{\"nudge\\u004bey\":\"" + key + "\",\"nudge\\u004Bey\":\"x\"}",
                  "{\"nudge\\u004bey\":\"\",\"nudge\\u004Bey\":\"\"}"},
             Case{"escapes in the value", "{\"nudgeKey\":\"a\\\"b\\\\\"}", "{\"nudgeKey\":\"\"}"},
             Case{"the word as a value only", "{\"k\":\"nudgeKey\",\"nudgeKeys\":1}",
                  "{\"k\":\"nudgeKey\",\"nudgeKeys\":1}"},
         }) {
        SCOPED_TRACE(c.name);
        Fixture f;
        char buf[4096];
        memcpy(buf, c.text.data(), c.text.size());
        size_t len = c.text.size();
        ASSERT_EQ(mw_session_add_pair_fields(f.s.get(), buf, sizeof buf, &len), 0);
        std::string plain(buf, len);
        EXPECT_EQ(plain, c.plain.substr(0, c.plain.size() - 1) + f.fields());
        EXPECT_EQ(plain.find(key), std::string::npos);
        // The kept profile is the emptied text, the same bytes the caller is about to send in the
        // clear.
        EXPECT_EQ(std::string(f.s->profile, f.s->profile_len), plain);
        // The sealed resend gets the text as it was built.
        bool held = plain.size() != c.text.size() + f.fields().size() - 1;
        // Replacing the brace alone gives the text size plus the fields minus one. A shorter
        // result means some value was emptied, so a complete copy must be held; in the first case
        // the gap is 64 bytes. When nothing was emptied, as in the last case, keyed_profile stays
        // empty.
        EXPECT_EQ(std::string(f.s->keyed_profile, f.s->keyed_profile_len),
                  held ? c.text.substr(0, c.text.size() - 1) + f.fields() : "");
    }
    // A key that is not a string cannot be emptied: the profile is refused.
    for (std::string text :
         {"{\"nudgeKey\":12345}", "{\"a\":{\"nudgeKey\":[\"k\"]}}", "{\"nudgeKey\":\"open}"}) {
        SCOPED_TRACE(text);
        Fixture f;
        char buf[4096];
        memcpy(buf, text.data(), text.size());
        size_t len = text.size();
        // Refusal covers a number, an array and a string that never closes. Both routes must
        // refuse, building the profile and sending it directly, and nothing may reach the recorder
        // or remain in keyed_profile.
        EXPECT_EQ(mw_session_add_pair_fields(f.s.get(), buf, sizeof buf, &len), -1);
        EXPECT_EQ(f.s->keyed_profile_len, 0u);
        Bytes packet = macpeer::frame(0x11, text);
        EXPECT_EQ(mw_session_send(f.s.get(), packet.data(), packet.size()), -1);
        EXPECT_TRUE(f.sent.empty());
    }
}

TEST(SessionSend, BeforePairingOnlyTheFirstProfileGoesOutPlain) {
    Fixture f;
    Bytes status = macpeer::frame(0x40, std::string("x"));
    Bytes profile = macpeer::frame(0x11, std::string("{}"));
    // Zero does not mean that the bytes went out. The status packet and the second profile are
    // both dropped quietly with 0, and the recorder shows the first profile alone.
    EXPECT_EQ(mw_session_send(f.s.get(), status.data(), status.size()), 0);
    EXPECT_EQ(mw_session_send(f.s.get(), profile.data(), profile.size()), 0);
    EXPECT_EQ(mw_session_send(f.s.get(), profile.data(), profile.size()), 0);
    ASSERT_EQ(f.sent.size(), 1u);
    EXPECT_EQ(f.sent[0], profile);

    std::vector<uint8_t> out(MW_SESSION_SEAL_BUFFER);
    size_t n = 0;
    // Capacity is checked before the session's state: one byte less than MW_SESSION_SEAL_BUFFER
    // gives -1, although this small packet would need far less. With full capacity the same call
    // returns 1, the separate answer for a session that is not yet secure.
    EXPECT_EQ(mw_session_seal_into(f.s.get(), profile.data(), profile.size(), out.data(),
                                   out.size() - 1, &n),
              -1);
    EXPECT_EQ(
        mw_session_seal_into(f.s.get(), profile.data(), profile.size(), out.data(), out.size(), &n),
        1);
}

TEST(SessionAdmission, HeadersAreJudgedByState) {
    Fixture f;
    char buf[4096] = "{}";
    size_t len = 2;
    ASSERT_EQ(mw_session_add_pair_fields(f.s.get(), buf, sizeof buf, &len), 0);
    // Judging a header does not advance the session. After two of them the hello can still be
    // received, and it is the hello that moves the state to pairing.
    EXPECT_EQ(mw_session_admit_header(f.s.get(), 0x10, 4096), 0);
    EXPECT_EQ(mw_session_admit_header(f.s.get(), 0x24, 4096), 0);
    std::string hello = "{\"pairing\":2}";
    ASSERT_EQ(mw_session_receive(f.s.get(), 0x10, reinterpret_cast<const uint8_t *>(hello.data()),
                                 hello.size()),
              0);
    EXPECT_EQ(f.s->state, (uint32_t)MW_SESSION_PAIRING);
    // The limit on the length is one above the payload maximum: MAX + 1 passes and MAX + 2 fails.
    EXPECT_EQ(mw_session_admit_header(f.s.get(), 0x50, MW_SESSION_PAIRING_PAYLOAD_MAX + 1), 0);
    EXPECT_EQ(mw_session_admit_header(f.s.get(), 0x51, 54), 0);
    EXPECT_EQ(mw_session_admit_header(f.s.get(), 0x50, MW_SESSION_PAIRING_PAYLOAD_MAX + 2), -1);
    // The refusal sticks. The next receive fails whatever it carries.
    EXPECT_TRUE(f.s->failed);
    EXPECT_EQ(mw_session_receive(f.s.get(), 0x50, nullptr, 0), -1);
    EXPECT_TRUE(f.sent.empty()); // no refusal for a Mac that asked to pair

    // A refused first packet of another type is told that pairing is required.
    Fixture g;
    EXPECT_EQ(mw_session_admit_header(g.s.get(), 0x24, 1u << 20), -1);
    ASSERT_EQ(g.sent.size(), 1u);
    EXPECT_EQ(g.sent[0], macpeer::frame(0x31, std::string("{\"reason\":\"pairingRequired\"}")));

    // A session that failed refuses everything until it is reset.
    mw_session_reset(g.s.get());
    EXPECT_EQ(mw_session_admit_header(g.s.get(), 0x10, 10), 0);
}

TEST(SessionModeText, SaysWhatPairingDoesHere) {
    Fixture f;
    char text[128];
    size_t n = mw_pair_mode_text(f.s.get(), text, sizeof text);
    EXPECT_EQ(std::string(text, n),
              "pairing on: only paired Macs, encrypted; Macs that do not pair are refused");
    char tiny[8];
    // The return value is the number of characters stored, without the terminator: 7 for a buffer
    // of 8. This differs from snprintf, which would report the full length, so the result can be
    // used directly as a string length.
    EXPECT_EQ(mw_pair_mode_text(f.s.get(), tiny, sizeof tiny), 7u);
}

TEST(SessionLanes, NothingIsAdmittedBeforeTheSessionIsSecure) {
    Fixture f;
    EXPECT_FALSE(mw_session_lane_allowed(f.s.get(), true));
    EXPECT_FALSE(mw_session_lane_allowed(f.s.get(), false));
    uint8_t in[16] = {1}, out[64];
    size_t n = 0;
    // Sealing checks the state itself and does not rely on the caller having asked
    // mw_session_lane_allowed first.
    EXPECT_EQ(mw_session_lane_seal(f.s.get(), in, sizeof in, out, sizeof out, &n), -1);
}

} // namespace
