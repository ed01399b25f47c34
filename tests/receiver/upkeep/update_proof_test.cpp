// The proof of an update: strict Base64 with trimmed edges, Ed25519 over a message, and the
// archive check that streams a file and demands its exact size.
#include "receiver/upkeep/update_proof.h"

#include "feed_signer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using mwtest::FeedKey;

// Checks the proof from its smallest part upwards: decoding a key or signature, verifying a
// message, then verifying a file. The expected answers come from libsodium, which makes the random
// bytes and signs them, so the code under test is never measured against itself. Refusals are
// tried one change at a time, each beside an input that passes. The decoder answers with a byte
// count or -1, the two checks with 1 or 0, and bad arguments get the same answer as a bad proof.
TEST(UpdateProof, Base64EdgesMayBeBlankButNothingInside) {
    uint8_t sig[64], key[32];
    randombytes_buf(sig, sizeof sig);
    randombytes_buf(key, sizeof key);
    // The lengths follow from groups of three bytes. 64 bytes are 21 groups and one byte over,
    // giving 22 * 4 = 88 characters ending in "=="; 32 bytes are 10 groups and two over, giving 44
    // ending in one "=".
    std::string s88 = FeedKey::b64(sig, 64), s44 = FeedKey::b64(key, 32);
    ASSERT_EQ(s88.size(), 88u);
    ASSERT_EQ(s88.substr(86), "==");
    ASSERT_EQ(s44.size(), 44u);
    ASSERT_EQ(s44.back(), '=');

    uint8_t out[64];
    EXPECT_EQ(mw_base64_decode(s88.data(), s88.size(), out, 64), 64);
    EXPECT_EQ(0, memcmp(out, sig, 64));
    EXPECT_EQ(mw_base64_decode(s44.data(), s44.size(), out, 32), 32);
    EXPECT_EQ(0, memcmp(out, key, 32));
    std::string spaced = " \t" + s88 + "\r\n";
    EXPECT_EQ(mw_base64_decode(spaced.data(), spaced.size(), out, 64), 64);

    struct Case {
        std::string text;
        const char *why;
    } bad[] = {
        {s88.substr(0, 44) + "\n" + s88.substr(44), "a line break inside"},
        {s88.substr(0, 44) + " " + s88.substr(44), "a space inside"},
        {s88.substr(0, 86), "the padding left out"},
        {s88.substr(0, 85) + "=A", "= in the third place only"},
        {s88.substr(0, 10) + "-" + s88.substr(11), "URL-safe minus"},
        {s88.substr(0, 10) + "_" + s88.substr(11), "URL-safe underscore"},
        {"  \r\n\t", "only whitespace"},
        {"", "empty"},
    };
    for (const auto &c : bad)
        EXPECT_EQ(mw_base64_decode(c.text.data(), c.text.size(), out, 64), -1) << c.why;

    uint8_t small[32];
    // The pattern shows any stray write: a decoder that filled the buffer before noticing the
    // overflow would leave other bytes in it.
    memset(small, 0x5A, sizeof small);
    EXPECT_EQ(mw_base64_decode(s88.data(), s88.size(), small, 32), -1);
    for (uint8_t b : small)
        ASSERT_EQ(b, 0x5A) << "64 bytes into 32 fails without writing";
    EXPECT_EQ(mw_base64_decode(nullptr, 4, out, 64), -1);
    EXPECT_EQ(mw_base64_decode("Zm9v", 4, nullptr, 64), -1);
}

TEST(UpdateProof, MessageCheckAgreesWithTheLibraryAndRefusesOtherKeysAndFlips) {
    FeedKey k, other;
    std::string msg = "<rss>a feed</rss>";
    uint8_t sig[64];
    crypto_sign_detached(sig, nullptr, (const uint8_t *)msg.data(), msg.size(), k.sec);
    EXPECT_EQ(mw_ed25519_check(sig, k.pub, msg.data(), msg.size()), 1);
    EXPECT_EQ(mw_ed25519_check(sig, other.pub, msg.data(), msg.size()), 0);
    // An Ed25519 signature has two halves of 32 bytes, so these are the first and last byte of
    // each half.
    for (size_t i : {0u, 31u, 32u, 63u}) {
        uint8_t bad[64];
        memcpy(bad, sig, 64);
        bad[i] ^= 4;
        EXPECT_EQ(mw_ed25519_check(bad, k.pub, msg.data(), msg.size()), 0) << i;
    }
    std::string flipped = msg;
    // Index 5 is the "a" after "<rss>"; flipping its lowest bit keeps the length and changes one
    // character.
    flipped[5] ^= 1;
    EXPECT_EQ(mw_ed25519_check(sig, k.pub, flipped.data(), flipped.size()), 0);

    uint8_t empty_sig[64];
    crypto_sign_detached(empty_sig, nullptr, nullptr, 0, k.sec);
    EXPECT_EQ(mw_ed25519_check(empty_sig, k.pub, nullptr, 0), 1) << "an empty message is allowed";
    EXPECT_EQ(mw_ed25519_check(nullptr, k.pub, msg.data(), msg.size()), 0);
    EXPECT_EQ(mw_ed25519_check(sig, nullptr, msg.data(), msg.size()), 0);
    // A null message is accepted only with length 0, as above; with length 1 it must be refused
    // before it is read.
    EXPECT_EQ(mw_ed25519_check(sig, k.pub, nullptr, 1), 0);
}

