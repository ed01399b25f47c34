// Sealing and opening 64 KiB records (the largest transport record, 65519 plain bytes) through
// the pairing's transport ciphers, beside OpenSSL's EVP used directly (one context, keyed once,
// only the nonce set per record) and libsodium's AEAD on the same buffers. After the runs, the
// ratio of each of ours to its EVP and libsodium counterparts is printed (1.0: as fast).
#include "receiver/link/noise.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// Sizes the buffers and the byte counts of all three libraries, so their times compare the same
// work. With the 16-byte tag a sealed record is 65519 + 16 = 65535 bytes.
constexpr size_t kRecord = MW_PAIR_MAX_TRANSPORT_PLAIN;

// Counts upwards from the byte behind ctx and leaves it advanced, so the next call carries on
// where this one stopped: from seed 1, a request for 4 bytes gives 1, 2, 3, 4 and the next starts
// at 5. The keys are thus the same in each run, and predictable, which suits a benchmark only.
int fixed_random(void *ctx, uint8_t *out, size_t n) {
    auto *seed = static_cast<uint8_t *>(ctx);
    for (size_t i = 0; i < n; i++)
        out[i] = (*seed)++;
    return 0;
}

// A pair of transports after a real KK handshake, with rekeying out of the way.
struct Pair {
    mw_pair_transport send{}, recv{};
    // A copy would carry the same keys and nonce counters, and two senders could then seal under
    // the same nonce.
    Pair(const Pair &) = delete;
    Pair &operator=(const Pair &) = delete;
    ~Pair() {
        mw_pair_transport_wipe(&send);
        mw_pair_transport_wipe(&recv);
    }
    explicit Pair(bool aes) {
        uint8_t seed = 1;
        // Both key pairs must exist before either handshake state is set up, because in KK each
        // side starts out knowing the other's public key.
        mw_pair_keypair a, b;
        mw_pair_keypair_generate(&a, fixed_random, &seed);
        mw_pair_keypair_generate(&b, fixed_random, &seed);
        mw_pair_noise i, r;
        mw_pair_noise_init(&i, MW_PAIR_PATTERN_KK, true, nullptr, 0, &a, b.pub, fixed_random, &seed,
                           aes);
        mw_pair_noise_init(&r, MW_PAIR_PATTERN_KK, false, nullptr, 0, &b, a.pub, fixed_random,
                           &seed, aes);
        uint8_t msg[128], payload[16];
        size_t n = 0, p = 0;
        // KK is one message each way. The single msg buffer serves both, so each message must be
        // read before the next is written.
        mw_pair_noise_write(&i, nullptr, 0, msg, sizeof msg, &n);
        mw_pair_noise_read(&r, msg, n, payload, sizeof payload, &p);
        mw_pair_noise_write(&r, nullptr, 0, msg, sizeof msg, &n);
        mw_pair_noise_read(&i, msg, n, payload, sizeof payload, &p);
        // Both limits lie beyond what a run can reach, so no rekey falls inside a timed loop.
        mw_pair_rekey_limits never{UINT64_MAX, UINT64_MAX};
        // The initiator's transport seals and the responder's opens: what send produces, recv can
        // read.
        mw_pair_transport_init(&send, &i, &never);
        mw_pair_transport_init(&recv, &r, &never);
    }
};

// Allocated and filled before the timed loops, so first-touch page faults aren't measured. The
// extra 16 bytes of sealed hold the tag.
struct Buffers {
    std::vector<uint8_t> plain = std::vector<uint8_t>(kRecord, 0x5a);
    std::vector<uint8_t> sealed = std::vector<uint8_t>(kRecord + 16);
    std::vector<uint8_t> back = std::vector<uint8_t>(kRecord);
};

// Counts plain bytes only, without the tag.
void set_bytes(benchmark::State &state) {
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kRecord);
}

// libsodium offers AES-256-GCM only where the processor has the instructions. The caller must
// return on true; the run is then marked as an error, which keeps it out of the ratios.
bool skip_without_aes(benchmark::State &state, bool aes) {
    if (aes && !crypto_aead_aes256gcm_is_available()) {
        state.SkipWithError("no AES instructions");
        return true;
    }
    return false;
}

