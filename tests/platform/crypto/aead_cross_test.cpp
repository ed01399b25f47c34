// The AEAD ciphers against libsodium as the reference: every record sealed by one library opens
// with the other, and refused records leave no plaintext behind.
#include "platform/crypto/crypto.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

using SealFn = int (*)(uint8_t *, const uint8_t *, const uint8_t *, const uint8_t *, size_t,
                       const uint8_t *, size_t);

// Pairs one algorithm's seal and open with the flag that picks its libsodium counterpart in
// sodium_seal and sodium_open. The flag and the two functions must name the same algorithm, or the
// byte comparisons fail.
struct Cipher {
    const char *name;
    bool aes;
    SealFn seal, open;
};

// The name becomes the suffix of each test's name, so it must be unique and hold only letters,
// digits and underscores.
const Cipher kCiphers[] = {
    {"chacha20poly1305", false, mw_crypto_chacha20poly1305_seal,
     mw_crypto_chacha20poly1305_open},
    {"aes256gcm", true, mw_crypto_aes256gcm_seal, mw_crypto_aes256gcm_open},
};

// Every length around the block and tag sizes, then steps up to the largest record and its edges.
std::vector<size_t> lengths() {
    std::vector<size_t> v;
    // 0 to 300 without a gap meets every remainder of the 16-byte block many times over, with the
    // empty record included.
    for (size_t n = 0; n <= 300; n++)
        v.push_back(n);
    // 1021 leaves 13 when divided by 16, so successive lengths keep shifting against the block
    // size. The run goes 301, 1322, 2343 and ends at 64624, because 65645 would pass the limit.
    for (size_t n = 301; n < 65519; n += 1021)
        v.push_back(n);
    // The steps above miss these values. KeyedContextsCarryRecordAfterRecord does its tampering
    // only at length 4097, so dropping that entry would silently skip the check. 65535 is also the
    // size of the fixture's plain buffer, so nothing longer may be added alone.
    for (size_t n : {4095, 4096, 4097, 65518, 65519, 65520, 65534, 65535})
        v.push_back(n);
    return v;
}

// Takes its arguments in the order of SealFn, with the cipher flag in front. The out buffer needs
// len + 16 bytes, since libsodium puts the tag straight after the ciphertext.
int sodium_seal(bool aes, uint8_t *out, const uint8_t *key, const uint8_t *nonce,
                const uint8_t *ad, size_t ad_len, const uint8_t *in, size_t len) {
    // The length libsodium reports is dropped, as callers already know it to be len + 16.
    unsigned long long n = 0;
    return aes ? crypto_aead_aes256gcm_encrypt(out, &n, in, len, ad, ad_len, nullptr, nonce, key)
               : crypto_aead_chacha20poly1305_ietf_encrypt(out, &n, in, len, ad, ad_len, nullptr,
                                                           nonce, key);
}

// Here len counts the tag too, so a record of 1000 plain bytes is passed as 1016. The result is 0
// only when the tag verifies.
int sodium_open(bool aes, uint8_t *out, const uint8_t *key, const uint8_t *nonce,
                const uint8_t *ad, size_t ad_len, const uint8_t *in, size_t len) {
    unsigned long long n = 0;
    return aes ? crypto_aead_aes256gcm_decrypt(out, &n, nullptr, in, len, ad, ad_len, nonce, key)
               : crypto_aead_chacha20poly1305_ietf_decrypt(out, &n, nullptr, in, len, ad, ad_len,
                                                           nonce, key);
}

