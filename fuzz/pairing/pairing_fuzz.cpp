// Pairing messages on any bytes, for both roles. The first input byte picks the side and how
// far a genuine exchange has gone before the fuzzed packets arrive (nowhere, XX up to the code,
// KK up to secure); the rest is a list of packets: type, 16-bit big-endian length, body.
#include "receiver/link/pairing.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

int counting_random(void *ctx, uint8_t *out, size_t n) {
    auto *seed = static_cast<uint8_t *>(ctx);
    for (size_t i = 0; i < n; i++)
        out[i] = (*seed)++;
    return 0;
}

struct Harness {
    mw_pair_ctx mac{}, rcv{};
    uint8_t mac_seed = 1, rcv_seed = 101;
    mw_pair_keypair mac_id{}, rcv_id{};
    uint8_t reply[MW_PAIR_REPLY_MIN];
    std::vector<uint8_t> plain = std::vector<uint8_t>(MW_PAIR_MAX_TRANSPORT_PLAIN);
    mw_pair_output out{};

    mw_pair_output *fresh() {
        out = mw_pair_output{reply, sizeof reply, 0, plain.data(), plain.size(), 0};
        return &out;
    }

    static bool approve(void *) { return true; }
    static bool lookup(void *ctx, const uint8_t fp[8], uint8_t key[32]) {
        auto *h = static_cast<Harness *>(ctx);
        uint8_t mine[8];
        mw_pair_fingerprint(h->mac_id.pub, mine);
        if (memcmp(mine, fp, 8) != 0) return false;
        memcpy(key, h->mac_id.pub, 32);
        return true;
    }

    void init(uint32_t suite) {
        uint8_t seed = 200;
        mw_pair_keypair_generate(&mac_id, counting_random, &seed);
        mw_pair_keypair_generate(&rcv_id, counting_random, &seed);
        mw_pair_config c{};
        c.suite = suite;
        c.random = counting_random;
        mw_pair_config m = c, r = c;
        m.role = MW_PAIR_ROLE_INITIATOR;
        m.identity = mac_id;
        m.random_ctx = &mac_seed;
        strcpy(m.local_name, "Mac");
        r.role = MW_PAIR_ROLE_RESPONDER;
        r.identity = rcv_id;
        r.random_ctx = &rcv_seed;
        r.approve_xx = approve;
        r.lookup = lookup;
        r.lookup_ctx = this;
        strcpy(r.local_name, "iMac");
        mw_pair_init(&mac, &m);
        mw_pair_init(&rcv, &r);
    }

    // Hands the last reply to a side.
    int pass(mw_pair_ctx &to) {
        if (out.reply_len < 5) return -1;
        std::vector<uint8_t> p(out.reply + 5, out.reply + out.reply_len);
        uint8_t type = out.reply[4];
        return mw_pair_step(&to, type, p.data(), p.size(), fresh());
    }

    void advance(int how) {
        if (how == 1) { // XX until both show the code
            mw_pair_start_xx(&mac, fresh());
            pass(rcv);
            pass(mac);
            pass(rcv);
            pass(mac);
        } else if (how == 2) { // KK until secure
            mw_pair_start_kk(&mac, rcv_id.pub, fresh());
            pass(rcv);
            pass(mac);
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    auto h = std::make_unique<Harness>(); // large; keep it off the fuzzer's stack
    h->init(mode & 4 ? MW_PAIR_SUITE_AES : MW_PAIR_SUITE_CHACHA);
    h->advance((mode >> 1) % 3);
    mw_pair_ctx &target = mode & 1 ? h->mac : h->rcv;
    size_t pos = 1;
    while (pos + 3 <= size) {
        uint8_t type = data[pos];
        size_t len = (size_t)data[pos + 1] << 8 | data[pos + 2];
        pos += 3;
        if (len > size - pos) len = size - pos;
        // A copy of exactly the body, so reads past it are caught.
        std::vector<uint8_t> body(data + pos, data + pos + len);
        mw_pair_step(&target, type, body.data(), body.size(), h->fresh());
        if (h->out.reply_len > h->out.reply_cap || h->out.plain_len > h->out.plain_cap) abort();
        pos += len;
    }
    char name[MW_PAIR_NAME_MAX + 1], again[MW_PAIR_NAME_MAX + 1];
    size_t n = mw_pair_name_clean(data, size, name);
    if (n > MW_PAIR_NAME_MAX || mw_pair_name_clean(name, n, again) != n || strcmp(name, again))
        abort();
    mw_pair_wipe(&h->mac);
    mw_pair_wipe(&h->rcv);
    return 0;
}
