// Framer throughput on a stream of 64 KiB packets taken in 1 MiB pieces, against memcpy of the
// same pieces in the same run. The "ratio" counter is framer speed / memcpy speed.
#include "receiver/link/framer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kPacket = 64 * 1024; // payload and type byte
constexpr size_t kPiece = 1 << 20;
constexpr size_t kStream = 64 << 20;

std::vector<uint8_t> make_stream() {
    std::vector<uint8_t> s;
    s.reserve(kStream + kPacket + 4);
    while (s.size() < kStream) {
        const uint32_t len = kPacket;
        for (int sh = 24; sh >= 0; sh -= 8)
            s.push_back(static_cast<uint8_t>(len >> sh));
        s.push_back(0x20);
        s.resize(s.size() + kPacket - 1, static_cast<uint8_t>(s.size()));
    }
    return s;
}

const std::vector<uint8_t> &stream() {
    static const std::vector<uint8_t> s = make_stream();
    return s;
}

void on_packet(uint8_t, const uint8_t *p, size_t len, void *user) {
    auto *sum = static_cast<size_t *>(user);
    *sum += len + p[0];
}

// One pass of the stream through the framer, the way the main loop reads: reserve, fill, commit.
size_t frame_stream(mw_net_rxbuf *b) {
    const auto &s = stream();
    for (size_t off = 0; off < s.size(); off += kPiece) {
        size_t n = std::min(kPiece, s.size() - off);
        uint8_t *w = mw_net_rxbuf_reserve(b, n);
        memcpy(w, s.data() + off, n);
        if (mw_net_frame_packets(b, n) != 0) abort();
    }
    return s.size();
}

size_t copy_stream(uint8_t *dst) {
    const auto &s = stream();
    for (size_t off = 0; off < s.size(); off += kPiece) {
        size_t n = std::min(kPiece, s.size() - off);
        memcpy(dst, s.data() + off, n);
        benchmark::ClobberMemory();
    }
    return s.size();
}

void BM_FramerVsMemcpy(benchmark::State &state) {
    size_t sum = 0;
    mw_net_rxbuf buf;
    mw_net_rxbuf_init(&buf, on_packet, &sum);
    std::vector<uint8_t> dst(kPiece + 1);
    double framer_s = 0, memcpy_s = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        bytes += frame_stream(&buf);
        auto t1 = std::chrono::steady_clock::now();
        copy_stream(dst.data());
        auto t2 = std::chrono::steady_clock::now();
        framer_s += std::chrono::duration<double>(t1 - t0).count();
        memcpy_s += std::chrono::duration<double>(t2 - t1).count();
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["framer_GBps"] = bytes / framer_s / 1e9;
    state.counters["memcpy_GBps"] = bytes / memcpy_s / 1e9;
    state.counters["ratio"] = memcpy_s / framer_s;
    mw_net_rxbuf_free(&buf);
}
BENCHMARK(BM_FramerVsMemcpy)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