// Gives each test a fresh folder for its archives and one signing key, and removes the folder with
// all its contents afterwards.
class ArchiveCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // X characters.
        char tmpl[] = "/tmp/mw-archive-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string write(const std::string &name, const std::vector<uint8_t> &data) {
        std::string path = dir_ + "/" + name;
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete on disk before its path is returned.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(data.data()), (std::streamsize)data.size());
        return path;
    }

    std::string dir_;
    FeedKey key_;
};

TEST_F(ArchiveCheck, ExactSizeAndSignaturePassOneByteMoreOrLessFails) {
    // A few chunks and a tail, so the streamed hash crosses the buffer's edges.
    std::vector<uint8_t> data(3 * 65536 + 1234);
    randombytes_buf(data.data(), data.size());
    uint8_t sig[64];
    crypto_sign_detached(sig, nullptr, data.data(), data.size(), key_.sec);
    std::string good = write("update.zip", data);
    EXPECT_EQ(mw_update_archive_check(good.c_str(), data.size(), sig, key_.pub), 1);

    auto longer = data;
    longer.push_back(0);
    auto shorter = data;
    shorter.pop_back();
    std::string l = write("longer.zip", longer), s = write("shorter.zip", shorter);
    EXPECT_EQ(mw_update_archive_check(l.c_str(), data.size(), sig, key_.pub), 0);
    EXPECT_EQ(mw_update_archive_check(s.c_str(), data.size(), sig, key_.pub), 0);
    // Here the file and its signature belong together and only the announced length is off by one,
    // so the size must be checked in its own right.
    EXPECT_EQ(mw_update_archive_check(good.c_str(), data.size() + 1, sig, key_.pub), 0);
    EXPECT_EQ(mw_update_archive_check(good.c_str(), data.size() - 1, sig, key_.pub), 0);

    FeedKey other;
    EXPECT_EQ(mw_update_archive_check(good.c_str(), data.size(), sig, other.pub), 0);
    auto flipped = data;
    // Byte 70,000 lies in the second chunk, so a check that hashed only the first one would miss
    // the change.
    flipped[70000] ^= 0x10;
    std::string f = write("flipped.zip", flipped);
    EXPECT_EQ(mw_update_archive_check(f.c_str(), data.size(), sig, key_.pub), 0);
    EXPECT_EQ(mw_update_archive_check((dir_ + "/none.zip").c_str(), data.size(), sig, key_.pub), 0);
    std::string fifo = dir_ + "/fifo.zip";
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so the
    // check must turn it away without waiting.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(mw_update_archive_check(fifo.c_str(), data.size(), sig, key_.pub), 0)
        << "a FIFO neither blocks nor passes";
}

TEST_F(ArchiveCheck, SizeBoundsComeBeforeTheFile) {
    uint8_t sig[64] = {};
    FeedKey k;
    // A sparse file of the largest size: accepted for checking (hashed whole, then the zero
    // signature fails); one byte more, or 0, fails without reading.
    std::string big = dir_ + "/big.zip";
    std::ofstream(big, std::ios::binary).put('x');
    // Growing the file by truncate leaves a hole, so it has the largest allowed size while taking
    // up almost no disk space.
    ASSERT_EQ(truncate(big.c_str(), (off_t)MW_UPDATE_ARCHIVE_MAX), 0);
    EXPECT_EQ(mw_update_archive_check(big.c_str(), MW_UPDATE_ARCHIVE_MAX, sig, k.pub), 0);
    EXPECT_EQ(mw_update_archive_check(big.c_str(), MW_UPDATE_ARCHIVE_MAX + 1, sig, k.pub), 0);
    EXPECT_EQ(mw_update_archive_check(big.c_str(), 0, sig, k.pub), 0);
    EXPECT_EQ(mw_update_archive_check(nullptr, 5, sig, k.pub), 0);
    EXPECT_EQ(mw_update_archive_check(big.c_str(), 5, nullptr, k.pub), 0);
    EXPECT_EQ(mw_update_archive_check(big.c_str(), 5, sig, nullptr), 0);
}

TEST_F(ArchiveCheck, ALargeArchiveStreamsToTheSameVerdictAsTheLibrary) {
    // 64 MiB of varied blocks, signed over the bytes in memory, checked from the file.
    std::vector<uint8_t> all(64u << 20);
    // Sixteen random bytes at the start of each 4,096-byte block make the blocks differ, so one
    // that is skipped, repeated or swapped changes the hash, at far less cost than filling 64 MiB.
    for (size_t i = 0; i < all.size(); i += 4096)
        randombytes_buf(all.data() + i, 16);
    std::string path = write("large.zip", all);
    uint8_t sig[64];
    crypto_sign_detached(sig, nullptr, all.data(), all.size(), key_.sec);
    EXPECT_EQ(mw_update_archive_check(path.c_str(), all.size(), sig, key_.pub), 1);
    // Only the copy in memory changes. The new signature covers that copy while the file keeps its
    // old last byte, so the check fails only if it reads the file to its very end.
    all[all.size() - 1] ^= 1;
    uint8_t sig2[64];
    crypto_sign_detached(sig2, nullptr, all.data(), all.size(), key_.sec);
    EXPECT_EQ(mw_update_archive_check(path.c_str(), all.size(), sig2, key_.pub), 0)
        << "the last byte counts";
}

} // namespace
