/*
 * Checks SHA-256, HMAC-SHA256 and HKDF-SHA256 in three ways: against published vectors, against
 * digests stored in a JSON fixture, and against relations that must hold between results. The
 * fixture stores lengths and expected outputs, and pattern() rebuilds the inputs from those
 * lengths, so its constants and the fixture have to change together. One-shot and streamed calls
 * are both exercised, because buffering partial blocks matters in the streamed form. Other tests
 * cover what is left in a context after the final call and the limits on HKDF output.
 */
#include "receiver/link/sha256.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <string>

using namespace linktest;

namespace {

std::string sha_hex(const Bytes &m) {
    uint8_t d[32];
    mw_sha256(m.data(), m.size(), d);
    return hex(d, 32);
}

// Byte i is (i * mul + add) mod 256. With 31 and 7 the bytes run 7, 38, 69, and at i = 9 the sum
// 286 wraps to 30. An odd multiplier repeats after 256 bytes, so blocks of 64 within that span
// differ and a swapped or repeated block changes the digest.
Bytes pattern(size_t n, int mul, int add) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)((i * mul + add) % 256);
    return b;
}

TEST(Sha256, FipsExamples) {
    EXPECT_EQ(sha_hex(bytes("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // These 56 bytes fit in one block, but the padding does not: 56 + 1 + 8 is 65, so a second
    // block is needed.
    EXPECT_EQ(sha_hex(bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // An empty vector may hand over a null pointer, so length 0 has to work without reading from
    // it.
    EXPECT_EQ(sha_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    // One million "a", fed in uneven pieces so buffered and direct blocks mix.
    mw_sha256_ctx ctx;
    mw_sha256_init(&ctx);
    Bytes a(1000, 'a');
    size_t left = 1000000, piece = 1;
    while (left) {
        // The pieces run 1, 14, 27 and so on up to 989, then 1002, which is more than the
        // 1000-byte buffer. The cap by a.size() stops that read from running past the end, and the
        // cap by left makes the total exactly one million.
        size_t n = std::min({piece, left, a.size()});
        mw_sha256_update(&ctx, a.data(), n);
        left -= n;
        piece = piece % 997 + 13;
    }
    uint8_t d[32];
    mw_sha256_final(&ctx, d);
    EXPECT_EQ(hex(d, 32), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, EveryLengthUpTo130MatchesHashlib) {
    auto fx = load_json(fixture_path("hash_fixtures.json"));
    auto &want = fx.at("sha256_by_length");
    // Lengths 0 to 130 give 131 entries. They cross the block edges at 64 and 128 and the points
    // where padding spills into another block, between 55 and 56 and between 119 and 120.
    ASSERT_EQ(want.size(), 131u);
    for (size_t n = 0; n < want.size(); n++)
        EXPECT_EQ(sha_hex(pattern(n, 31, 7)), want[n].get<std::string>()) << "length " << n;
}

TEST(Sha256, AnySplitGivesTheSameDigest) {
    Bytes m = pattern(130, 31, 7);
    uint8_t whole[32];
    mw_sha256(m.data(), m.size(), whole);
    // Three pieces cover the message, and some are empty: with both cuts at 0 the last piece is
    // everything, and with both at 130 the first is. Empty updates must leave the state unchanged.
    // The assertion stops at the first bad split instead of printing thousands.
    for (size_t cut1 = 0; cut1 <= m.size(); cut1 += 1) {
        for (size_t cut2 = cut1; cut2 <= m.size(); cut2 += 17) {
            mw_sha256_ctx ctx;
            mw_sha256_init(&ctx);
            mw_sha256_update(&ctx, m.data(), cut1);
            mw_sha256_update(&ctx, m.data() + cut1, cut2 - cut1);
            mw_sha256_update(&ctx, m.data() + cut2, m.size() - cut2);
            uint8_t d[32];
            mw_sha256_final(&ctx, d);
            ASSERT_EQ(hex(d, 32), hex(whole, 32)) << cut1 << "," << cut2;
        }
    }
}

TEST(Sha256, FinalLeavesOnlyZeros) {
    mw_sha256_ctx ctx;
    mw_sha256_init(&ctx);
    // Nineteen bytes don't fill a block, so this text still sits in the context's buffer when
    // final runs.
    mw_sha256_update(&ctx, "secret key material", 19);
    uint8_t d[32];
    mw_sha256_final(&ctx, d);
    // Every byte of the struct is checked, buffer and counters included. A finished context is
    // therefore not ready for reuse: SHA-256 starts from nonzero values, so it needs init again.
    EXPECT_TRUE(all_zero(&ctx, sizeof ctx));

    mw_hmac_sha256_ctx h;
    mw_hmac_sha256_init(&h, "key", 3);
    mw_hmac_sha256_update(&h, "data", 4);
    mw_hmac_sha256_final(&h, d);
    // An HMAC context also holds state derived from the key, which must not outlive the tag.
    EXPECT_TRUE(all_zero(&h, sizeof h));
}

struct HmacCase {
    const char *key_hex;
    const char *data_hex;
    const char *tag_hex;
    // Counted in bytes of the tag, not hex digits. Case 5 is published with 16 bytes, so comparing
    // all 32 would fail against a shorter string.
    size_t truncate;
};

// RFC 4231 test cases 1 to 7.
const HmacCase kRfc4231[] = {
    {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265",
     "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7", 32},
    {"4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f",
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843", 32},
    {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd"
     "dddddddd",
     "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe", 32},
    {"0102030405060708090a0b0c0d0e0f10111213141516171819",
     "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd"
     "cdcdcdcd",
     "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b", 32},
    {"0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c", "546573742057697468205472756e636174696f6e",
     "a3b6167473100ee06e0c796c2955552b", 16},
    {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "a"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368"
     "204b6579204669727374",
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54", 32},
    {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "a"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "5468697320697320612074657374207573696e672061206c6172676572207468616e20626c6f636b2d73697a"
     "65206b657920616e642061206c6172676572207468616e20626c6f636b2d73697a6520646174612e20546865"
     "206b6579206e6565647320746f20626520686173686564206265666f7265206265696e672075736564206279"
     "2074686520484d414320616c676f726974686d2e",
     "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2", 32},
};

// The full tag is computed each time and then its leading part is compared. Cases 6 and 7 have
// keys longer than the 64-byte block, which takes the path that hashes the key first.
TEST(HmacSha256, Rfc4231) {
    int n = 1;
    for (const auto &c : kRfc4231) {
        Bytes key = unhex(c.key_hex), data = unhex(c.data_hex);
        uint8_t tag[32];
        mw_hmac_sha256(key.data(), key.size(), data.data(), data.size(), tag);
        EXPECT_EQ(hex(tag, c.truncate), c.tag_hex) << "case " << n;
        n++;
    }
}

TEST(HmacSha256, KeysAroundTheBlockSizeMatchPython) {
    auto fx = load_json(fixture_path("hash_fixtures.json"));
    for (auto &c : fx.at("hmac_sha256")) {
        size_t kl = c.at("key_length"), ml = c.at("message_length");
        Bytes key = pattern(kl, 13, 1), msg = pattern(ml, 31, 7);
        uint8_t tag[32];
        mw_hmac_sha256(key.data(), key.size(), msg.data(), msg.size(), tag);
        EXPECT_EQ(hex(tag, 32), c.at("tag").get<std::string>()) << kl << "/" << ml;
    }
    // A key longer than the block is its own digest.
    Bytes long_key = pattern(65, 13, 1);
    uint8_t digest[32], a[32], b[32];
    mw_sha256(long_key.data(), long_key.size(), digest);
    mw_hmac_sha256(long_key.data(), long_key.size(), "x", 1, a);
    mw_hmac_sha256(digest, sizeof digest, "x", 1, b);
    EXPECT_EQ(hex(a, 32), hex(b, 32));
}

struct HkdfCase {
    const char *ikm, *salt, *info;
    // Output length in bytes. 42 is one 32-byte block plus 10, and 82 is two plus 18, so the last
    // block is cut short in all three cases.
    size_t len;
    const char *okm;
};

// RFC 5869 test cases 1 to 3.
const HkdfCase kRfc5869[] = {
    {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c",
     "f0f1f2f3f4f5f6f7f8f9", 42,
     "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d"
     "2e2f303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f",
     "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d"
     "8e8f909192939495969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
     "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdd"
     "dedfe0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     82,
     "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590"
     "e"
     "09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
    {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "", 42,
     "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
};

TEST(HkdfSha256, Rfc5869) {
    for (const auto &c : kRfc5869) {
        Bytes ikm = unhex(c.ikm), salt = unhex(c.salt), info = unhex(c.info);
        Bytes okm(c.len);
        // The function takes the salt before the key material, while the table lists the key
        // material first. Both are plain pointers with a length, so the compiler would not notice
        // a swap.
        ASSERT_EQ(mw_hkdf_sha256(salt.data(), salt.size(), ikm.data(), ikm.size(), info.data(),
                                 info.size(), okm.data(), okm.size()),
                  0);
        EXPECT_EQ(hex(okm), c.okm);
    }
    // Case 3 again with absent salt and info.
    Bytes ikm = unhex(kRfc5869[2].ikm), okm(42);
    // HKDF treats a missing salt as 32 zero bytes, and HMAC pads a short key with zeros, so null
    // and empty give the same output.
    ASSERT_EQ(mw_hkdf_sha256(nullptr, 0, ikm.data(), ikm.size(), nullptr, 0, okm.data(), 42), 0);
    EXPECT_EQ(hex(okm), kRfc5869[2].okm);
}

TEST(HkdfSha256, OutputLengthLimits) {
    Bytes out(MW_HKDF_SHA256_MAX + 1, 0xee);
    // 8160 is 255 blocks of 32 bytes, the most that HKDF's one-byte block counter can number.
    EXPECT_EQ(mw_hkdf_sha256(nullptr, 0, "k", 1, nullptr, 0, out.data(), 8160), 0);
    Bytes first(out.begin(), out.begin() + 64);
    // Longer outputs extend shorter ones.
    Bytes shorter(64);
    EXPECT_EQ(mw_hkdf_sha256(nullptr, 0, "k", 1, nullptr, 0, shorter.data(), 64), 0);
    // The requested length does not enter the calculation, so two keys derived from the same
    // inputs at different lengths share their leading bytes. Independent keys need a different
    // info or salt.
    EXPECT_EQ(first, shorter);

    Bytes untouched(8161, 0xee);
    EXPECT_EQ(mw_hkdf_sha256(nullptr, 0, "k", 1, nullptr, 0, untouched.data(), 8161), -1);
    // The filler shows that the length is checked before any output is written: one byte too many
    // leaves the whole buffer as it was.
    EXPECT_EQ(untouched, Bytes(8161, 0xee));
    // Asking for zero bytes succeeds, even with a null output pointer.
    EXPECT_EQ(mw_hkdf_sha256(nullptr, 0, "k", 1, nullptr, 0, nullptr, 0), 0);
}

} // namespace
