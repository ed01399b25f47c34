/*
 * Checks a two-party Noise handshake, the transport built on it, and the cipher, key and AEAD
 * helpers underneath, by running both ends in one process. make_pair creates two handshake states
 * from predictable randomness, handshake carries messages between them until the pattern is done,
 * and make_transports turns the finished states into two record channels. Because the randomness
 * is a counter, two pairs built alike send identical bytes, which lets one test replay an earlier
 * run and damage it at a chosen place. The order is fixed: keypairs, init, the full handshake,
 * then transport setup. Tests that choose a cipher by flag skip the AES case when the CPU cannot
 * run it.
 */
#include "receiver/link/noise.h"

#include "platform/crypto/crypto.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace linktest;

namespace {

// A deterministic random source: a counter byte pattern.
int counting_random(void *ctx, uint8_t *out, size_t n) {
    // The context is the caller's one-byte counter, advanced in place, so successive calls
    // continue the sequence instead of repeating it. It wraps from 255 to 0, so a start of 201
    // yields 201 to 255 and then 0, 1 and so on.
    auto *next = static_cast<uint8_t *>(ctx);
    for (size_t i = 0; i < n; i++)
        out[i] = (*next)++;
    return 0;
}

// A non-zero return is how a source reports failure. The output is left untouched, so any zeros a
// test later finds were written by the code under test.
int failing_random(void *, uint8_t *, size_t) {
    return -1;
}

// The two handshake states are given the addresses of the seeds in the same object, and randomness
// is drawn after init, when messages are written. A Pair therefore has to stay in place and
// outlive its handshake. The different starting values make the two sides draw different ephemeral
// bytes.
struct Pair {
    mw_pair_keypair is{}, rs{};
    mw_pair_noise init{}, resp{};
    uint8_t seed_i = 1, seed_r = 101;
};

// Returns void because the ASSERT macros need it. A failed ASSERT leaves this helper but not the
// calling test, which carries on with a half-built pair.
void make_pair(Pair &p, uint32_t pattern, bool aes = false) {
    // One counter feeds both static keypairs, so the second continues where the first stopped and
    // the two keys differ, yet both are the same on each run.
    uint8_t seed = 201;
    ASSERT_EQ(mw_pair_keypair_generate(&p.is, counting_random, &seed), 0);
    ASSERT_EQ(mw_pair_keypair_generate(&p.rs, counting_random, &seed), 0);
    // KK means each side knows the other's static public key beforehand, so it is passed to init.
    // With XX the keys travel inside the handshake and init must get null. The prologue "pro" has
    // to match on both sides, since it is mixed into the handshake hash.
    const bool kk = pattern == MW_PAIR_PATTERN_KK;
    ASSERT_EQ(mw_pair_noise_init(&p.init, pattern, true, (const uint8_t *)"pro", 3, &p.is,
                                 kk ? p.rs.pub : nullptr, counting_random, &p.seed_i, aes),
              0);
    ASSERT_EQ(mw_pair_noise_init(&p.resp, pattern, false, (const uint8_t *)"pro", 3, &p.rs,
                                 kk ? p.is.pub : nullptr, counting_random, &p.seed_r, aes),
              0);
}

// Runs the handshake; returns the messages as sent.
std::vector<Bytes> handshake(Pair &p) {
    // EXPECT is used here rather than ASSERT because the function returns a value. A failure is
    // recorded and the loop goes on.
    std::vector<Bytes> sent;
    // XX takes three messages and KK two. The initiator sends the even ones, so message 2 of XX
    // comes from the initiator again.
    const int n = p.init.pattern == MW_PAIR_PATTERN_XX ? 3 : 2;
    for (int i = 0; i < n; i++) {
        mw_pair_noise &tx = i % 2 == 0 ? p.init : p.resp;
        mw_pair_noise &rx = i % 2 == 0 ? p.resp : p.init;
        Bytes out(512), payload(64);
        size_t len = 0, plen = 0;
        EXPECT_EQ(mw_pair_noise_write(&tx, (const uint8_t *)"hi", 2, out.data(), out.size(), &len),
                  0);
        // Cut to the written length so that the reader gets exactly the message and the stored
        // copy compares equal in a later replay.
        out.resize(len);
        EXPECT_EQ(
            mw_pair_noise_read(&rx, out.data(), out.size(), payload.data(), payload.size(), &plen),
            0);
        EXPECT_EQ(plen, 2u);
        sent.push_back(out);
    }
    return sent;
}

class NoisePatterns : public ::testing::TestWithParam<uint32_t> {};

// First records an undamaged run, then for each byte of each message builds a new pair, replays up
// to that message and flips one bit. A fresh pair is needed each time because a failed handshake
// state cannot be used again.
TEST_P(NoisePatterns, AFlippedByteAnywhereFailsTheHandshakeForGood) {
    Pair ref;
    make_pair(ref, GetParam());
    std::vector<Bytes> msgs = handshake(ref);
    for (size_t m = 0; m < msgs.size(); m++) {
        for (size_t pos = 0; pos < msgs[m].size(); pos++) {
            Pair p;
            make_pair(p, GetParam());
            // Replay the good messages before m, then the damaged one.
            for (size_t i = 0; i <= m; i++) {
                mw_pair_noise &tx = i % 2 == 0 ? p.init : p.resp;
                mw_pair_noise &rx = i % 2 == 0 ? p.resp : p.init;
                Bytes out(512), payload(64);
                size_t len = 0, plen = 0;
                ASSERT_EQ(mw_pair_noise_write(&tx, (const uint8_t *)"hi", 2, out.data(), out.size(),
                                              &len),
                          0);
                out.resize(len);
                // Guards the replay itself: if the bytes differed from the reference run, the
                // position being damaged would no longer mean the same thing.
                ASSERT_EQ(out, msgs[i]);
                if (i == m) out[pos] ^= 0x01;
                int rc = mw_pair_noise_read(&rx, out.data(), out.size(), payload.data(),
                                            payload.size(), &plen);
                // Messages before m are delivered intact just to bring both sides to the right
                // step.
                if (i < m) continue;
                // XX message 0 authenticates nothing: the damage shows when the initiator
                // reads the reply, whose hash and keys no longer match.
                if (GetParam() == MW_PAIR_PATTERN_XX && m == 0) {
                    ASSERT_EQ(rc, 0);
                    ASSERT_EQ(mw_pair_noise_write(&p.resp, nullptr, 0, out.data(), 512, &len), 0);
                    rc = mw_pair_noise_read(&p.init, out.data(), len, payload.data(),
                                            payload.size(), &plen);
                    EXPECT_EQ(rc, MW_PAIR_EAUTH) << "byte " << pos;
                    EXPECT_TRUE(p.init.failed);
                    continue;
                }
                // Two codes are accepted because damage to a public key can surface either as a
                // rejected DH result or as a tag that does not verify.
                EXPECT_TRUE(rc == MW_PAIR_EAUTH || rc == MW_PAIR_EDH)
                    << "message " << m << " byte " << pos << " rc " << rc;
                // Failure is sticky. Split, write and read must each answer MW_PAIR_ESTATE from
                // here on, whichever side's turn it would have been, so no keys can be taken from
                // a broken handshake.
                EXPECT_TRUE(rx.failed);
                EXPECT_FALSE(mw_pair_noise_complete(&rx));
                mw_pair_cipher a, b;
                EXPECT_EQ(mw_pair_noise_split(&rx, &a, &b), MW_PAIR_ESTATE);
                EXPECT_EQ(mw_pair_noise_write(&rx, nullptr, 0, out.data(), out.size(), &len),
                          MW_PAIR_ESTATE);
                EXPECT_EQ(mw_pair_noise_read(&rx, out.data(), out.size(), payload.data(),
                                             payload.size(), &plen),
                          MW_PAIR_ESTATE);
            }
        }
    }
}

// A call at the wrong time is refused without marking the state as failed, unlike a bad message.
// The whole struct is compared with a copy taken before the call, so even a changed counter or
// flag would show.
TEST_P(NoisePatterns, OutOfTurnOrAfterCompletionChangesNothing) {
    Pair p;
    make_pair(p, GetParam());
    Bytes out(512);
    size_t len = 0;
    mw_pair_noise before = p.resp;
    // The initiator speaks first, so at the start a write by the responder and a read by the
    // initiator are both out of turn.
    EXPECT_EQ(mw_pair_noise_write(&p.resp, nullptr, 0, out.data(), out.size(), &len),
              MW_PAIR_ESTATE);
    EXPECT_EQ(memcmp(&before, &p.resp, sizeof before), 0);
    before = p.init;
    EXPECT_EQ(mw_pair_noise_read(&p.init, out.data(), 48, out.data(), out.size(), &len),
              MW_PAIR_ESTATE);
    EXPECT_EQ(memcmp(&before, &p.init, sizeof before), 0);

    handshake(p);
    ASSERT_TRUE(mw_pair_noise_complete(&p.init));
    before = p.init;
    EXPECT_EQ(mw_pair_noise_write(&p.init, nullptr, 0, out.data(), out.size(), &len),
              MW_PAIR_ESTATE);
    // A finished handshake must also refuse a new ephemeral key.
    EXPECT_EQ(mw_pair_noise_set_ephemeral(&p.init, out.data()), MW_PAIR_ESTATE);
    EXPECT_EQ(memcmp(&before, &p.init, sizeof before), 0);
}

TEST_P(NoisePatterns, LowOrderEphemeralFailsWithZeroDh) {
    Pair p;
    make_pair(p, GetParam());
    Bytes out(512), payload(64);
    size_t len = 0, plen = 0;
    // In both patterns the first message begins with the initiator's 32-byte ephemeral public key,
    // which is what gets overwritten below.
    ASSERT_EQ(mw_pair_noise_write(&p.init, nullptr, 0, out.data(), out.size(), &len), 0);
    memset(out.data(), 0, 32); // the point of order 1 (u = 0)
    out.resize(len);
    // KK performs DH with the ephemeral while reading message 0 and fails at once. XX does no DH
    // there and its payload is not encrypted, so the read succeeds and the error waits for the
    // reply.
    EXPECT_EQ(
        mw_pair_noise_read(&p.resp, out.data(), out.size(), payload.data(), payload.size(), &plen),
        GetParam() == MW_PAIR_PATTERN_KK ? MW_PAIR_EDH : MW_PAIR_OK);
    if (GetParam() == MW_PAIR_PATTERN_XX) {
        // XX meets it at the responder's first DH.
        EXPECT_EQ(mw_pair_noise_write(&p.resp, nullptr, 0, out.data(), 512, &len), MW_PAIR_EDH);
    }
    // Both routes end with the responder failed, in KK by its read and in XX by its write.
    EXPECT_TRUE(p.resp.failed);
}

INSTANTIATE_TEST_SUITE_P(XxAndKk, NoisePatterns,
                         ::testing::Values(MW_PAIR_PATTERN_XX, MW_PAIR_PATTERN_KK));

// Each refused call breaks one rule: an unknown pattern number, a peer key given to pattern 1, no
// peer key for pattern 2, a null prologue with length 1, and no random source. The last call shows
// that a null prologue is fine when its length is 0.
TEST(NoiseHandshake, InitRefusesBadArguments) {
    mw_pair_noise st;
    mw_pair_keypair s{};
    uint8_t key[32] = {9};
    EXPECT_EQ(
        mw_pair_noise_init(&st, 3, true, nullptr, 0, &s, nullptr, mw_pair_random, nullptr, false),
        MW_PAIR_EINVAL);
    EXPECT_EQ(mw_pair_noise_init(&st, 1, true, nullptr, 0, &s, key, mw_pair_random, nullptr, false),
              MW_PAIR_EINVAL);
    EXPECT_EQ(
        mw_pair_noise_init(&st, 2, true, nullptr, 0, &s, nullptr, mw_pair_random, nullptr, false),
        MW_PAIR_EINVAL);
    EXPECT_EQ(
        mw_pair_noise_init(&st, 1, true, nullptr, 1, &s, nullptr, mw_pair_random, nullptr, false),
        MW_PAIR_EINVAL);
    EXPECT_EQ(mw_pair_noise_init(&st, 1, true, nullptr, 0, &s, nullptr, nullptr, nullptr, false),
              MW_PAIR_EINVAL);
    EXPECT_EQ(mw_pair_noise_init_chachapoly(&st, 1, true, nullptr, 0, &s, nullptr, mw_pair_random,
                                            nullptr),
              MW_PAIR_OK);
}

TEST(NoiseHandshake, FailingRandomSourceFailsTheFirstMessage) {
    mw_pair_noise st;
    mw_pair_keypair s{};
    // Init succeeds even with a broken source, because randomness is first drawn when the message
    // is written.
    ASSERT_EQ(
        mw_pair_noise_init(&st, 1, true, nullptr, 0, &s, nullptr, failing_random, nullptr, false),
        0);
    uint8_t out[128];
    size_t len = 0;
    EXPECT_EQ(mw_pair_noise_write(&st, nullptr, 0, out, sizeof out, &len), MW_PAIR_ERANDOM);
    EXPECT_TRUE(st.failed);
    // The ephemeral keypair must be left zeroed after the failure, not partly filled.
    EXPECT_TRUE(all_zero(&st.e, sizeof st.e));
    mw_pair_keypair kp;
    // Filled with a non-zero pattern first, so that zeros afterwards prove the generator cleared
    // the output on failure.
    memset(&kp, 0x55, sizeof kp);
    EXPECT_EQ(mw_pair_keypair_generate(&kp, failing_random, nullptr), MW_PAIR_ERANDOM);
    EXPECT_TRUE(all_zero(&kp, sizeof kp));
}

TEST(NoiseHandshake, MessageSizeLimits) {
    Pair p;
    make_pair(p, MW_PAIR_PATTERN_XX);
    // XX message 0 carries e (32 bytes) and a plain payload: 65503 bytes fit, 65504 do not.
    Bytes payload(65504), out(70000), back(70000);
    size_t len = 0, plen = 0;
    // The successful write would use up the initiator's turn, so it runs on a copy and p.init
    // stays fresh for the oversized write.
    mw_pair_noise copy = p.init;
    EXPECT_EQ(mw_pair_noise_write(&copy, payload.data(), 65503, out.data(), out.size(), &len), 0);
    EXPECT_EQ(len, 65535u);
    EXPECT_EQ(mw_pair_noise_write(&p.init, payload.data(), 65504, out.data(), out.size(), &len),
              MW_PAIR_ESIZE);
    // A size error during the handshake is final, in contrast to a call made out of turn.
    EXPECT_TRUE(p.init.failed);
    EXPECT_EQ(mw_pair_noise_read(&p.resp, out.data(), 65536, back.data(), back.size(), &plen),
              MW_PAIR_ESIZE);
    EXPECT_TRUE(p.resp.failed);
}

TEST(NoiseHandshake, ShortMessagesAndSmallBuffers) {
    Pair p;
    make_pair(p, MW_PAIR_PATTERN_XX);
    // One byte less than the 32-byte ephemeral key. Too small an output buffer gives
    // MW_PAIR_EINVAL, while a received message that is too short gives MW_PAIR_ESIZE. Both leave
    // the state failed.
    uint8_t out[31];
    size_t len = 0;
    EXPECT_EQ(mw_pair_noise_write(&p.init, nullptr, 0, out, sizeof out, &len), MW_PAIR_EINVAL);
    EXPECT_TRUE(p.init.failed);
    uint8_t payload[8];
    EXPECT_EQ(mw_pair_noise_read(&p.resp, out, 31, payload, sizeof payload, &len), MW_PAIR_ESIZE);
    EXPECT_TRUE(p.resp.failed);
}

// ---- cipher state and transport ----

struct Transports {
    Pair p;
    mw_pair_transport i{}, r{};
    Transports() = default;
    Transports(const Transports &) = delete;
    Transports &operator=(const Transports &) = delete;
    ~Transports() { // frees the keyed contexts
        mw_pair_transport_wipe(&i);
        mw_pair_transport_wipe(&r);
    }
};

// The handshake has to finish before either init, since the transport keys come from the completed
// states. The same limits go to both ends, as sender and receiver must change keys at the same
// record.
void make_transports(Transports &t, const mw_pair_rekey_limits *limits, bool aes = false) {
    make_pair(t.p, MW_PAIR_PATTERN_KK, aes);
    handshake(t.p);
    ASSERT_EQ(mw_pair_transport_init(&t.i, &t.p.init, limits), 0);
    ASSERT_EQ(mw_pair_transport_init(&t.r, &t.p.resp, limits), 0);
}

TEST(NoiseTransport, SizeLimits) {
    Transports t;
    make_transports(t, nullptr);
    Bytes in(65520, 7), out(70000), back(70000);
    size_t len = 0, blen = 0;
    // A record is at most 65535 bytes including the 16-byte tag, so 65519 bytes of plaintext is
    // the maximum and 65520 is refused.
    ASSERT_EQ(mw_pair_transport_seal(&t.i, in.data(), 65519, out.data(), out.size(), &len), 0);
    EXPECT_EQ(len, 65535u);
    EXPECT_EQ(mw_pair_transport_open(&t.r, out.data(), len, back.data(), back.size(), &blen), 0);
    EXPECT_EQ(blen, 65519u);
    EXPECT_EQ(mw_pair_transport_seal(&t.i, in.data(), 65520, out.data(), out.size(), &len),
              MW_PAIR_ESIZE);
    // A record shorter than the tag, or longer than 65535 bytes, is rejected by length.
    EXPECT_EQ(mw_pair_transport_open(&t.r, out.data(), 15, back.data(), back.size(), &blen),
              MW_PAIR_ESIZE);
    EXPECT_EQ(mw_pair_transport_open(&t.r, out.data(), 65536, back.data(), back.size(), &blen),
              MW_PAIR_ESIZE);
    // An empty plaintext is just a tag.
    ASSERT_EQ(mw_pair_transport_seal(&t.i, nullptr, 0, out.data(), out.size(), &len), 0);
    EXPECT_EQ(len, 16u);
    EXPECT_EQ(mw_pair_transport_open(&t.r, out.data(), len, nullptr, 0, &blen), 0);
    EXPECT_EQ(blen, 0u);
}

TEST(NoiseTransport, TamperedRecordFailsAndKeepsTheNonce) {
    Transports t;
    make_transports(t, nullptr);
    uint8_t out[64], back[64];
    size_t len = 0, blen = 0;
    ASSERT_EQ(mw_pair_transport_seal(&t.i, (const uint8_t *)"hello", 5, out, sizeof out, &len), 0);
    // Byte 3 lies in the five bytes of ciphertext, ahead of the tag. The same XOR further down
    // restores it.
    out[3] ^= 0x80;
    EXPECT_EQ(mw_pair_transport_open(&t.r, out, len, back, sizeof back, &blen), MW_PAIR_EAUTH);
    EXPECT_EQ(t.r.recv.nonce, 0u);
    EXPECT_TRUE(all_zero(back, 5)); // nothing unverified is handed out
    out[3] ^= 0x80;
    // Since the failed open left the receive nonce at 0, the repaired record still verifies, and
    // only then does the nonce move to 1. A forged record therefore cannot push the receiver out
    // of step.
    EXPECT_EQ(mw_pair_transport_open(&t.r, out, len, back, sizeof back, &blen), 0);
    EXPECT_EQ(t.r.recv.nonce, 1u);
}

// The parameter selects the cipher: false for ChaCha20-Poly1305, true for AES-256-GCM.
class TransportCiphers : public ::testing::TestWithParam<bool> {};

TEST_P(TransportCiphers, RekeyAfterTheMessageLimit) {
    if (GetParam() && !mw_crypto_aes256gcm_available()) GTEST_SKIP() << "no AES instructions";
    // The first limit counts messages and the second bytes. The maximum value keeps the byte limit
    // out of play here.
    mw_pair_rekey_limits limits{2, UINT64_MAX};
    Transports t;
    make_transports(t, &limits, GetParam());
    // Taken before anything is sent, so it holds the original key and can be rekeyed by hand as an
    // independent reference.
    mw_pair_cipher expected = t.i.send;
    uint8_t out[64], back[64];
    size_t len = 0, blen = 0;
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(mw_pair_transport_seal(&t.i, (const uint8_t *)"abc", 3, out, sizeof out, &len),
                  0);
        ASSERT_EQ(mw_pair_transport_open(&t.r, out, len, back, sizeof back, &blen), 0);
    }
    // The third record goes out under the rekeyed key with nonce 2.
    ASSERT_EQ(mw_pair_cipher_rekey(&expected), 0);
    // The key changes as part of sealing the second record, not when the third one is sent: the
    // count is already back to 0 and one rekey is recorded.
    EXPECT_EQ(memcmp(expected.key, t.i.send.key, 32), 0);
    EXPECT_EQ(t.i.send.nonce, 2u);
    EXPECT_EQ(t.i.send_rekeys, 1u);
    EXPECT_EQ(t.i.send_messages, 0u);
    // A rekey replaces the key but does not reset the nonce. The reference has sealed nothing, so
    // it must be moved to 2 to match the transport.
    mw_pair_cipher_set_nonce(&expected, 2);
    uint8_t want[64];
    size_t wlen = 0;
    ASSERT_EQ(mw_pair_cipher_encrypt(&expected, nullptr, 0, (const uint8_t *)"xyz", 3, want,
                                     sizeof want, &wlen),
              0);
    ASSERT_EQ(mw_pair_transport_seal(&t.i, (const uint8_t *)"xyz", 3, out, sizeof out, &len), 0);
    EXPECT_EQ(hex(out, len), hex(want, wlen));
    // Opening this record proves that the receiver switched keys at the same point without being
    // told.
    ASSERT_EQ(mw_pair_transport_open(&t.r, out, len, back, sizeof back, &blen), 0);
    EXPECT_EQ(std::string((char *)back, blen), "xyz");
    EXPECT_EQ(t.r.recv_rekeys, 1u);
}

