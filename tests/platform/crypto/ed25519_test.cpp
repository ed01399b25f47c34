// Ed25519 from the group operations against the RFC 8032 vectors and libsodium's own verify,
// the streamed digests against one-shot ones, and strict Base64 against RFC 4648.
#include "platform/crypto/base64.h"
#include "platform/crypto/digest.h"
#include "platform/crypto/ed25519.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

namespace {

// Turns hex digits into bytes, two digits for each. The empty string returns early because the
// first vector has an empty message, and the final resize keeps just the bytes that libsodium
// reports as decoded.
std::vector<uint8_t> hex(const std::string &h) {
    if (h.empty()) return {};
    std::vector<uint8_t> v(h.size() / 2);
    size_t n = 0;
    sodium_hex2bin(v.data(), v.size(), h.data(), h.size(), nullptr, &n, nullptr);
    v.resize(n);
    return v;
}

// All fields are hex text: 32 bytes each for the seed and public key, 64 for the signature, and a
// message of any length.
struct Rfc8032 {
    const char *seed, *pub, *msg, *sig;
};

// RFC 8032, section 7.1, tests 1 to 3.
const Rfc8032 kVectors[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
     "b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f1"
     "1d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984d"
     "c6594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(Ed25519, Rfc8032VectorsVerifyAndAnyFlippedByteFails) {
    for (const auto &v : kVectors) {
        auto pub = hex(v.pub), msg = hex(v.msg), sig = hex(v.sig), seed = hex(v.seed);
        uint8_t pk[32], sk[64];
        // Derives the public key from the seed again, so a typing slip in either constant shows up
        // here and not as a puzzling verify failure.
        ASSERT_EQ(crypto_sign_seed_keypair(pk, sk, seed.data()), 0);
        ASSERT_EQ(std::vector<uint8_t>(pk, pk + 32), pub) << "the vector's key is its seed's";
        EXPECT_EQ(mw_crypto_ed25519_verify(sig.data(), pub.data(), msg.data(), msg.size()), 1);
        // Bytes 0 to 31 encode the point R and bytes 32 to 63 the scalar S, so the loop damages
        // both halves, one bit at a time from a fresh copy.
        for (size_t i = 0; i < 64; i++) {
            auto bad = sig;
            bad[i] ^= 0x01;
            EXPECT_EQ(mw_crypto_ed25519_verify(bad.data(), pub.data(), msg.data(), msg.size()), 0)
                << "signature byte " << i;
        }
        // The first vector has no message byte to flip, and bad[0] would read past an empty
        // vector.
        if (!msg.empty()) {
            auto bad = msg;
            bad[0] ^= 0x80;
            EXPECT_EQ(mw_crypto_ed25519_verify(sig.data(), pub.data(), bad.data(), bad.size()), 0);
        }
    }
}

TEST(Ed25519, AgreesWithLibsodiumOnRandomKeysMessagesAndForgeries) {
    for (int round = 0; round < 200; round++) {
        uint8_t pk[32], sk[64], other_pk[32], other_sk[64], sig[64];
        crypto_sign_keypair(pk, sk);
        crypto_sign_keypair(other_pk, other_sk);
        // Gives 0 to 1999 bytes, so an empty message can come up.
        std::vector<uint8_t> msg(randombytes_uniform(2000));
        if (!msg.empty()) // an empty vector's data() may be null, which randombytes_buf refuses
            randombytes_buf(msg.data(), msg.size());
        crypto_sign_detached(sig, nullptr, msg.data(), msg.size(), sk);
        EXPECT_EQ(mw_crypto_ed25519_verify(sig, pk, msg.data(), msg.size()), 1);
        // The signature is sound but belongs to the other key pair, so a verifier that ignored the
        // key would be caught.
        EXPECT_EQ(mw_crypto_ed25519_verify(sig, other_pk, msg.data(), msg.size()), 0);
        uint8_t junk[64];
        randombytes_buf(junk, sizeof junk);
        // The random signature is not assumed to be bad; the two verdicts just have to match.
        // libsodium reports success as 0 and this verifier as 1, hence the mapping.
        EXPECT_EQ(mw_crypto_ed25519_verify(junk, pk, msg.data(), msg.size()),
                  crypto_sign_verify_detached(junk, msg.data(), msg.size(), pk) == 0 ? 1 : 0);
    }
}

TEST(Ed25519, RefusesNonCanonicalSAndKeysOrRThatAreNotPoints) {
    uint8_t pk[32], sk[64], sig[64];
    crypto_sign_keypair(pk, sk);
    const uint8_t msg[] = "feed";
    // sizeof msg counts the terminating zero, so five bytes are signed. Every check below passes
    // the same length.
    crypto_sign_detached(sig, nullptr, msg, sizeof msg, sk);
    // The untouched signature has to pass first, so that each refusal below comes from the one
    // thing it changes.
    ASSERT_EQ(mw_crypto_ed25519_verify(sig, pk, msg, sizeof msg), 1);

    // S + L is the same scalar in another spelling: refused.
    static const uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                      0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                      0,    0,    0,    0,    0,    0,    0,    0,
                                      0,    0,    0,    0,    0,    0,    0,    0x10};
    uint8_t big[64];
    memcpy(big, sig, 64);
    // Adds the order to S, which fills bytes 32 to 63 with the lowest byte first. A byte 0x20 plus
    // 0xed gives 0x10d: 0x0d is stored and 1 is carried to the next byte.
    unsigned carry = 0;
    for (int i = 0; i < 32; i++) {
        unsigned t = big[32 + i] + order[i] + carry;
        big[32 + i] = (uint8_t)t;
        carry = t >> 8;
    }
    // S is below L and L is below 2^253, so the sum stays under 2^254 and fits in 32 bytes.
    ASSERT_EQ(carry, 0u);
    // The base point has order L, so S + L multiplies it to the same point and the signature
    // equation still holds. Only a range check on S can refuse this one.
    EXPECT_EQ(mw_crypto_ed25519_verify(big, pk, msg, sizeof msg), 0);