// GoogleTest builds a new fixture for each test, so a test may overwrite the nonce without
// disturbing the next one.
class AeadCross : public ::testing::TestWithParam<Cipher> {
  protected:
    void SetUp() override {
        ASSERT_EQ(mw_crypto_init(), 0);
        // sodium_init returns 1 when an earlier test has already initialised it, so only a
        // negative result is a failure. It must run before the AES query below, which relies on
        // the processor features it detects.
        ASSERT_GE(sodium_init(), 0);
        if (GetParam().aes && !crypto_aead_aes256gcm_is_available())
            GTEST_SKIP() << "this processor has no AES instructions";
        // Gives 3, 10, 17 and so on up to 220, so all 32 key bytes differ and a swapped or dropped
        // byte changes the key.
        for (size_t i = 0; i < sizeof key; i++)
            key[i] = (uint8_t)(i * 7 + 3);
        // i * 31 alone would repeat every 256 bytes. The added i >> 8 makes neighbouring stretches
        // differ: plain[0] is 0 and plain[256] is 1, so data taken from the wrong offset is
        // noticed.
        for (size_t i = 0; i < plain.size(); i++)
            plain[i] = (uint8_t)(i * 31 + (i >> 8));
    }
    uint8_t key[32];
    uint8_t nonce[12] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    // 13 bytes do not fill a 16-byte block, so the padding of the associated data is exercised as
    // well.
    const uint8_t ad[13] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3};
    std::vector<uint8_t> plain = std::vector<uint8_t>(65535);
};

// Both ciphers are deterministic for a given key and nonce, so the two libraries must agree byte
// for byte, tag included, before each opens the other's record.
TEST_P(AeadCross, EachLibraryOpensTheOthersRecords) {
    const Cipher &c = GetParam();
    std::vector<uint8_t> ours(65535 + 16), theirs(65535 + 16), back(65535);
    for (size_t ad_len : {size_t{0}, sizeof ad}) {
        for (size_t len : lengths()) {
            SCOPED_TRACE(::testing::Message() << "len " << len << " ad " << ad_len);
            // The nonce follows the low byte of the length, so lengths 0 and 256 share one. That
            // does not matter to the comparison, which only needs both libraries to get the same
            // nonce.
            nonce[11] = (uint8_t)len;
            ASSERT_EQ(c.seal(ours.data(), key, nonce, ad, ad_len, plain.data(), len), 0);
            ASSERT_EQ(sodium_seal(c.aes, theirs.data(), key, nonce, ad, ad_len, plain.data(), len),
                      0);
            ASSERT_EQ(0, memcmp(ours.data(), theirs.data(), len + 16));
            ASSERT_EQ(sodium_open(c.aes, back.data(), key, nonce, ad, ad_len, ours.data(), len + 16),
                      0);
            ASSERT_EQ(0, memcmp(back.data(), plain.data(), len));
            // Clears the plaintext left by libsodium's open; without this the second comparison
            // could pass on old bytes.
            std::fill(back.begin(), back.end(), 0);
            ASSERT_EQ(c.open(back.data(), key, nonce, ad, ad_len, theirs.data(), len + 16), 0);
            ASSERT_EQ(0, memcmp(back.data(), plain.data(), len));
        }
    }
}

// Input and output are the same pointer in both directions, so no input byte may be overwritten
// before it has been used.
TEST_P(AeadCross, InPlaceSealAndOpen) {
    const Cipher &c = GetParam();
    for (size_t len : {size_t{0}, size_t{1}, size_t{65519}}) {
        std::vector<uint8_t> buf(plain.begin(), plain.begin() + (long)len);
        // Makes room for the tag behind the plaintext. At length 0 the buffer holds nothing but
        // the tag, and at 65519 it comes to 65535 bytes.
        buf.resize(len + 16);
        ASSERT_EQ(c.seal(buf.data(), key, nonce, ad, sizeof ad, buf.data(), len), 0);
        ASSERT_EQ(c.open(buf.data(), key, nonce, ad, sizeof ad, buf.data(), len + 16), 0);
        EXPECT_EQ(0, memcmp(buf.data(), plain.data(), len));
    }
}