TEST_P(TransportCiphers, RekeyAfterTheByteLimit) {
    if (GetParam() && !mw_crypto_aes256gcm_available()) GTEST_SKIP() << "no AES instructions";
    // Message limit out of play, byte limit 10.
    mw_pair_rekey_limits limits{UINT64_MAX, 10};
    Transports t;
    make_transports(t, &limits, GetParam());
    uint8_t out[64], back[64];
    size_t len = 0, blen = 0;
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(mw_pair_transport_seal(&t.i, (const uint8_t *)"abcd", 4, out, sizeof out, &len),
                  0);
        ASSERT_EQ(mw_pair_transport_open(&t.r, out, len, back, sizeof back, &blen), 0);
    }
    // 4 + 4 + 4 reaches 10 on the third record; the fourth starts counting again.
    EXPECT_EQ(t.i.send_rekeys, 1u);
    // The counts run 4, 8, 12, then a rekey resets them and the fourth record leaves 4. Only
    // plaintext counts: with the 16-byte tag included, each record would be 20 bytes and trigger a
    // rekey of its own.
    EXPECT_EQ(t.i.send_bytes, 4u);
    EXPECT_EQ(t.r.recv_rekeys, 1u);
}

// Computes the new key separately and compares: encrypt 32 zero bytes under the old key with nonce
// 2^64 - 1 and no associated data, then keep the first 32 bytes of the result.
TEST_P(TransportCiphers, RekeyIsTheNoiseRekeyFunction) {
    if (GetParam() && !mw_crypto_aes256gcm_available()) GTEST_SKIP() << "no AES instructions";
    mw_pair_cipher c;
    uint8_t key[32];
    for (int i = 0; i < 32; i++)
        key[i] = (uint8_t)i;
    mw_pair_cipher_init(&c, key);
    c.aes = GetParam();
    // An arbitrary non-zero nonce, to show that the rekey leaves it alone.
    c.nonce = 5;
    ASSERT_EQ(mw_pair_cipher_rekey(&c), 0);
    EXPECT_EQ(c.nonce, 5u);
    uint8_t nonce[12];
    // The 12-byte nonce is four zero bytes followed by the 64-bit counter.
    memset(nonce, 0, 4);
    memset(nonce + 4, 0xff, 8); // 2^64 - 1 reads the same in either byte order
    uint8_t zeros[32] = {0}, ct[48];
    if (GetParam())
        mw_crypto_aes256gcm_seal(ct, key, nonce, nullptr, 0, zeros, 32);
    else
        mw_crypto_chacha20poly1305_seal(ct, key, nonce, nullptr, 0, zeros, 32);
    // ct has 48 bytes, the last 16 being the tag, which takes no part in the key.
    EXPECT_EQ(hex(c.key, 32), hex(ct, 32));
    // A cipher without a key has nothing to derive from, so rekeying it is a state error.
    mw_pair_cipher none;
    mw_pair_cipher_init(&none, nullptr);
    EXPECT_EQ(mw_pair_cipher_rekey(&none), MW_PAIR_ESTATE);
}

