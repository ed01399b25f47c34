// Drives both roles of the pairing engine against each other for the tests.
#pragma once

#include "receiver/link/pairing.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace linktest {

constexpr uint8_t kPairing = 0x50;
constexpr uint8_t kSealed = 0x51;

struct Packet {
    uint8_t type = 0;
    Bytes body;
};

// A packet is four length bytes, one type byte and the body. With fewer than five bytes the result
// is type 0 and an empty body. The length field itself is not checked here.
inline Packet split_packet(const Bytes &p) {
    Packet out;
    if (p.size() >= 5) {
        out.type = p[4];
        out.body.assign(p.begin() + 5, p.end());
    }
    return out;
}

// Returns a copy, because the next step writes its reply into the same buffer.
inline Bytes reply_of(const mw_pair_output &o) {
    return Bytes(o.reply, o.reply + o.reply_len);
}

// Keys and names of one side, from the fixture file or made up.
struct SideSetup {
    // An empty ephemeral or random is passed to the engine as null, so nothing is fixed for it.
    Bytes static_priv, ephemeral, random;
    std::string name;
};

// Both roles share one reply buffer, one plaintext buffer and one output struct, so a result must
// be read or copied before the next call. Copying is deleted because the destructor wipes both
// contexts and because the receiver's callbacks hold this object's address.
struct Engines {
    mw_pair_ctx mac{}, rcv{};
    Engines() = default;
    Engines(const Engines &) = delete;
    Engines &operator=(const Engines &) = delete;
    ~Engines() { // a keyed transport holds cipher contexts until its wipe
        mw_pair_wipe(&mac);
        mw_pair_wipe(&rcv);
    }
    Bytes mac_pub, rcv_pub;
    uint8_t reply[MW_PAIR_REPLY_MIN];
    Bytes plain = Bytes(MW_PAIR_MAX_TRANSPORT_PLAIN);
    mw_pair_output out{};
    // Read when the receiver asks for approval, so a test can change it after the set-up.
    bool approve = true;

    // Points the output at the shared buffers again and sets both lengths to 0, so a call that
    // writes nothing is not credited with the previous reply.
    mw_pair_output *fresh() {
        out = mw_pair_output{reply, sizeof reply, 0, plain.data(), plain.size(), 0};
        return &out;
    }
};

inline bool approve_from_engines(void *ctx) {
    return static_cast<Engines *>(ctx)->approve;
}

// Finds the Mac's key by its fingerprint.
inline bool lookup_mac(void *ctx, const uint8_t fp[8], uint8_t key_out[32]) {
    auto *e = static_cast<Engines *>(ctx);
    uint8_t mine[8];
    mw_pair_fingerprint(e->mac_pub.data(), mine);
    // The receiver passes just the 8-byte fingerprint. A match hands back the full 32-byte key,
    // and anything else counts as an unknown Mac.
    if (memcmp(mine, fp, 8) != 0) return false;
    memcpy(key_out, e->mac_pub.data(), 32);
    return true;
}

// Fills the settings common to both roles, then copies them for each side and adds its role, key
// and name. The negotiation hash must have at least 32 bytes. The public keys are kept in the
// Engines for lookup_mac and for a KK start.
inline void setup_engines(Engines &e, const SideSetup &mac, const SideSetup &rcv, uint32_t suite,
                          bool aes, const Bytes &nhash,
                          mw_pair_rekey_limits rekey = mw_pair_rekey_limits{0, 0}) {
    mw_pair_config c{};
    c.suite = suite;
    c.aes = aes;
    c.random = mw_pair_random;
    c.rekey = rekey;
    memcpy(c.negotiation_hash, nhash.data(), 32);

    mw_pair_config m = c;
    m.role = MW_PAIR_ROLE_INITIATOR;
    mw_pair_keypair_from_private(&m.identity, mac.static_priv.data());
    snprintf(m.local_name, sizeof m.local_name, "%s", mac.name.c_str());
    e.mac_pub.assign(m.identity.pub, m.identity.pub + 32);

    mw_pair_config r = c;
    r.role = MW_PAIR_ROLE_RESPONDER;
    mw_pair_keypair_from_private(&r.identity, rcv.static_priv.data());
    snprintf(r.local_name, sizeof r.local_name, "%s", rcv.name.c_str());
    r.approve_xx = approve_from_engines;
    // The receiver keeps this pointer for later calls, so the Engines must stay where it is while
    // the pairing runs.
    r.approve_ctx = &e;
    r.lookup = lookup_mac;
    r.lookup_ctx = &e;
    e.rcv_pub.assign(r.identity.pub, r.identity.pub + 32);

    ASSERT_EQ(mw_pair_init(&e.mac, &m), 0);
    ASSERT_EQ(mw_pair_init(&e.rcv, &r), 0);
    // Comes after mw_pair_init and before any message, so the fixed values are in place when the
    // first packet is built.
    mw_pair_set_fixed(&e.mac, mac.ephemeral.empty() ? nullptr : mac.ephemeral.data(),
                      mac.random.empty() ? nullptr : mac.random.data());
    mw_pair_set_fixed(&e.rcv, rcv.ephemeral.empty() ? nullptr : rcv.ephemeral.data(),
                      rcv.random.empty() ? nullptr : rcv.random.data());
}

