// A sealed stream of 64 KiB packets through the receiver's path: the outer framer (fed in 1 MiB
// reads, as the main loop reads), the secure session's open straight into the inner framer, and
// the dispatch callback (a counting one, and the receiver core's dispatcher with tile packets
// going to a recording presenter). Beside it, OpenSSL's EVP (the cipher the session uses) opens
// the same record size with a context keyed once, the nonce changed per record; the ratio of the
// two throughputs in processor time is printed after the runs (1.0: the path costs nothing beyond
// the cipher). libsodium's AEAD is timed for reference only. BM_SealedStreamVsEvp runs the
// dispatcher path and raw EVP on the same records in turns within one loop, for a ratio that a
// loaded machine does not tilt.
#include "receiver/base/packet_types.h"
#include "receiver/link/byte_order.h"
#include "receiver/link/framer.h"
#include "receiver/link/secure_session.h"
#include "receiver/link/session_hello.h"
#include "receiver/session/dispatch.h"
#include "receiver/session/receiver.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kPayload = 65536;
constexpr size_t kBatch = 32;
constexpr size_t kRead = 1 << 20;
constexpr size_t kRecord = MW_PAIR_MAX_TRANSPORT_PLAIN;

Bytes frame(uint8_t type, const uint8_t *payload, size_t len) {
    Bytes out(5 + len);
    mw_put_be32(out.data(), static_cast<uint32_t>(len + 1));
    out[4] = type;
    if (len) memcpy(out.data() + 5, payload, len);
    return out;
}

bool skip_without_aes(benchmark::State &state, bool aes) {
    if (aes && !mw_pair_aes_available()) {
        state.SkipWithError("no AES instructions");
        return true;
    }
    return false;
}

// A receiver-side session made secure by a KK pairing with a Mac (the pairing engine in its
// initiator role).
struct SecurePath {
    mw_pair_store store{};
    std::unique_ptr<mw_session> session = std::make_unique<mw_session>();
    mw_pair_ctx mac{};
    mw_net_rxbuf outer{};
    Bytes sent;
    size_t delivered = 0;
    std::string dir;

    static int send(void *ctx, const uint8_t *p, size_t n) {
        static_cast<SecurePath *>(ctx)->sent.assign(p, p + n);
        return 0;
    }
    // Where opened packets go after they are counted (the core's dispatcher, or nowhere).
    mw_session_deliver_fn next = nullptr;
    void *next_ctx = nullptr;
    static void deliver(uint8_t type, const uint8_t *payload, size_t len, void *ctx) {
        auto *self = static_cast<SecurePath *>(ctx);
        self->delivered += len;
        if (self->next) self->next(type, payload, len, self->next_ctx);
    }
    static void on_packet(uint8_t type, const uint8_t *payload, size_t len, void *user) {
        auto *self = static_cast<SecurePath *>(user);
        if (mw_session_receive(self->session.get(), type, payload, len) != 0) abort();
    }

