// The tile LZ4 decoder against LZ4_decompress_safe on the same tiles of a 5120 x 2880 desktop
// frame, each tile into its own exact-size place in one staging buffer (as the staging step
// decodes them). Both run in one loop, alternating, so the ratio compares them under the same
// load; ratio = liblz4 time / ours (1.0: as fast as liblz4).
#include "receiver/intake/tile_lz4.h"
#include "tests/support/tilestream/packet_builder.h"
#include "tests/support/tilestream/picture.h"

#include <benchmark/benchmark.h>
#include <lz4.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace {

struct Tiles {
    // Pointers into `packet.entries`, so they hold only while that vector stays in place and
    // unresized; a copied Tiles would still point into the one it came from.
    std::vector<const tilestream::Entry *> entries;
    std::vector<uint8_t> staging;
    tilestream::Packet packet;
};

// Builds a seed's frame on first use and keeps it, so later calls cost no building. The slot is
// the seed's lowest bit: 1 takes slot 1 and 2 takes slot 0, but 3 would get back whatever seed 1
// had built.
Tiles &desktop_tiles(uint32_t seed) {
    static Tiles tiles[2];
    Tiles &t = tiles[seed & 1];
    if (t.entries.empty()) {
        tilestream::PacketBuilder b(5120, 2880, 64);
        b.full_frame().sequence(1).all_tiles_from(tilestream::desktop_picture(5120, 2880, seed),
                                                  /*format=*/1, /*codec=*/1);
        // The packet has to be in its final place before the loop below takes addresses of its
        // entries.
        t.packet = std::move(b).build();
        size_t total = 0;
        for (const tilestream::Entry &e : t.packet.entries) {
            t.entries.push_back(&e);
            total += e.body.size();
        }
        t.staging.resize(total);
    }
    return t;
}

double decode_ours(Tiles &t) {
    const auto t0 = std::chrono::steady_clock::now();
    size_t offset = 0;
    for (const tilestream::Entry *e : t.entries) {
        const std::vector<uint8_t> &block = e->on_wire();
        size_t got = 0;
        // A refused or short block would make the time look better than it is, so either ends the
        // run.
        if (mw_tile_lz4_decode(block.data(), block.size(), t.staging.data() + offset,
                               e->body.size(), &got) != 0 ||
            got != e->body.size())
            std::abort();
        offset += e->body.size();
    }
    // Makes the compiler treat the staging writes as seen before the clock is read again.
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double decode_liblz4(Tiles &t) {
    const auto t0 = std::chrono::steady_clock::now();
    size_t offset = 0;
    for (const tilestream::Entry *e : t.entries) {
        const std::vector<uint8_t> &block = e->on_wire();
        const int n = LZ4_decompress_safe(reinterpret_cast<const char *>(block.data()),
                                          reinterpret_cast<char *>(t.staging.data() + offset),
                                          int(block.size()), int(e->body.size()));
        // Failure is a negative count, so this one comparison catches both errors and short
        // output.
        if (n != int(e->body.size())) std::abort();
        offset += e->body.size();
    }
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_TileLz4VsLiblz4(benchmark::State &state) {
    Tiles &t = desktop_tiles(uint32_t(state.range(0)));
    double ours = 0, theirs = 0;
    std::vector<double> ratios;
    for (auto _ : state) {
        const double a = decode_ours(t);
        const double b = decode_liblz4(t);
        ours += a;
        theirs += b;
        ratios.push_back(b / a);
    }
    std::sort(ratios.begin(), ratios.end());
    const double n = double(state.iterations());
    state.counters["ours_ms"] = ours / n * 1e3;
    state.counters["liblz4_ms"] = theirs / n * 1e3;
    // Ratio of the sums, so a slow iteration weighs more; the median below resists it. With ours
    // at 10, 10, 10 ms and liblz4 at 10, 10, 40 ms, this gives 2.0 and the median 1.0.
    state.counters["ratio"] = theirs / ours;
    // For an even count this is the upper of the middle two: index 2 of 4.
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
    state.counters["staging_MB"] = double(t.staging.size()) / 1e6;
}

} // namespace

// The arguments are picture seeds, and the reported time per iteration covers both decoders
// together.
BENCHMARK(BM_TileLz4VsLiblz4)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