TEST_P(TransportCiphers, NonceExhaustion) {
    if (GetParam() && !mw_crypto_aes256gcm_available()) GTEST_SKIP() << "no AES instructions";
    mw_pair_cipher a, b;
    uint8_t key[32] = {1};
    mw_pair_cipher_init(&a, key);
    mw_pair_cipher_init(&b, key);
    a.aes = b.aes = GetParam();
    // The highest nonce is reserved for rekeying, so UINT64_MAX - 1 is the last one a message may
    // use.
    mw_pair_cipher_set_nonce(&a, UINT64_MAX - 1);
    mw_pair_cipher_set_nonce(&b, UINT64_MAX - 1);
    uint8_t out[64], back[64];
    size_t len = 0, blen = 0;
    ASSERT_EQ(mw_pair_cipher_encrypt(&a, nullptr, 0, (const uint8_t *)"q", 1, out, 64, &len), 0);
    EXPECT_EQ(mw_pair_cipher_decrypt(&b, nullptr, 0, out, len, back, 64, &blen), 0);
    EXPECT_EQ(mw_pair_cipher_encrypt(&a, nullptr, 0, (const uint8_t *)"q", 1, out, 64, &len),
              MW_PAIR_ENONCE);
    EXPECT_EQ(mw_pair_cipher_decrypt(&b, nullptr, 0, out, len, back, 64, &blen), MW_PAIR_ENONCE);
    // The counter stops at the maximum. Wrapping to 0 would reuse nonces under the same key, which
    // breaks both ciphers.
    EXPECT_EQ(a.nonce, UINT64_MAX);
}