    // A y coordinate with no x on the curve (2 is not a point's encoding).
    uint8_t not_point[32] = {2};
    EXPECT_EQ(mw_crypto_ed25519_verify(sig, not_point, msg, sizeof msg), 0);
    uint8_t bad_r[64];
    memcpy(bad_r, sig, 64);
    // Overwrites R and keeps S, so the same bad encoding is tried inside the signature too.
    memcpy(bad_r, not_point, 32);
    EXPECT_EQ(mw_crypto_ed25519_verify(bad_r, pk, msg, sizeof msg), 0);
    // The identity as a key (small order).
    uint8_t identity[32] = {1};
    // The encoding 1 is the point x = 0, y = 1. It lies on the curve, so a failure to decode
    // cannot be the reason for refusing it, as it is for 2.
    EXPECT_EQ(mw_crypto_ed25519_verify(sig, identity, msg, sizeof msg), 0);

    EXPECT_EQ(mw_crypto_ed25519_verify(nullptr, pk, msg, sizeof msg), 0);
    EXPECT_EQ(mw_crypto_ed25519_verify(sig, nullptr, msg, sizeof msg), 0);
    // A null message is an error only with a nonzero length; the first RFC vector passes an empty
    // vector's data() with length 0 and must verify.
    EXPECT_EQ(mw_crypto_ed25519_verify(sig, pk, nullptr, 3), 0);
}

TEST(Digest, StreamedInAnyPiecesMatchesOneShotAndLibsodium) {
    std::vector<uint8_t> data(300000);
    randombytes_buf(data.data(), data.size());
    uint8_t want512[64], want256[32];
    crypto_hash_sha512(want512, data.data(), data.size());
    crypto_hash_sha256(want256, data.data(), data.size());
    // 127, 128 and 129 lie around SHA-512's 128-byte block, and around two of SHA-256's 64-byte
    // blocks. 300000 passes everything in a single update.
    for (size_t piece : {1u, 127u, 128u, 129u, 65536u, 300000u}) {
        // Each piece size starts from new states, since a finished digest cannot be continued.
        mw_sha512_state s5;
        mw_sha256_state s2;
        mw_crypto_sha512_init(&s5);
        mw_crypto_sha256_init(&s2);
        for (size_t i = 0; i < data.size(); i += piece) {
            // Shortens the last piece: with 65536 the fifth update gets the remaining 37856 bytes.
            size_t n = std::min(piece, data.size() - i);
            mw_crypto_sha512_update(&s5, data.data() + i, n);
            mw_crypto_sha256_update(&s2, data.data() + i, n);
        }
        uint8_t got512[64], got256[32];
        mw_crypto_sha512_final(&s5, got512);
        mw_crypto_sha256_final(&s2, got256);
        EXPECT_EQ(0, memcmp(got512, want512, 64)) << piece;
        EXPECT_EQ(0, memcmp(got256, want256, 32)) << piece;
    }
    uint8_t one[64];
    mw_crypto_sha512(one, data.data(), data.size());
    EXPECT_EQ(0, memcmp(one, want512, 64));
}

TEST(Base64, Rfc4648VectorsBothWays) {
    // Lengths 1 to 6 go twice through the padding cases: two signs, one sign, none.
    const char *plain[] = {"f", "fo", "foo", "foob", "fooba", "foobar"};
    const char *coded[] = {"Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"};
    for (int i = 0; i < 6; i++) {
        uint8_t out[8];
        long n = mw_crypto_base64_decode(coded[i], strlen(coded[i]), out, sizeof out);
        ASSERT_EQ(n, (long)strlen(plain[i])) << coded[i];
        // The decoder reports a byte count, and the string is built from that count, so no
        // terminator is relied on.
        EXPECT_EQ(std::string((char *)out, (size_t)n), plain[i]);
        char text[16];
        // The returned length leaves out the terminator, but the encoder writes one, which the
        // string comparison below needs.
        EXPECT_EQ(
            mw_crypto_base64_encode((const uint8_t *)plain[i], strlen(plain[i]), text, sizeof text),
            (long)strlen(coded[i]));
        EXPECT_STREQ(text, coded[i]);
    }
}

TEST(Base64, StrictCoreRefusesWhatIsNotPlainStandardBase64) {
    // Covers empty input, missing, excess and misplaced padding, line breaks and spaces, the
    // URL-safe characters - and _, two encodings joined together, and a character outside the
    // alphabet.
    const char *bad[] = {"",      "Zg",   "Zg=",  "Z===",     "Zm=v", "Zm9v\nYg==", " Zm9v",
                         "Zm9v ", "Zm-v", "Zm_v", "Zg==Zg==", "=Zm9", "Zm8*"};
    for (const char *t : bad) {
        uint8_t out[16];
        EXPECT_EQ(mw_crypto_base64_decode(t, strlen(t), out, sizeof out), -1) << "\"" << t << "\"";
    }
    // Zm9v decodes to three bytes, one more than fits. The fill value shows whether anything was
    // stored before the refusal.
    uint8_t small[2] = {0xAA, 0xBB};
    EXPECT_EQ(mw_crypto_base64_decode("Zm9v", 4, small, 2), -1);
    EXPECT_EQ(small[0], 0xAA) << "a result too large writes nothing";
    // Three bytes encode to four characters, and the terminator makes five, so this is one short.
    char tiny[4];
    EXPECT_EQ(mw_crypto_base64_encode((const uint8_t *)"foo", 3, tiny, sizeof tiny), -1);
}

} // namespace
