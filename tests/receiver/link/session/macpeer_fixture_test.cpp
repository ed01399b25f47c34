// The Mac peer's pairing bytes against the pairing fixtures, which were computed by a Noise
// implementation of their own: with the same keys and random values the peer writes exactly
// the Mac's packets and reads the receiver's.
#include "tests/receiver/link/test_util.h"
#include "tests/support/macpeer/mac_pairing.h"

#include <gtest/gtest.h>

namespace {

using linktest::unhex;
using macpeer::Bytes;

// Feeds each fixture case to a macpeer::Pairing in packet order: packets at even indexes are
// compared with what the peer writes, and those at odd indexes go through packet_of into step. KK
// takes four packets and XX eight, because XX shows and confirms a code before the channel is
// secure. Both branches end with one sealed message each way, so the plaintext and the lane keys
// are checked once after them.
macpeer::Packet packet_of(const Bytes &b) {
    macpeer::Packet p;
    // at() throws on fewer than five bytes, so begin() + 5 below cannot pass the end.
    p.type = b.at(4);
    p.payload.assign(b.begin() + 5, b.end());
    return p;
}

TEST(MacPeerFixtures, PeerWritesTheMacsPacketsAndReadsTheReceivers) {
    auto doc = linktest::load_json(linktest::fixture_path("pairing_fixtures.json"));
    int ran = 0;
    for (const auto &c : doc["cases"]) {
        bool aes = c["aes"].get<bool>();
        if (aes && !mw_pair_aes_available()) continue;
        std::string pattern = c["pattern"];
        SCOPED_TRACE(pattern + (aes ? " AES" : " ChaCha"));
        std::vector<Bytes> pk;
        for (const auto &p : c["packets"])
            pk.push_back(unhex(p["bytes"]));
        std::string name = c.contains("mac_name") ? c["mac_name"].get<std::string>() : "";
        macpeer::Identity me = macpeer::Identity::from_private(unhex(c["mac_static"]), name);
        macpeer::Pairing mac(me, unhex(c["negotiation_hash"]), aes, c["suite"].get<uint32_t>());
        // Must come before the first packet is written, or that packet would not carry the
        // fixture's ephemeral key.
        mac.set_fixed(unhex(c["mac_ephemeral"]),
                      c.contains("mac_random") ? unhex(c["mac_random"]) : Bytes());
        Bytes reply, plain;
        if (pattern == "KK") {
            macpeer::Identity rcv =
                macpeer::Identity::from_private(unhex(c["receiver_static"]), "");
            EXPECT_EQ(mac.start_kk(rcv.public_key()), pk[0]);
            EXPECT_EQ(mac.step(packet_of(pk[1]), &reply, nullptr), MW_PAIR_STEP_SECURE);
            EXPECT_EQ(mac.seal(unhex(c["mac_inner"])), pk[2]);
            EXPECT_EQ(mac.step(packet_of(pk[3]), nullptr, &plain), MW_PAIR_STEP_PLAINTEXT);
        } else {
            EXPECT_EQ(mac.start_xx(), pk[0]);
            EXPECT_EQ(mac.step(packet_of(pk[1]), &reply, nullptr), MW_PAIR_STEP_NONE);
            EXPECT_EQ(reply, pk[2]);
            EXPECT_EQ(mac.step(packet_of(pk[3]), nullptr, nullptr), MW_PAIR_STEP_SHOW_CODE);
            EXPECT_EQ(mac.code(), c["code"].get<std::string>());
            EXPECT_EQ(mac.confirm(), pk[4]);
            EXPECT_EQ(mac.step(packet_of(pk[5]), nullptr, nullptr), MW_PAIR_STEP_SECURE);
            EXPECT_EQ(mac.seal(unhex(c["mac_inner"])), pk[6]);
            EXPECT_EQ(mac.step(packet_of(pk[7]), nullptr, &plain), MW_PAIR_STEP_PLAINTEXT);
        }
        EXPECT_EQ(plain, unhex(c["receiver_inner"]));
        // c1 is the key the Mac sends with and c2 the one it receives with, so swapped directions
        // fail here.
        EXPECT_EQ(Bytes(mac.lane_send_key(), mac.lane_send_key() + 32), unhex(c["lane_c1"]));
        EXPECT_EQ(Bytes(mac.lane_recv_key(), mac.lane_recv_key() + 32), unhex(c["lane_c2"]));
        ran++;
    }
    // Keeps the test from passing when the fixture list is empty or too many cases were skipped.
    EXPECT_GE(ran, 3);
}

} // namespace