void BM_TransportSeal(benchmark::State &state) {
    bool aes = state.range(0);
    if (skip_without_aes(state, aes)) return;
    Pair pair(aes);
    Buffers b;
    size_t n = 0;
    for (auto _ : state) {
        mw_pair_transport_seal(&pair.send, b.plain.data(), kRecord, b.sealed.data(),
                               b.sealed.size(), &n);
        benchmark::DoNotOptimize(b.sealed.data());
    }
    set_bytes(state);
}

// One record is sealed outside the timing and opened again and again.
void BM_TransportOpen(benchmark::State &state) {
    bool aes = state.range(0);
    if (skip_without_aes(state, aes)) return;
    Pair pair(aes);
    Buffers b;
    size_t n = 0, m = 0;
    mw_pair_transport_seal(&pair.send, b.plain.data(), kRecord, b.sealed.data(), b.sealed.size(),
                           &n);
    for (auto _ : state) {
        // The transport counts its own nonces, and a successful open moves the counter on. The
        // record was the first one sealed, under nonce 0, so the counter goes back to 0 before
        // each open.
        mw_pair_cipher_set_nonce(&pair.recv.recv, 0);
        if (mw_pair_transport_open(&pair.recv, b.sealed.data(), n, b.back.data(), b.back.size(),
                                   &m) != 0)
            state.SkipWithError("open failed");
        benchmark::DoNotOptimize(b.back.data());
    }
    set_bytes(state);
}

// Both calls take the raw key, so the key set-up is part of each record's time, unlike in RawEvp.
// n receives the sealed length, tag included.
void sodium_seal(bool aes, Buffers &b, const uint8_t *nonce, const uint8_t *key,
                 unsigned long long *n) {
    if (aes)
        crypto_aead_aes256gcm_encrypt(b.sealed.data(), n, b.plain.data(), kRecord, nullptr, 0,
                                      nullptr, nonce, key);
    else
        crypto_aead_chacha20poly1305_ietf_encrypt(b.sealed.data(), n, b.plain.data(), kRecord,
                                                  nullptr, 0, nullptr, nonce, key);
}

void BM_SodiumSeal(benchmark::State &state) {
    bool aes = state.range(0);
    if (skip_without_aes(state, aes)) return;
    Buffers b;
    uint8_t key[32] = {1}, nonce[12] = {0};
    unsigned long long n = 0;
    for (auto _ : state) {
        sodium_seal(aes, b, nonce, key, &n);
        // Gives the next record a different nonce from this one.
        nonce[4]++;
        benchmark::DoNotOptimize(b.sealed.data());
    }
    set_bytes(state);
}

void BM_SodiumOpen(benchmark::State &state) {
    bool aes = state.range(0);
    if (skip_without_aes(state, aes)) return;
    Buffers b;
    uint8_t key[32] = {1}, nonce[12] = {0};
    unsigned long long n = 0, m = 0;
    sodium_seal(aes, b, nonce, key, &n);
    for (auto _ : state) {
        // The nonce is passed in and stays the one used for sealing, so there is no counter to
        // reset here.
        int rc = aes ? crypto_aead_aes256gcm_decrypt(b.back.data(), &m, nullptr, b.sealed.data(), n,
                                                     nullptr, 0, nonce, key)
                     : crypto_aead_chacha20poly1305_ietf_decrypt(
                           b.back.data(), &m, nullptr, b.sealed.data(), n, nullptr, 0, nonce, key);
        if (rc != 0) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(b.back.data());
    }
    set_bytes(state);
}

// OpenSSL's EVP as fast as it goes: the context is made and keyed once, each record sets the nonce.
struct RawEvp {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // Sets cipher, key and direction but no nonce. Later inits pass null for cipher and key, which
    // keeps these and spares the key set-up for each record.
    RawEvp(bool aes, bool encrypt, const uint8_t *key) {
        EVP_CipherInit_ex(ctx, aes ? EVP_aes_256_gcm() : EVP_chacha20_poly1305(), nullptr, key,
                          nullptr, encrypt ? 1 : 0);
    }
    ~RawEvp() { EVP_CIPHER_CTX_free(ctx); }
    // Two copies would free the same context.
    RawEvp(const RawEvp &) = delete;
    RawEvp &operator=(const RawEvp &) = delete;