    explicit SecurePath(bool aes, mw_session_deliver_fn next_fn = nullptr,
                        void *next_fn_ctx = nullptr)
        : next(next_fn), next_ctx(next_fn_ctx) {
        char tmpl[] = "/tmp/mw-bench-session-XXXXXX";
        if (!mkdtemp(tmpl)) abort();
        dir = tmpl;
        std::string path = dir + "/pairing-v1.txt";
        mw_pair_config c{};
        c.role = MW_PAIR_ROLE_INITIATOR;
        c.suite = MW_PAIR_SUITE_AES;
        c.aes = aes;
        c.random = mw_pair_random;
        if (mw_pair_keypair_generate(&c.identity, mw_pair_random, nullptr) != 0 ||
            mw_pair_store_ensure_identity(&store, mw_pair_random, nullptr) != 0 ||
            mw_pair_store_add_peer(path.c_str(), &store, c.identity.pub, "Bench", 1) != 0)
            abort();
        unlink(path.c_str());
        mw_session_init(session.get(), &store, send, deliver, this, nullptr);
        char text[MW_SESSION_PROFILE_MAX] = "{\"receiverName\":\"iMac\"}";
        size_t len = strlen(text);
        mw_session_add_pair_fields(session.get(), text, sizeof text, &len);
        Bytes profile = frame(0x11, reinterpret_cast<uint8_t *>(text), len);
        mw_session_send(session.get(), profile.data(), profile.size());
        std::string hello = std::string("{\"pairing\":2,\"pairingAES\":") + (aes ? "1}" : "0}");
        mw_session_receive(session.get(), 0x10, reinterpret_cast<const uint8_t *>(hello.data()),
                           hello.size());
        mw_pair_negotiation_hash(hello.data(), hello.size(), text, len, c.negotiation_hash);
        if (mw_pair_init(&mac, &c) != 0) abort();
        uint8_t reply[MW_PAIR_REPLY_MIN];
        mw_pair_output out{reply, sizeof reply, 0, nullptr, 0, 0};
        if (mw_pair_start_kk(&mac, store.identity.pub, &out) != 0 ||
            mw_session_receive(session.get(), reply[4], reply + 5, out.reply_len - 5) != 0)
            abort();
        out.reply_len = 0;
        if (mw_pair_step(&mac, sent[4], sent.data() + 5, sent.size() - 5, &out) !=
            MW_PAIR_STEP_SECURE)
            abort();
        mw_net_rxbuf_init(&outer, on_packet, this);
        delivered = 0; // the held-back hello
    }
    ~SecurePath() {
        mw_net_rxbuf_free(&outer);
        mw_session_destroy(session.get());
        mw_pair_store_wipe(&store);
        mw_pair_wipe(&mac);
        rmdir(dir.c_str());
    }
    // The next batch as the Mac sends it, into `wire` (its storage is kept between batches).
    void batch(Bytes &wire) {
        if (stream.empty()) {
            Bytes payload(kPayload, 0x5a);
            for (size_t i = 0; i < kBatch; i++) {
                Bytes p = frame(0x24, payload.data(), payload.size());
                stream.insert(stream.end(), p.begin(), p.end());
            }
        }
        wire.resize(mw_pair_sealed_size(stream.size()));
        size_t n = 0;
        if (mw_pair_seal_stream(&mac, stream.data(), stream.size(), wire.data(), wire.size(), &n) !=
            0)
            abort();
        wire.resize(n);
    }
    Bytes stream;
    void feed(const Bytes &wire) {
        for (size_t at = 0; at < wire.size(); at += kRead) {
            size_t n = wire.size() - at < kRead ? wire.size() - at : kRead;
            if (mw_net_rxbuf_append(&outer, wire.data() + at, n) != 0) abort();
        }
    }
};

void BM_SealedStream(benchmark::State &state) {
    bool aes = state.range(0);
    if (skip_without_aes(state, aes)) return;
    SecurePath path(aes);
    Bytes wire;
    for (auto _ : state) {
        state.PauseTiming();
        path.batch(wire);
        state.ResumeTiming();
        path.feed(wire);
    }
    if (path.delivered != state.iterations() * kBatch * kPayload)
        state.SkipWithError("not every packet reached the dispatcher");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBatch * kPayload));
}

// The recording presenter: counts the tile bytes it is handed.
size_t g_tile_bytes = 0;
int take_tiles(void *, const uint8_t *, size_t len) {
    g_tile_bytes += len;
    return 0;
}

// A receiver whose tile packets go to the recording presenter; `ops` and `token` outlive it.
std::unique_ptr<mw_receiver> tile_counting_receiver(mw_neighbours *ops, int *token) {
    static mw_presenter_ops presenter{};
    presenter.take_packet = take_tiles;
    ops->presenter = &presenter;
    auto r = std::make_unique<mw_receiver>();
    mw_receiver_init(r.get(), nullptr, ops);
    r->presenter = token;
    r->hooks.media_packet = [](mw_receiver *rr, uint8_t type, const uint8_t *p, size_t n) {
        if (type == MW_PKT_TILES) rr->ops.presenter->take_packet(rr->presenter, p, n);
    };
    return r;
}

void BM_SealedStreamDispatch(benchmark::State &state) {
    bool aes = state.range(0);
    if (skip_without_aes(state, aes)) return;
    mw_neighbours ops{};
    int token = 0;
    auto r = tile_counting_receiver(&ops, &token);
    {
        SecurePath path(aes, mw_main_dispatch_packet, r.get());
        g_tile_bytes = 0;
        Bytes wire;
        for (auto _ : state) {
            state.PauseTiming();
            path.batch(wire);
            state.ResumeTiming();
            path.feed(wire);
        }
        if (g_tile_bytes != state.iterations() * kBatch * kPayload)
            state.SkipWithError("not every tile packet reached the presenter");
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBatch * kPayload));
    }
    mw_receiver_destroy(r.get());
}