// A flipped bit anywhere (body, tag, associated data, nonce, key) is refused, and the output then
// holds zeros rather than unverified plaintext.
TEST_P(AeadCross, TamperedRecordsAreRefusedAndLeaveZeros) {
    const Cipher &c = GetParam();
    const size_t len = 1000;
    std::vector<uint8_t> sealed(len + 16), back(len, 0xee);
    ASSERT_EQ(sodium_seal(c.aes, sealed.data(), key, nonce, ad, sizeof ad, plain.data(), len), 0);
    // Refills the output with 0xee before each attempt, so zeros found afterwards were written by
    // the refusing call and are not left from the one before. True needs both a nonzero result and
    // a fully zeroed output.
    auto refused = [&](const uint8_t *k, const uint8_t *n, const uint8_t *a,
                       const std::vector<uint8_t> &s) {
        std::fill(back.begin(), back.end(), 0xee);
        if (c.open(back.data(), k, n, a, sizeof ad, s.data(), s.size()) == 0) return false;
        for (uint8_t b : back)
            if (b != 0) return false;
        return true;
    };
    // With len 1000 these are bytes 0, 500 and 999 of the ciphertext, then 1000 and 1015, the
    // first and last bytes of the tag.
    for (size_t at : {size_t{0}, len / 2, len - 1, len, len + 15}) {
        auto bad = sealed;
        bad[at] ^= 0x01;
        EXPECT_TRUE(refused(key, nonce, ad, bad)) << "byte " << at;
    }
    uint8_t k2[32], n2[12], a2[sizeof ad];
    memcpy(k2, key, 32), memcpy(n2, nonce, 12), memcpy(a2, ad, sizeof ad);
    // One bit changes in each copy, and each copy is then tried with the other inputs intact, so
    // every refusal has a single cause.
    k2[31] ^= 0x80, n2[0] ^= 1, a2[5] ^= 4;
    EXPECT_TRUE(refused(k2, nonce, ad, sealed));
    EXPECT_TRUE(refused(key, n2, ad, sealed));
    EXPECT_TRUE(refused(key, nonce, a2, sealed));
    // One byte less than a tag. The length has to be checked before 16 is taken from it, as 15 -
    // 16 wraps round in a size_t.
    std::vector<uint8_t> short_record(15);
    EXPECT_NE(c.open(back.data(), key, nonce, nullptr, 0, short_record.data(), 15), 0);
    // A refused record does not spoil the next one on the same thread's context.
    EXPECT_EQ(c.open(back.data(), key, nonce, ad, sizeof ad, sealed.data(), sealed.size()), 0);
    EXPECT_EQ(0, memcmp(back.data(), plain.data(), len));
}

