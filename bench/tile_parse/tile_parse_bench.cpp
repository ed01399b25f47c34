// The parser's cost on a whole 5120 x 2880 frame of LZ4 tiles (a typical desktop from the
// packet builder), beside what decoding the same tiles costs the staging step. The parser
// only checks heads and keeps pointers, so its share should stay small against the decode.
#include "receiver/intake/tile_proto.h"
#include "tests/support/tilestream/packet_builder.h"
#include "tests/support/tilestream/picture.h"

#include <benchmark/benchmark.h>
#include <lz4.h>

#include <chrono>
#include <vector>

namespace {

struct Frame {
    tilestream::Packet packet;
    std::vector<uint8_t> staging; // room for every tile decoded, as the staging buffer
};

const Frame &desktop_frame() {
    static const Frame frame = [] {
        tilestream::PacketBuilder b(5120, 2880, 64);
        b.full_frame().sequence(1).all_tiles_from(tilestream::desktop_picture(5120, 2880, 1),
                                                  /*format=*/1, /*codec=*/1);
        Frame f{std::move(b).build(), {}};
        f.staging.resize(size_t(5120) * 2880 * 4);
        return f;
    }();
    return frame;
}

void parse_once(const Frame &f) {
    mw_tile_batch batch{};
    const char *why = mw_tile_parse(f.packet.bytes.data(), f.packet.bytes.size(), &batch);
    benchmark::DoNotOptimize(why);
    benchmark::DoNotOptimize(batch.count);
    mw_tile_batch_free(&batch);
}

// liblz4 on every tile, each into its own place, as the staging step decodes them.
void decode_tiles(Frame &f) {
    size_t offset = 0;
    for (const tilestream::Entry &e : f.packet.entries) {
        const std::vector<uint8_t> &block = e.on_wire();
        const int n = LZ4_decompress_safe(reinterpret_cast<const char *>(block.data()),
                                          reinterpret_cast<char *>(f.staging.data() + offset),
                                          int(block.size()), int(e.body.size()));
        benchmark::DoNotOptimize(n);
        offset += e.body.size();
    }
    benchmark::ClobberMemory();
}

void BM_TileParse(benchmark::State &state) {
    const Frame &f = desktop_frame();
    for (auto _ : state)
        parse_once(f);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.packet.bytes.size()));
    state.counters["tiles"] = double(f.packet.entries.size());
}

void BM_Lz4DecodeTiles(benchmark::State &state) {
    Frame &f = const_cast<Frame &>(desktop_frame());
    for (auto _ : state)
        decode_tiles(f);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.staging.size()));
}

// Both in one loop, so the ratio compares runs under the same conditions.
void BM_ParseOverLz4(benchmark::State &state) {
    Frame &f = const_cast<Frame &>(desktop_frame());
    using clock = std::chrono::steady_clock;
    double parse_s = 0, decode_s = 0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        parse_once(f);
        const auto t1 = clock::now();
        decode_tiles(f);
        const auto t2 = clock::now();
        parse_s += std::chrono::duration<double>(t1 - t0).count();
        decode_s += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = double(state.iterations());
    state.counters["parse_us"] = parse_s / n * 1e6;
    state.counters["lz4_us"] = decode_s / n * 1e6;
    state.counters["ratio_pct"] = decode_s > 0 ? parse_s / decode_s * 100 : 0;
    state.counters["payload_MB"] = double(f.packet.bytes.size()) / 1e6;
}

} // namespace

BENCHMARK(BM_TileParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Lz4DecodeTiles)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseOverLz4)->Unit(benchmark::kMicrosecond);