INSTANTIATE_TEST_SUITE_P(ChaChaAndAes, TransportCiphers, ::testing::Values(false, true));

TEST(NoiseCipher, BufferChecksAndPassThrough) {
    mw_pair_cipher c;
    // Without a key the cipher copies its input: 3 bytes in, 3 out, no tag, and the nonce stays at
    // 0.
    mw_pair_cipher_init(&c, nullptr);
    uint8_t out[8];
    size_t len = 0;
    EXPECT_EQ(mw_pair_cipher_encrypt(&c, nullptr, 0, (const uint8_t *)"abc", 3, out, 8, &len), 0);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(c.nonce, 0u);
    EXPECT_EQ(mw_pair_cipher_encrypt(&c, nullptr, 0, (const uint8_t *)"abc", 3, out, 2, &len),
              MW_PAIR_EINVAL);
    uint8_t key[32] = {3};
    mw_pair_cipher_init(&c, key);
    // With a key the output needs 3 + 16 = 19 bytes, so 8 is too small. The refusal must not
    // consume a nonce.
    EXPECT_EQ(mw_pair_cipher_encrypt(&c, nullptr, 0, (const uint8_t *)"abc", 3, out, 8, &len),
              MW_PAIR_EINVAL);
    EXPECT_EQ(c.nonce, 0u);
    EXPECT_EQ(mw_pair_cipher_decrypt(&c, nullptr, 0, out, 15, out, 8, &len), MW_PAIR_ESIZE);
    uint8_t big[40];
    // 40 bytes would open to 24, more than the 8 available. The buffer check comes before
    // authentication, so the contents of big do not matter.
    EXPECT_EQ(mw_pair_cipher_decrypt(&c, nullptr, 0, big, 40, out, 8, &len), MW_PAIR_EINVAL);
    mw_pair_cipher_wipe(&c);
    EXPECT_TRUE(all_zero(&c, sizeof c));
}