// A context keyed once carries many records, each with its own nonce: every record must match
// libsodium's both ways, so a nonce or a tag state left over from the record before shows up.
// A refused record leaves zeros and the next record still opens on the same context.
TEST_P(AeadCross, KeyedContextsCarryRecordAfterRecord) {
    const Cipher &c = GetParam();
    // The deleter frees both contexts even when a failed ASSERT returns from the test early.
    struct Free {
        void operator()(mw_crypto_aead *a) const { mw_crypto_aead_free(a); }
    };
    using Keyed = std::unique_ptr<mw_crypto_aead, Free>;
    // The second argument sets the direction: 1 makes a sealing context, 0 an opening one.
    Keyed sealer(mw_crypto_aead_new(c.aes, 1, key)), opener(mw_crypto_aead_new(c.aes, 0, key));
    ASSERT_TRUE(sealer && opener);
    std::vector<uint8_t> ours(65535 + 16), theirs(65535 + 16), back(65535);
    uint64_t record = 0;
    for (size_t ad_len : {size_t{0}, sizeof ad}) {
        for (size_t len : lengths()) {
            SCOPED_TRACE(::testing::Message() << "len " << len << " ad " << ad_len);
            // Counts on across both ad_len passes, so no nonce repeats within the loops.
            record++;
            // Fills nonce bytes 4 to 11 with the counter in the machine's own byte order; bytes 0
            // to 3 stay zero.
            memcpy(nonce + 4, &record, 8);
            ASSERT_EQ(mw_crypto_aead_seal(sealer.get(), ours.data(), nonce, ad, ad_len,
                                          plain.data(), len),
                      0);
            ASSERT_EQ(sodium_seal(c.aes, theirs.data(), key, nonce, ad, ad_len, plain.data(), len),
                      0);
            ASSERT_EQ(0, memcmp(ours.data(), theirs.data(), len + 16));
            std::fill(back.begin(), back.end(), 0);
            ASSERT_EQ(mw_crypto_aead_open(opener.get(), back.data(), nonce, ad, ad_len,
                                          theirs.data(), len + 16),
                      0);
            ASSERT_EQ(0, memcmp(back.data(), plain.data(), len));
            if (len == 4097) { // a flipped tag bit on the keyed opener, then the record again
                // Flips a bit in the fourth tag byte. The same XOR further down restores it, so
                // the retry uses the original record and nonce.
                theirs[len + 3] ^= 0x10;
                std::fill(back.begin(), back.end(), 0xee);
                ASSERT_NE(mw_crypto_aead_open(opener.get(), back.data(), nonce, ad, ad_len,
                                              theirs.data(), len + 16),
                          0);
                for (size_t i = 0; i < len; i++)
                    ASSERT_EQ(back[i], 0) << "byte " << i;
                theirs[len + 3] ^= 0x10;
                ASSERT_EQ(mw_crypto_aead_open(opener.get(), back.data(), nonce, ad, ad_len,
                                              theirs.data(), len + 16),
                          0);
                ASSERT_EQ(0, memcmp(back.data(), plain.data(), len));
            }
        }
    }
    // In place, as the session opens records inside its buffer.
    std::vector<uint8_t> buf(plain.begin(), plain.begin() + 65519);
    buf.resize(65519 + 16);
    // The nonce still holds the loop's last record number, as contexts take it from the caller
    // with each call.
    ASSERT_EQ(mw_crypto_aead_seal(sealer.get(), buf.data(), nonce, ad, sizeof ad, buf.data(), 65519),
              0);
    ASSERT_EQ(mw_crypto_aead_open(opener.get(), buf.data(), nonce, ad, sizeof ad, buf.data(),
                                  buf.size()),
              0);
    EXPECT_EQ(0, memcmp(buf.data(), plain.data(), 65519));
    // A context works in its own direction only; no key, no context.
    EXPECT_NE(mw_crypto_aead_open(sealer.get(), back.data(), nonce, nullptr, 0, ours.data(), 16), 0);
    // An empty record with valid pointers leaves the direction as the only reason to refuse.
    EXPECT_NE(mw_crypto_aead_seal(opener.get(), ours.data(), nonce, nullptr, 0, plain.data(), 0), 0);
    EXPECT_EQ(mw_crypto_aead_new(c.aes, 1, nullptr), nullptr);
}

// Each thread has its own contexts; threads with different keys never see each other's.
TEST_P(AeadCross, ThreadsWithTheirOwnKeys) {
    const Cipher &c = GetParam();
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so the counters need no lock.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; t++) {
        // t is captured by value because the loop goes on changing it. The key, nonce and
        // plaintext are shared by reference and only read.
        threads.emplace_back([&, t] {
            uint8_t k[32];
            memcpy(k, key, 32);
            // The keys differ in this byte alone, 0 to 3.
            k[0] = (uint8_t)t;
            std::vector<uint8_t> s(4096 + 16), b(4096);
            for (int i = 0; i < 200; i++) {
                // libsodium opens with the thread's own key, so a record sealed under another
                // thread's key fails its tag and is counted here.
                if (c.seal(s.data(), k, nonce, nullptr, 0, plain.data(), 4096) != 0 ||
                    sodium_open(c.aes, b.data(), k, nonce, nullptr, 0, s.data(), s.size()) != 0 ||
                    memcmp(b.data(), plain.data(), 4096) != 0)
                    failures[(size_t)t]++;
            }
        });
    }
    // The counters may be read only after every thread has ended.
    for (auto &th : threads)
        th.join();
    for (int f : failures)
        EXPECT_EQ(f, 0);
}

// Yields names such as Ciphers/AeadCross.InPlaceSealAndOpen/aes256gcm.
INSTANTIATE_TEST_SUITE_P(Ciphers, AeadCross, ::testing::ValuesIn(kCiphers),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
