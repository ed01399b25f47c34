/*
 * Passes datagrams between two lane states with mirrored keys and checks what each side accepts.
 * LanePair forces the Mac side's counter, seals a short text and gives the bytes to the receiver
 * side, whose verdict, counters and replay window the tests inspect. A successful open marks its
 * counter as used, so the order of calls within a test matters. Further tests cover the header
 * layout, refused input, clearing and rekeying, and one lane shared by several threads.
 */
#include "receiver/link/sealed_lane.h"

#include "platform/crypto/crypto.h"
#include "receiver/link/noise.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace linktest;

namespace {

// Two ends of one lane: the Mac seals with the key the receiver opens with, and back.
struct LanePair {
    mw_lane_state mac, rcv;
    uint8_t k1[32], k2[32];
    explicit LanePair(bool aes = false) {
        mw_lane_init(&mac);
        mw_lane_init(&rcv);
        for (int i = 0; i < 32; i++) {
            k1[i] = (uint8_t)i;
            k2[i] = (uint8_t)(0x80 + i);
        }
        // One side's send key is the other's receive key, so the arguments swap places. The two
        // keys share no byte value, so a lane that mixed up its directions would fail to open its
        // peer's datagrams.
        mw_lane_set_keys(&mac, k1, k2, aes);
        mw_lane_set_keys(&rcv, k2, k1, aes);
    }
    ~LanePair() {
        mw_lane_destroy(&mac);
        mw_lane_destroy(&rcv);
    }
    // A datagram from the Mac with the given counter.
    Bytes from_mac(uint64_t counter, const char *text = "cursor") {
        // Overwriting the counter lets a test seal numbers out of order or twice.
        mac.send_counter = counter;
        Bytes out(96);
        size_t n = 0;
        EXPECT_EQ(
            mw_lane_seal(&mac, (const uint8_t *)text, strlen(text), out.data(), out.size(), &n), 0);
        out.resize(n);
        return out;
    }
    int open(const Bytes &sealed) {
        uint8_t out[96];
        size_t n = 0;
        return mw_lane_unseal(&rcv, sealed.data(), sealed.size(), out, sizeof out, &n);
    }
};

TEST(SealedLane, FormatAndCounters) {
    for (bool aes : {false, true}) {
        if (aes && !mw_crypto_aes256gcm_available()) continue;
        LanePair lp(aes);
        uint8_t out[96], back[64];
        size_t n = 0, m = 0;
        ASSERT_EQ(mw_lane_seal(&lp.rcv, (const uint8_t *)"x", 1, out, sizeof out, &n), 0);
        // A 16-byte header, 1 byte of text and a 16-byte tag.
        EXPECT_EQ(n, 33u);
        EXPECT_EQ(hex(out, 16),
                  std::string("4d574531") + (aes ? "01" : "02") + "000000" + "0000000000000000");
        ASSERT_EQ(mw_lane_seal(&lp.rcv, (const uint8_t *)"y", 1, out, sizeof out, &n), 0);
        EXPECT_EQ(hex(out + 8, 8), "0000000000000001");
        ASSERT_EQ(mw_lane_unseal(&lp.mac, out, n, back, sizeof back, &m), 0);
        EXPECT_EQ(std::string((char *)back, m), "y");
        Bytes full(64, 'z');
        ASSERT_EQ(mw_lane_seal(&lp.rcv, full.data(), 64, out, 96, &n), 0);
        EXPECT_EQ(n, 96u);
        // The lane's kept contexts agree with a record keyed on its own, both ways.
        ASSERT_EQ(mw_pair_aead_open_at(aes, lp.k2, 2, out, 16, out + 16, n - 16, back, sizeof back,
                                       &m),
                  0);
        EXPECT_EQ(Bytes(back, back + m), full);
        out[15] = 9; // the counter in the header, which the nonce and the AD both take
        ASSERT_EQ(mw_pair_aead_seal_at(aes, lp.k2, 9, out, 16, full.data(), 40, out + 16, 80, &n),
                  0);
        ASSERT_EQ(mw_lane_unseal(&lp.mac, out, n + 16, back, sizeof back, &m), 0);
        EXPECT_EQ(Bytes(back, back + m), Bytes(40, 'z'));
    }
}

TEST(SealedLane, SealRefusals) {
    LanePair lp;
    uint8_t in[65] = {0}, out[128];
    size_t n = 0;
    EXPECT_EQ(mw_lane_seal(&lp.rcv, in, 65, out, sizeof out, &n), -1);
    EXPECT_EQ(mw_lane_seal(&lp.rcv, in, 0, out, sizeof out, &n), -1);
    // Ten bytes need 16 + 10 + 16 = 42, so 41 is one short. The check after it shows that refused
    // seals use up no counter.
    EXPECT_EQ(mw_lane_seal(&lp.rcv, in, 10, out, 41, &n), -1);
    EXPECT_EQ(lp.rcv.send_counter, 0u);
    mw_lane_state fresh;
    mw_lane_init(&fresh);
    EXPECT_FALSE(mw_lane_keyed(&fresh));
    EXPECT_EQ(mw_lane_seal(&fresh, in, 10, out, sizeof out, &n), -1);
    mw_lane_destroy(&fresh);
    // The last counter value is never sent.
    lp.rcv.send_counter = UINT64_MAX;
    EXPECT_EQ(mw_lane_seal(&lp.rcv, in, 10, out, sizeof out, &n), -1);
}

TEST(SealedLane, ReplayWindow) {
    LanePair lp;
    ASSERT_EQ(lp.open(lp.from_mac(200)), 0);
    EXPECT_EQ(lp.open(lp.from_mac(100)), -1); // older than the window
    EXPECT_EQ(lp.open(lp.from_mac(136)), -1); // 64 behind: just outside
    Bytes d137 = lp.from_mac(137);
    EXPECT_EQ(lp.open(d137), 0);
    EXPECT_EQ(lp.open(d137), -1); // a replay
    EXPECT_EQ(lp.open(lp.from_mac(200)), -1);
    EXPECT_EQ(lp.open(lp.from_mac(201)), 0);
    EXPECT_EQ(lp.rcv.highest_received, 201u);
    EXPECT_EQ(lp.rcv.window & 3, 3u);        // 201 and 200
    EXPECT_EQ(lp.open(lp.from_mac(138)), 0); // 63 behind: still inside
    // A jump of 64 or more empties the window.
    EXPECT_EQ(lp.open(lp.from_mac(1000)), 0);
    // Going from 201 to 1000 drops the older marks and leaves bit 0, which stands for 1000 itself;
    // 999 is then unseen and opens.
    EXPECT_EQ(lp.rcv.window, 1u);
    EXPECT_EQ(lp.open(lp.from_mac(999)), 0);
}

TEST(SealedLane, UnsealRefusesMalformedDatagrams) {
    LanePair lp;
    Bytes good = lp.from_mac(5);
    struct Case {
        size_t at;
        uint8_t value;
    };
    // The sealed "cursor" has 38 bytes: header 0 to 15, ciphertext 16 to 21, tag 22 to 37.
    // Changing byte 9 turns counter 5 into 2^48 + 5. If a failed open moved the window to that
    // number, the genuine datagram below would be refused as too old.
    const Case damage[] = {{0, 'm'}, {4, 1}, {4, 3}, {5, 1}, {7, 1}, {9, 1}, {20, 0}, {37, 0}};
    for (const auto &d : damage) {
        Bytes b = good;
        // The value is a mask of bits to flip, with 0 meaning all of them; for byte 4 it is the
        // new byte itself.
        b[d.at] ^= d.value ? d.value : 0xff;
        if (d.at == 4) b[4] = d.value;
        EXPECT_EQ(lp.open(b), -1) << "byte " << d.at;
    }
    EXPECT_EQ(lp.open(Bytes(good.begin(), good.begin() + 32)), -1);
    // Nothing above changed the window: the genuine datagram still opens, once.
    EXPECT_EQ(lp.open(good), 0);
    EXPECT_EQ(lp.open(good), -1);
    // An output buffer too small for the datagram is refused too.
    uint8_t small[5];
    size_t n = 0;
    Bytes next = lp.from_mac(6);
    EXPECT_EQ(mw_lane_unseal(&lp.rcv, next.data(), next.size(), small, sizeof small, &n), -1);
    // Refusing a short buffer must not mark counter 6 as received.
    EXPECT_EQ(lp.open(next), 0);
}

TEST(SealedLane, CipherMustMatchTheLane) {
    if (!mw_crypto_aes256gcm_available()) GTEST_SKIP();
    LanePair aes(true);
    Bytes b = aes.from_mac(1);
    b[4] = 2;
    EXPECT_EQ(aes.open(b), -1);
    LanePair chacha(false);
    Bytes c = chacha.from_mac(1);
    c[4] = 1;
    EXPECT_EQ(chacha.open(c), -1);
}

TEST(SealedLane, ClearStopsEverythingUntilNewKeys) {
    LanePair lp;
    Bytes d = lp.from_mac(3);
    mw_lane_clear(&lp.rcv);
    EXPECT_FALSE(mw_lane_keyed(&lp.rcv));
    EXPECT_TRUE(all_zero(lp.rcv.send_key, 32));
    EXPECT_TRUE(all_zero(lp.rcv.recv_key, 32));
    EXPECT_EQ(lp.rcv.sealer, nullptr); // freed, which cleanses their key schedules
    EXPECT_EQ(lp.rcv.opener, nullptr);
    EXPECT_EQ(lp.open(d), -1);
    uint8_t out[96];
    size_t n = 0;
    EXPECT_EQ(mw_lane_seal(&lp.rcv, (const uint8_t *)"a", 1, out, sizeof out, &n), -1);
    mw_lane_set_keys(&lp.rcv, lp.k2, lp.k1, false);
    // The Mac kept its key, so a datagram sealed before the clear opens once the same keys are
    // back.
    EXPECT_EQ(lp.open(d), 0);
}

TEST(SealedLane, ThreadsSealOpenAndRekeyConcurrently) {
    LanePair lp;
    std::atomic<bool> stop{false};
    std::atomic<int> opened{0};
    std::thread sender([&] {
        uint8_t out[96];
        size_t n = 0;
        // The result is ignored because a seal that falls between the main thread's clear and
        // set_keys finds no keys and is refused. The receiver thread meets the same gap when it
        // unseals.
        while (!stop.load())
            mw_lane_seal(&lp.rcv, (const uint8_t *)"tick", 4, out, sizeof out, &n);
    });
    std::thread receiver([&] {
        for (uint64_t c = 0; !stop.load(); c++) {
            uint8_t in[96], out[96];
            size_t n = 0, m = 0;
            if (mw_lane_seal(&lp.mac, (const uint8_t *)"move", 4, in, sizeof in, &n) == 0 &&
                mw_lane_unseal(&lp.rcv, in, n, out, sizeof out, &m) == 0)
                opened++;
        }
    });
    for (int i = 0; i < 200; i++) {
        mw_lane_clear(&lp.rcv);
        mw_lane_set_keys(&lp.rcv, lp.k2, lp.k1, false);
        std::this_thread::yield();
    }
    stop = true;
    sender.join();
    receiver.join();
    // Each round ends with set_keys, so the lane must finish keyed.
    EXPECT_TRUE(mw_lane_keyed(&lp.rcv));
}

} // namespace