// Checks the key material, the per-pairing secrets and the ended state. Error codes, reject and
// cancel reasons and the peer's name are left out, since tests read some of them after the end.
inline bool secrets_wiped(const mw_pair_ctx &c) {
    return all_zero(&c.noise, sizeof c.noise) && all_zero(&c.transport, sizeof c.transport) &&
           all_zero(&c.config.identity, sizeof c.config.identity) &&
           all_zero(c.random_value, sizeof c.random_value) &&
           all_zero(c.peer_commitment, sizeof c.peer_commitment) &&
           all_zero(c.lane_send, sizeof c.lane_send) && all_zero(c.lane_recv, sizeof c.lane_recv) &&
           all_zero(c.fixed_ephemeral, sizeof c.fixed_ephemeral) &&
           all_zero(c.fixed_random, sizeof c.fixed_random) && !c.lanes_keyed &&
           c.state == MW_PAIR_ST_ENDED;
}

// The whole exchange, one packet at a time. A packet can be changed on its way by `tamper`
// (index, bytes). Stops at the first step whose result is not the expected one.
struct ExchangeRun {
    // The packets as they were sent, before any tampering.
    std::vector<Bytes> packets;
    int stopped_at = -1; // index of the packet whose receipt gave an unexpected result
    int result = 0;
    // Points into the Engines of the run, so it is valid only as long as they are.
    mw_pair_ctx *stopped = nullptr;
    std::string mac_code, rcv_code;
    Bytes mac_plain, rcv_plain;
};

using Tamper = std::function<void(size_t index, Bytes &packet)>;

inline ExchangeRun run_exchange(Engines &e, bool kk, const Bytes &mac_inner, const Bytes &rcv_inner,
                                const Tamper &tamper = nullptr, bool mac_confirms_first = true) {
    ExchangeRun run;
    // Takes the packet by value. The bytes are thus out of the shared buffer before e.fresh()
    // resets it, and tampering changes the delivered copy while the recorded one stays as sent.
    auto deliver = [&](mw_pair_ctx &to, Bytes p, int expect) -> bool {
        size_t index = run.packets.size();
        run.packets.push_back(p);
        if (tamper) tamper(index, p);
        Packet pk = split_packet(p);
        int r = mw_pair_step(&to, pk.type, pk.body.data(), pk.body.size(), e.fresh());
        if (r != expect) {
            run.stopped_at = (int)index;
            run.result = r;
            run.stopped = &to;
            return false;
        }
        return true;
    };
    auto seal = [&](mw_pair_ctx &from, const Bytes &inner) {
        Bytes out(mw_pair_sealed_size(inner.size()));
        size_t n = 0;
        EXPECT_EQ(
            mw_pair_seal_stream(&from, inner.data(), inner.size(), out.data(), out.size(), &n), 0);
        out.resize(n);
        return out;
    };
    if (kk) {
        EXPECT_EQ(mw_pair_start_kk(&e.mac, e.rcv_pub.data(), e.fresh()), 0);
        // Each reply_of reads the output of the step before it, so these deliveries cannot be
        // reordered. KK takes two packets here and two streams below, four in all.
        if (!deliver(e.rcv, reply_of(e.out), MW_PAIR_STEP_SECURE) ||
            !deliver(e.mac, reply_of(e.out), MW_PAIR_STEP_SECURE))
            return run;
    } else {
        EXPECT_EQ(mw_pair_start_xx(&e.mac, e.fresh()), 0);
        if (!deliver(e.rcv, reply_of(e.out), MW_PAIR_STEP_NONE) ||
            !deliver(e.mac, reply_of(e.out), MW_PAIR_STEP_NONE) ||
            !deliver(e.rcv, reply_of(e.out), MW_PAIR_STEP_SHOW_CODE))
            return run;
        char code[7];
        mw_pair_code_text(&e.rcv, code);
        run.rcv_code = code;
        if (!deliver(e.mac, reply_of(e.out), MW_PAIR_STEP_SHOW_CODE)) return run;
        mw_pair_code_text(&e.mac, code);
        run.mac_code = code;
        EXPECT_EQ(mw_pair_confirm_initiator(&e.mac, e.fresh()), 0);
        // Copied now, because in one of the two orders the receiver's user confirms before this
        // packet is delivered.
        Bytes seen = reply_of(e.out);
        // Whichever confirmation comes second reports CONFIRMED, and the first gives NONE. Both
        // orders lead to the same state.
        if (mac_confirms_first) {
            if (!deliver(e.rcv, seen, MW_PAIR_STEP_NONE)) return run;
            EXPECT_EQ(mw_pair_confirm_local(&e.rcv), MW_PAIR_STEP_CONFIRMED);
        } else {
            EXPECT_EQ(mw_pair_confirm_local(&e.rcv), MW_PAIR_STEP_NONE);
            if (!deliver(e.rcv, seen, MW_PAIR_STEP_CONFIRMED)) return run;
        }
        EXPECT_EQ(e.rcv.state, (uint32_t)MW_PAIR_ST_BOTH_CONFIRMED);
        // The receiver's finishing packet is what takes the Mac to the secure state. It is number
        // 5, counting from 0, and the two streams bring an XX run to eight packets.
        EXPECT_EQ(mw_pair_finish(&e.rcv, e.fresh()), 0);
        if (!deliver(e.mac, reply_of(e.out), MW_PAIR_STEP_SECURE)) return run;
    }
    if (!deliver(e.rcv, seal(e.mac, mac_inner), MW_PAIR_STEP_PLAINTEXT)) return run;
    // The plaintext lies in the shared buffer, so it is copied before the next delivery.
    run.rcv_plain.assign(e.out.plain, e.out.plain + e.out.plain_len);
    if (!deliver(e.mac, seal(e.rcv, rcv_inner), MW_PAIR_STEP_PLAINTEXT)) return run;
    run.mac_plain.assign(e.out.plain, e.out.plain + e.out.plain_len);
    return run;
}

} // namespace linktest