// The stream's bytes as raw EVP opens them: the same records, each opened from where it lies in
// a stream of the batch's size into one record-sized buffer, with a context re-keyed per
// record, as BM_RawEvpOpen does.
struct RawStream {
    const EVP_CIPHER *cipher;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    const uint8_t key[32] = {1};
    Bytes wire, back = Bytes(kRecord);
    size_t records;
    explicit RawStream(bool aes, size_t bytes)
        : cipher(aes ? EVP_aes_256_gcm() : EVP_chacha20_poly1305()),
          records((bytes + kRecord - 1) / kRecord) {
        Bytes plain(kRecord, 0x5a);
        wire.resize(records * (kRecord + 16));
        for (size_t i = 0; i < records; i++) {
            uint8_t *at = wire.data() + i * (kRecord + 16);
            int n = 0;
            EVP_CipherInit_ex(ctx, cipher, nullptr, key, nonce(i).data(), 1);
            EVP_CipherUpdate(ctx, at, &n, plain.data(), int(kRecord));
            EVP_CipherFinal_ex(ctx, at + kRecord, &n);
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, at + kRecord);
        }
    }
    ~RawStream() { EVP_CIPHER_CTX_free(ctx); }
    static std::array<uint8_t, 12> nonce(size_t i) {
        std::array<uint8_t, 12> n{};
        mw_put_be32(n.data() + 8, uint32_t(i));
        return n;
    }
    // hot: the first record every time, as BM_RawEvpOpen (its bytes stay in the cache).
    bool open_all(bool hot = false) {
        int ok = 1, n = 0;
        for (size_t j = 0; j < records && ok; j++) {
            const size_t i = hot ? 0 : j;
            uint8_t *at = wire.data() + i * (kRecord + 16);
            ok = EVP_CipherInit_ex(ctx, cipher, nullptr, key, nonce(i).data(), 0);
            ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, at + kRecord);
            ok = ok && EVP_CipherUpdate(ctx, back.data(), &n, at, int(kRecord));
            ok = ok && EVP_CipherFinal_ex(ctx, back.data() + n, &n);
            benchmark::DoNotOptimize(back.data());
        }
        return ok;
    }
};

double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The core's dispatcher path and raw EVP on the same number of records, alternating batch by
// batch in one loop (which goes first alternates too), so a loaded machine slows both alike.
// `raw_per_path` is raw EVP's thread CPU time per byte over the path's: the path's share of the
// raw open's speed, the raw open reading the records of a stream as large as the batch;
// `hot_per_path` the same against one record opened again and again (BM_RawEvpOpen: its bytes
// never leave the cache). The timed figure is the path alone.
void BM_SealedStreamVsEvp(benchmark::State &state) {
    bool aes = state.range(0);
    if (skip_without_aes(state, aes)) return;
    mw_neighbours ops{};
    int token = 0;
    auto r = tile_counting_receiver(&ops, &token);
    {
        SecurePath path(aes, mw_main_dispatch_packet, r.get());
        RawStream raw(aes, kBatch * (kPayload + 5));
        g_tile_bytes = 0;
        Bytes wire;
        double path_s = 0, raw_s = 0, hot_s = 0;
        bool raw_ok = true;
        auto open_raw = [&] {
            double t0 = thread_seconds();
            raw_ok = raw.open_all() && raw_ok;
            const double t1 = thread_seconds();
            raw_ok = raw.open_all(true) && raw_ok;
            raw_s += t1 - t0;
            hot_s += thread_seconds() - t1;
        };
        for (auto _ : state) {
            state.PauseTiming();
            path.batch(wire);
            const bool raw_first = state.iterations() & 1;
            if (raw_first) open_raw();
            state.ResumeTiming();
            const double t0 = thread_seconds();
            path.feed(wire);
            path_s += thread_seconds() - t0;
            if (!raw_first) {
                state.PauseTiming();
                open_raw();
                state.ResumeTiming();
            }
        }
        if (!raw_ok) state.SkipWithError("raw open failed");
        if (g_tile_bytes != state.iterations() * kBatch * kPayload)
            state.SkipWithError("not every tile packet reached the presenter");
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBatch * kPayload));
        // Per byte of plaintext: the raw side opens whole records, the path's packets too.
        const double raw_bytes = double(raw.records * kRecord);
        const double path_bytes = double(kBatch * (kPayload + 5));
        const double path_per_byte = path_s / path_bytes;
        state.counters["raw_per_path"] = path_s > 0 ? raw_s / raw_bytes / path_per_byte : 0;
        state.counters["hot_per_path"] = path_s > 0 ? hot_s / raw_bytes / path_per_byte : 0;
    }
    mw_receiver_destroy(r.get());
}