    // The tag can be fetched only after the final call. It goes right behind the ciphertext, the
    // layout libsodium's combined calls use.
    void seal(Buffers &b, const uint8_t *nonce) {
        int n = 0;
        EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce, 1);
        EVP_CipherUpdate(ctx, b.sealed.data(), &n, b.plain.data(), (int)kRecord);
        EVP_CipherFinal_ex(ctx, b.sealed.data() + kRecord, &n);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, b.sealed.data() + kRecord);
    }
    // The plaintext is written before the tag is checked, so back counts as authentic only when
    // this returns true. The final call adds no bytes for these ciphers, so its pointer just past
    // the end of back is not written through.
    bool open(Buffers &b, const uint8_t *nonce) {
        int n = 0;
        EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce, 0);
        // Must come before the final call, which compares the computed tag with this one.
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, b.sealed.data() + kRecord);
        EVP_CipherUpdate(ctx, b.back.data(), &n, b.sealed.data(), (int)kRecord);
        return EVP_CipherFinal_ex(ctx, b.back.data() + kRecord, &n) == 1;
    }
};

// Needs no check for AES instructions, since OpenSSL has a software version to fall back on.
void BM_EvpSeal(benchmark::State &state) {
    bool aes = state.range(0);
    Buffers b;
    uint8_t key[32] = {1}, nonce[12] = {0};
    RawEvp evp(aes, true, key);
    for (auto _ : state) {
        evp.seal(b, nonce);
        nonce[4]++;
        benchmark::DoNotOptimize(b.sealed.data());
    }
    set_bytes(state);
}

void BM_EvpOpen(benchmark::State &state) {
    bool aes = state.range(0);
    Buffers b;
    uint8_t key[32] = {1}, nonce[12] = {0};
    RawEvp sealer(aes, true, key), opener(aes, false, key);
    sealer.seal(b, nonce);
    for (auto _ : state) {
        if (!opener.open(b, nonce)) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(b.back.data());
    }
    set_bytes(state);
}

// RatioReporter looks results up by full name, such as "BM_TransportSeal/aes:0". Renaming a
// benchmark or its argument here makes its ratios vanish without an error.
BENCHMARK(BM_TransportSeal)->ArgName("aes")->Arg(0)->Arg(1);
BENCHMARK(BM_EvpSeal)->ArgName("aes")->Arg(0)->Arg(1);
BENCHMARK(BM_SodiumSeal)->ArgName("aes")->Arg(0)->Arg(1);
BENCHMARK(BM_TransportOpen)->ArgName("aes")->Arg(0)->Arg(1);
BENCHMARK(BM_EvpOpen)->ArgName("aes")->Arg(0)->Arg(1);
BENCHMARK(BM_SodiumOpen)->ArgName("aes")->Arg(0)->Arg(1);

// Prints as usual and keeps the best CPU time of each benchmark for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        // The fastest repetition: the machine's other work only ever adds time.
        for (const auto &r : runs) {
            // Leaves out failed runs and the aggregates (mean, median) that repetitions add.
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            std::string name = r.run_name.str();
            // CPU time per iteration, here per record.
            double t = r.GetAdjustedCPUTime();
            if (!seconds_.count(name) || t < seconds_[name]) seconds_[name] = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Runs once all benchmarks are done. The ratio is their time over ours: 900 ns against our
    // 1000 ns prints 0.900, so above 1 ours is the faster. A pair with either side filtered out or
    // skipped prints nothing.
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const char *op : {"Seal", "Open"}) {
            for (const char *arg : {"0", "1"}) {
                std::string ours = std::string("BM_Transport") + op + "/aes:" + arg;
                const char *cipher = *arg == '1' ? "AES-256-GCM" : "ChaCha20-Poly1305";
                for (const char *lib : {"Evp", "Sodium"}) {
                    std::string theirs = std::string("BM_") + lib + op + "/aes:" + arg;
                    if (seconds_.count(ours) && seconds_.count(theirs))
                        printf("ratio %s %s: %.3f (%s time / ours)\n", cipher, op,
                               seconds_[theirs] / seconds_[ours],
                               *lib == 'E' ? "raw EVP" : "libsodium");
                }
            }
        }
    }

  private:
    // Best time by full run name, in the benchmarks' time unit (nanoseconds by default).
    std::map<std::string, double> seconds_;
};

} // namespace

int main(int argc, char **argv) {
    // Must come before the benchmarks, as it detects the processor features that skip_without_aes
    // asks about. A negative result alone means failure; 1 means already initialised.
    if (sodium_init() < 0) return 1;
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
