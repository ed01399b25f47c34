// The secure session's packet intake on any bytes. The first input byte picks how far a genuine
// Mac has got before the fuzzed bytes arrive: nowhere (the bytes are the connection's stream,
// framed and checked header by header as the main loop does), hello sent, KK secure (the bytes
// are the Mac's inner stream, sealed for it), or XX with the code on screen (the bytes are
// packets and presses of the pairing card's buttons). The hello readers get the bytes too, and
// so does the copy that empties every nudge key of a profile.
#include "receiver/link/framer.h"
#include "receiver/link/secure_session.h"
#include "receiver/link/session_hello.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Harness {
    mw_pair_store store{};
    std::unique_ptr<mw_session> s = std::make_unique<mw_session>();
    mw_pair_ctx mac{};
    mw_pair_keypair mac_id{};
    std::vector<Bytes> sent; // every raw write, in order
    size_t delivered = 0;
    uint32_t sum = 0;
    uint64_t now = 1000000;
    bool failed = false;

    static int send(void *ctx, const uint8_t *p, size_t n) {
        static_cast<Harness *>(ctx)->sent.emplace_back(p, p + n);
        return 0;
    }
    static void deliver(uint8_t, const uint8_t *p, size_t len, void *ctx) {
        // What reaches the dispatcher is read whole and ends at a zero byte.
        auto *h = static_cast<Harness *>(ctx);
        for (size_t i = 0; i < len; i++)
            h->sum += p[i];
        if (p[len] != 0) abort();
        h->delivered += len;
    }
    static void event(const mw_pair_event *ev, void *ctx) {
        auto *h = static_cast<Harness *>(ctx);
        if (ev->type == MW_PAIR_EVENT_SAVE_MAC)
            mw_session_pair_finish(h->s.get(), ev->name[0] != 0);
    }
    static uint64_t clock(void *ctx) { return static_cast<Harness *>(ctx)->now; }

    Harness() {
        mw_pair_store_ensure_identity(&store, mw_pair_random, nullptr);
        mw_pair_keypair_generate(&mac_id, mw_pair_random, nullptr);
        store.peer_count = 1;
        memcpy(store.peers[0].key, mac_id.pub, 32);
        mw_pair_fingerprint(mac_id.pub, store.peers[0].fingerprint);
        mw_session_hooks hooks{event, clock, this};
        mw_session_init(s.get(), &store, send, deliver, this, &hooks);
    }
    ~Harness() {
        mw_session_destroy(s.get());
        mw_pair_wipe(&mac);
        mw_pair_store_wipe(&store);
    }

    int receive(const Bytes &packet) {
        return mw_session_receive(s.get(), packet[4], packet.data() + 5, packet.size() - 5);
    }

    // Profile out, hello in; the Mac's engine is bound to both.
    bool hello(bool xx) {
        char text[MW_SESSION_PROFILE_MAX] = "{\"nudgeKey\":\"0123\"}";
        size_t len = strlen(text);
        if (mw_session_add_pair_fields(s.get(), text, sizeof text, &len) != 0) return false;
        std::string h = "{\"pairing\":2}";
        if (mw_session_receive(s.get(), 0x10, reinterpret_cast<const uint8_t *>(h.data()),
                               h.size()) != 0)
            return false;
        mw_pair_config c{};
        c.role = MW_PAIR_ROLE_INITIATOR;
        c.suite = MW_PAIR_SUITE_AES;
        c.identity = mac_id;
        c.random = mw_pair_random;
        mw_pair_negotiation_hash(h.data(), h.size(), text, len, c.negotiation_hash);
        if (mw_pair_init(&mac, &c) != 0) return false;
        if (xx) mw_session_pair_window_opened(s.get());
        return true;
    }

    // Runs one message of the Mac's engine: the receiver answers, the Mac takes the answer.
    int exchange(const uint8_t *reply, size_t len) {
        size_t before = sent.size();
        if (receive(Bytes(reply, reply + len)) != 0 || sent.size() == before) return -1;
        return mac_takes(sent[before]);
    }

    int mac_takes(const Bytes &p) {
        uint8_t back[MW_PAIR_REPLY_MIN];
        mw_pair_output out{back, sizeof back, 0, nullptr, 0, 0};
        return mw_pair_step(&mac, p[4], p.data() + 5, p.size() - 5, &out);
    }

    bool secure_kk() {
        uint8_t reply[MW_PAIR_REPLY_MIN];
        mw_pair_output out{reply, sizeof reply, 0, nullptr, 0, 0};
        if (mw_pair_start_kk(&mac, store.identity.pub, &out) != 0) return false;
        return exchange(reply, out.reply_len) == MW_PAIR_STEP_SECURE;
    }

    bool xx_to_code() {
        uint8_t reply[MW_PAIR_REPLY_MIN];
        mw_pair_output out{reply, sizeof reply, 0, nullptr, 0, 0};
        if (mw_pair_start_xx(&mac, &out) != 0) return false;
        size_t before = sent.size();
        if (receive(Bytes(reply, reply + out.reply_len)) != 0 || sent.size() == before)
            return false;
        out = mw_pair_output{reply, sizeof reply, 0, nullptr, 0, 0};
        const Bytes &p = sent[before];
        if (mw_pair_step(&mac, p[4], p.data() + 5, p.size() - 5, &out) != 0) return false;
        return receive(Bytes(reply, reply + out.reply_len)) == 0;
    }
};