void BM_RawAeadOpen(benchmark::State &state) {
    bool aes = state.range(0);
    if (skip_without_aes(state, aes)) return;
    std::vector<uint8_t> plain(kRecord, 0x5a), sealed(kRecord + 16), back(kRecord);
    uint8_t key[32] = {1}, nonce[12] = {0};
    unsigned long long n = 0, m = 0;
    if (aes)
        crypto_aead_aes256gcm_encrypt(sealed.data(), &n, plain.data(), kRecord, nullptr, 0, nullptr,
                                      nonce, key);
    else
        crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), &n, plain.data(), kRecord, nullptr,
                                                  0, nullptr, nonce, key);
    for (auto _ : state) {
        int rc = aes ? crypto_aead_aes256gcm_decrypt(back.data(), &m, nullptr, sealed.data(), n,
                                                     nullptr, 0, nonce, key)
                     : crypto_aead_chacha20poly1305_ietf_decrypt(
                           back.data(), &m, nullptr, sealed.data(), n, nullptr, 0, nonce, key);
        if (rc != 0) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(back.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRecord));
}

// OpenSSL's EVP opening one record with a context keyed once; each record sets only its nonce,
// as a session keyed at its start does.
void BM_RawEvpOpen(benchmark::State &state) {
    bool aes = state.range(0);
    if (skip_without_aes(state, aes)) return;
    std::vector<uint8_t> plain(kRecord, 0x5a), sealed(kRecord + 16), back(kRecord);
    const uint8_t key[32] = {1}, nonce[12] = {0};
    const EVP_CIPHER *cipher = aes ? EVP_aes_256_gcm() : EVP_chacha20_poly1305();
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_CipherInit_ex(ctx, cipher, nullptr, key, nonce, 1);
    EVP_CipherUpdate(ctx, sealed.data(), &n, plain.data(), int(kRecord));
    EVP_CipherFinal_ex(ctx, sealed.data() + kRecord, &n);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, sealed.data() + kRecord);
    EVP_CipherInit_ex(ctx, cipher, nullptr, key, nullptr, 0);
    for (auto _ : state) {
        int ok = EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce, 0);
        ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, sealed.data() + kRecord);
        ok = ok && EVP_CipherUpdate(ctx, back.data(), &n, sealed.data(), int(kRecord));
        ok = ok && EVP_CipherFinal_ex(ctx, back.data() + n, &n);
        if (!ok) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(back.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRecord));
}

BENCHMARK(BM_SealedStream)->ArgName("aes")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_SealedStreamDispatch)->ArgName("aes")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_SealedStreamVsEvp)->ArgName("aes")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_RawAeadOpen)->ArgName("aes")->Arg(0)->Arg(1);
BENCHMARK(BM_RawEvpOpen)->ArgName("aes")->Arg(0)->Arg(1);

// Prints as usual and keeps the best throughput of each benchmark, in bytes per second of the
// benchmark thread's processor time, for the ratios (the path's runs report wall time).
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const auto &r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            auto it = r.counters.find("bytes_per_second");
            if (it == r.counters.end() || r.cpu_accumulated_time <= 0) continue;
            std::string name = r.run_name.str();
            // The counter is per second of the run's own clock; rescale it to processor time.
            const bool wall = name.find("/real_time") != std::string::npos;
            const double clock = wall ? r.real_accumulated_time : r.cpu_accumulated_time;
            double v = it->second.value * clock / r.cpu_accumulated_time;
            if (!rate_.count(name) || v > rate_[name]) rate_[name] = v;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const char *arg : {"0", "1"}) {
            std::string path = std::string("BM_SealedStream/aes:") + arg + "/real_time";
            std::string raw = std::string("BM_RawAeadOpen/aes:") + arg;
            std::string core = std::string("BM_SealedStreamDispatch/aes:") + arg + "/real_time";
            const char *cipher = *arg == '1' ? "AES-256-GCM" : "ChaCha20-Poly1305";
            const std::string evp = std::string("BM_RawEvpOpen/aes:") + arg;
            if (rate_.count(path) && rate_.count(evp))
                printf("ratio %s: %.3f (framer + session open + dispatch / EVP open keyed once, "
                       "processor time)\n",
                       cipher, rate_[path] / rate_[evp]);
            if (rate_.count(core) && rate_.count(evp))
                printf("ratio %s: %.3f (the same with the core's dispatcher)\n", cipher,
                       rate_[core] / rate_[evp]);
            if (rate_.count(evp) && rate_.count(raw))
                printf("reference %s: libsodium opens at %.3f of EVP\n", cipher,
                       rate_[raw] / rate_[evp]);
        }
    }

  private:
    std::map<std::string, double> rate_;
};

} // namespace

int main(int argc, char **argv) {
    if (sodium_init() < 0) return 1;
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
