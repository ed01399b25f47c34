// The published Noise test vectors for the four protocols of the pairing, read from the shared
// test data: every message in both roles, the transport messages after the split, and the
// handshake hash.
#include "receiver/link/noise.h"

#include "platform/crypto/crypto.h"
#include "test_util.h"
#include "tests/support/testdata.h"

#include <gtest/gtest.h>

#include <string>

using namespace linktest;

namespace {

// Fails on purpose. Both ephemerals come from the vector through mw_pair_noise_set_ephemeral, so
// no message should depend on random bytes, which could not reproduce the published ciphertexts.
int no_random(void *, uint8_t *, size_t) {
    return -1;
}

// One role's handshake and the transport keyed from it after the split. Copying is deleted because
// the destructor wipes tr, and a copy would release the same cipher contexts twice.
struct Side {
    mw_pair_noise hs{};
    mw_pair_transport tr{};
    Side() = default;
    Side(const Side &) = delete;
    Side &operator=(const Side &) = delete;
    ~Side() { mw_pair_transport_wipe(&tr); } // frees the keyed contexts
};

void run_vector(const nlohmann::json &v) {
    const std::string name = v.at("protocol_name");
    SCOPED_TRACE(name);
    const bool kk = name.find("_KK_") != std::string::npos;
    const bool aes = name.find("AESGCM") != std::string::npos;
    // GTEST_SKIP returns from run_vector alone, so the caller's loop still goes on to the
    // remaining vectors.
    if (aes && !mw_crypto_aes256gcm_available())
        GTEST_SKIP() << "no AES instructions on this processor";
    const uint32_t pattern = kk ? MW_PAIR_PATTERN_KK : MW_PAIR_PATTERN_XX;

    Side init, resp;
    mw_pair_keypair is{}, rsp{};
    Bytes init_static = unhex(v.at("init_static")), resp_static = unhex(v.at("resp_static"));
    mw_pair_keypair_from_private(&is, init_static.data());
    mw_pair_keypair_from_private(&rsp, resp_static.data());
    Bytes ip = unhex(v.at("init_prologue")), rp = unhex(v.at("resp_prologue"));
    Bytes irs, rrs;
    // In KK both static keys are known before the first message. Before they are used, the remote
    // key given to one side is checked against the public key derived from the other side's
    // private key.
    if (kk) {
        irs = unhex(v.at("init_remote_static"));
        rrs = unhex(v.at("resp_remote_static"));
        EXPECT_EQ(hex(irs), hex(rsp.pub, 32));
        EXPECT_EQ(hex(rrs), hex(is.pub, 32));
    }
    ASSERT_EQ(mw_pair_noise_init(&init.hs, pattern, true, ip.data(), ip.size(), &is,
                                 kk ? irs.data() : nullptr, no_random, nullptr, aes),
              MW_PAIR_OK);
    ASSERT_EQ(mw_pair_noise_init(&resp.hs, pattern, false, rp.data(), rp.size(), &rsp,
                                 kk ? rrs.data() : nullptr, no_random, nullptr, aes),
              MW_PAIR_OK);
    // Set before any message is written, because a side's first message already carries its
    // ephemeral public key.
    ASSERT_EQ(mw_pair_noise_set_ephemeral(&init.hs, unhex(v.at("init_ephemeral")).data()), 0);
    ASSERT_EQ(mw_pair_noise_set_ephemeral(&resp.hs, unhex(v.at("resp_ephemeral")).data()), 0);

    // Of the six messages in a vector, KK leaves four for the transport and XX leaves three.
    const size_t handshake_messages = kk ? 2 : 3;
    bool split = false;
    int index = 0;
    for (const auto &m : v.at("messages")) {
        SCOPED_TRACE("message " + std::to_string(index));
        Bytes payload = unhex(m.at("payload")), want = unhex(m.at("ciphertext"));
        // The initiator sends the even messages, and the alternation runs on through the split.
        // The first transport message is therefore number 2 from the initiator in KK, and number 3
        // from the responder in XX.
        Side &tx = index % 2 == 0 ? init : resp;
        Side &rx = index % 2 == 0 ? resp : init;
        // The 64 spare bytes leave room for output longer than expected, which then shows up as a
        // hex mismatch.
        Bytes out(want.size() + 64), back(want.size() + 64);
        size_t out_len = 0, back_len = 0;
        if ((size_t)index < handshake_messages) {
            ASSERT_EQ(mw_pair_noise_write(&tx.hs, payload.data(), payload.size(), out.data(),
                                          out.size(), &out_len),
                      MW_PAIR_OK);
            out.resize(out_len);
            EXPECT_EQ(hex(out), hex(want));
            // The reader gets the published ciphertext, not what the writer just produced, so an
            // error shared by both roles cannot cancel itself out.
            ASSERT_EQ(mw_pair_noise_read(&rx.hs, want.data(), want.size(), back.data(), back.size(),
                                         &back_len),
                      MW_PAIR_OK);
        } else {
            // Runs once, at the first transport message. The hash and the remote keys are read
            // from the finished handshakes before the transports are made from them.
            if (!split) {
                ASSERT_TRUE(mw_pair_noise_complete(&init.hs));
                ASSERT_TRUE(mw_pair_noise_complete(&resp.hs));
                uint8_t hi[32], hr[32];
                mw_pair_noise_hash(&init.hs, hi);
                mw_pair_noise_hash(&resp.hs, hr);
                EXPECT_EQ(hex(hi, 32), v.at("handshake_hash").get<std::string>());
                EXPECT_EQ(hex(hr, 32), v.at("handshake_hash").get<std::string>());
                // Both sides learned each other's static key.
                EXPECT_EQ(hex(mw_pair_noise_remote_static(&init.hs), 32), hex(rsp.pub, 32));
                EXPECT_EQ(hex(mw_pair_noise_remote_static(&resp.hs), 32), hex(is.pub, 32));
                ASSERT_EQ(mw_pair_transport_init(&init.tr, &init.hs, nullptr), MW_PAIR_OK);
                ASSERT_EQ(mw_pair_transport_init(&resp.tr, &resp.hs, nullptr), MW_PAIR_OK);
                split = true;
            }
            ASSERT_EQ(mw_pair_transport_seal(&tx.tr, payload.data(), payload.size(), out.data(),
                                             out.size(), &out_len),
                      MW_PAIR_OK);
            out.resize(out_len);
            EXPECT_EQ(hex(out), hex(want));
            ASSERT_EQ(mw_pair_transport_open(&rx.tr, want.data(), want.size(), back.data(),
                                             back.size(), &back_len),
                      MW_PAIR_OK);
        }
        back.resize(back_len);
        EXPECT_EQ(hex(back), hex(payload));
        index++;
    }
    // The exact count and the split flag catch a vector with too few messages, which would
    // otherwise pass without touching the transport.
    EXPECT_EQ(index, 6);
    EXPECT_TRUE(split);
}

// An ASSERT that fails inside run_vector leaves that function only, so one bad vector does not
// hide the results of the next.
TEST(NoiseVectors, EveryProtocolEveryMessageBothRoles) {
    const std::string missing = mwtest::testdata_missing("noise/vectors.json");
    ASSERT_EQ(missing, "") << missing;
    auto doc = load_json(mwtest::testdata_path("noise/vectors.json"));
    auto &vectors = doc.at("vectors");
    ASSERT_EQ(vectors.size(), 4u);
    for (const auto &v : vectors)
        run_vector(v);
}

} // namespace