void on_outer(uint8_t type, const uint8_t *payload, size_t len, void *user) {
    auto *h = static_cast<Harness *>(user);
    if (h->failed) return;
    if (mw_session_receive(h->s.get(), type, payload, len) != 0) h->failed = true;
}

// The stream as the main loop frames it, in reads of sizes taken from the input.
void as_stream(Harness &h, const uint8_t *data, size_t size) {
    mw_net_rxbuf rx;
    mw_net_rxbuf_init(&rx, on_outer, &h);
    size_t at = 0;
    while (at < size && !h.failed) {
        size_t n = 1 + data[at] % 64;
        at++;
        if (n > size - at) n = size - at;
        if (mw_net_rxbuf_append(&rx, data + at, n) != 0) break;
        if (mw_session_check_pending(h.s.get(), &rx) != 0) break;
        at += n;
    }
    mw_net_rxbuf_free(&rx);
}

// Packets given as type, 16-bit big-endian length, body; type 0xff presses a button instead.
void as_packets(Harness &h, const uint8_t *data, size_t size) {
    size_t at = 0;
    while (size - at >= 3) {
        uint8_t type = data[at];
        size_t len = size_t{data[at + 1]} << 8 | data[at + 2];
        at += 3;
        if (type == 0xff) {
            switch (len % 5) {
            case 0:
                mw_session_pair_confirm(h.s.get());
                break;
            case 1:
                mw_session_pair_cancel(h.s.get());
                break;
            case 2:
                h.now += len * 100;
                mw_session_pair_check_timeout(h.s.get());
                break;
            case 3:
                mw_session_pairing_holds(h.s.get());
                break;
            default:
                mw_session_reset(h.s.get());
                break;
            }
            continue;
        }
        if (len > size - at) len = size - at;
        mw_session_admit_header(h.s.get(), type, static_cast<uint32_t>(len + 1));
        mw_session_receive(h.s.get(), type, data + at, len);
        at += len;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    mw_session_hello_pairing(reinterpret_cast<const char *>(data + 1), size - 1);
    mw_session_hello_wants_aes(reinterpret_cast<const char *>(data + 1), size - 1);
    {
        // Emptying values only ever shortens the text, and never writes past what it was given.
        std::vector<char> out(size - 1 + 1);
        long n = mw_json_copy_blanking(reinterpret_cast<const char *>(data + 1), size - 1,
                                       "nudgeKey", out.data(), size - 1);
        if (n > static_cast<long>(size - 1)) abort();
    }
    Harness h;
    switch (data[0] % 4) {
    case 0: {
        char text[MW_SESSION_PROFILE_MAX] = "{}";
        size_t len = 2;
        mw_session_add_pair_fields(h.s.get(), text, sizeof text, &len);
        as_stream(h, data + 1, size - 1);
        break;
    }
    case 1:
        if (h.hello(false)) as_packets(h, data + 1, size - 1);
        break;
    case 2: {
        if (!h.hello(false) || !h.secure_kk()) abort(); // a genuine Mac always gets in
        std::vector<uint8_t> sealed(mw_pair_sealed_size(size - 1));
        size_t n = 0;
        if (size > 1 &&
            mw_pair_seal_stream(&h.mac, data + 1, size - 1, sealed.data(), sealed.size(), &n) == 0)
            for (size_t at = 0; at < n;) {
                size_t len = size_t{sealed[at]} << 24 | size_t{sealed[at + 1]} << 16 |
                             size_t{sealed[at + 2]} << 8 | sealed[at + 3];
                if (mw_session_receive(h.s.get(), sealed[at + 4], sealed.data() + at + 5,
                                       len - 1) != 0)
                    break;
                at += 4 + len;
            }
        break;
    }
    default:
        if (h.hello(true) && h.xx_to_code()) as_packets(h, data + 1, size - 1);
        break;
    }
    return 0;
}