// These functions take the nonce as an argument and keep no state, so the same record can be
// sealed or opened repeatedly.
TEST(NoiseCipher, ExplicitNonceAead) {
    for (bool aes : {false, true}) {
        if (aes && !mw_crypto_aes256gcm_available()) continue;
        uint8_t key[32] = {7}, ad[16] = {1, 2, 3}, out[80], back[64];
        size_t len = 0, blen = 0;
        ASSERT_EQ(mw_pair_aead_seal_at(aes, key, 77, ad, 16, (const uint8_t *)"cursor", 6, out,
                                       sizeof out, &len),
                  0);
        // 6 bytes of plaintext plus the 16-byte tag make 22, hence the refusal of a 21-byte buffer
        // next.
        EXPECT_EQ(len, 22u);
        EXPECT_EQ(
            mw_pair_aead_seal_at(aes, key, 77, ad, 16, (const uint8_t *)"cursor", 6, out, 21, &len),
            MW_PAIR_EINVAL);
        // Sealed again so that out and len hold a complete record for the opens below, whatever
        // the refused call did to them.
        ASSERT_EQ(mw_pair_aead_seal_at(aes, key, 77, ad, 16, (const uint8_t *)"cursor", 6, out,
                                       sizeof out, &len),
                  0);
        // A different nonce, or associated data one byte shorter, must fail authentication. Too
        // short a record or too small a buffer has its own error code.
        EXPECT_EQ(mw_pair_aead_open_at(aes, key, 78, ad, 16, out, len, back, 64, &blen),
                  MW_PAIR_EAUTH);
        EXPECT_EQ(mw_pair_aead_open_at(aes, key, 77, ad, 15, out, len, back, 64, &blen),
                  MW_PAIR_EAUTH);
        EXPECT_EQ(mw_pair_aead_open_at(aes, key, 77, ad, 16, out, 15, back, 64, &blen),
                  MW_PAIR_ESIZE);
        EXPECT_EQ(mw_pair_aead_open_at(aes, key, 77, ad, 16, out, len, back, 5, &blen),
                  MW_PAIR_EINVAL);
        ASSERT_EQ(mw_pair_aead_open_at(aes, key, 77, ad, 16, out, len, back, 6, &blen), 0);
        EXPECT_EQ(std::string((char *)back, blen), "cursor");
    }
}

TEST(NoiseCipher, AesAvailabilityCanBeSwitchedOff) {
    bool cpu = mw_crypto_aes256gcm_available() != 0;
    EXPECT_EQ(mw_pair_aes_available(), cpu);
    // The override is process-wide and returns the earlier setting, which has to be put back or
    // later tests would see AES as missing. On a CPU without AES both checks against cpu simply
    // expect false.
    int prev = mw_crypto_aes256gcm_override(MW_CRYPTO_AES_ABSENT);
    EXPECT_FALSE(mw_pair_aes_available());
    mw_crypto_aes256gcm_override(prev);
    EXPECT_EQ(mw_pair_aes_available(), cpu);
}

TEST(NoiseKeys, DhAndEquality) {
    uint8_t seed = 9, out[32];
    mw_pair_keypair a, b;
    // Both draws share one counter, so the second keypair differs from the first.
    ASSERT_EQ(mw_pair_keypair_generate(&a, counting_random, &seed), 0);
    ASSERT_EQ(mw_pair_keypair_generate(&b, counting_random, &seed), 0);
    uint8_t ab[32], ba[32];
    // Each side combines its own private key with the other's public key, and both must reach the
    // same secret.
    ASSERT_EQ(mw_pair_dh(ab, &a, b.pub), 0);
    ASSERT_EQ(mw_pair_dh(ba, &b, a.pub), 0);
    EXPECT_EQ(hex(ab, 32), hex(ba, 32));
    uint8_t zero[32] = {0};
    // Pre-filled so the zero check below proves that a rejected DH clears its output.
    memset(out, 0x77, 32);
    EXPECT_EQ(mw_pair_dh(out, &a, zero), MW_PAIR_EDH);
    EXPECT_TRUE(all_zero(out, 32));
    // Returns 1 for equal, the opposite sense to memcmp. The changed byte is the last one, which
    // shows the comparison covers the full length, and a length of 0 counts as equal.
    EXPECT_EQ(mw_pair_equal_ct(ab, ba, 32), 1);
    ab[31] ^= 1;
    EXPECT_EQ(mw_pair_equal_ct(ab, ba, 32), 0);
    EXPECT_EQ(mw_pair_equal_ct(ab, ba, 0), 1);
    uint8_t r[4];
    EXPECT_EQ(mw_pair_random(nullptr, r, 4), 0);
    // A null buffer is an error only when bytes are requested.
    EXPECT_EQ(mw_pair_random(nullptr, nullptr, 4), MW_PAIR_EINVAL);
    EXPECT_EQ(mw_pair_random(nullptr, nullptr, 0), 0);
}

} // namespace
