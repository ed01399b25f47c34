// The window bridge's conversion of a flipped frame to the picture layer's NV12, at the sizes
// the receiver shows (1080p, 5K), 8-bit and 10-bit words. Every frame the tile presenter flips
// goes through it before the window can show it, so at 60 a second it has to stay well inside
// a frame period. Counters: ms a frame and megapixels a second.
#include "receiver/present/window_bridge.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

void BM_FlippedFrameToNv12(benchmark::State &state) {
    const uint32_t width = uint32_t(state.range(0)), height = uint32_t(state.range(1));
    const bool deep = state.range(2) != 0;
    // A desktop-like frame: gradients, so no branch or cache has it easy.
    std::vector<uint32_t> pixels(size_t(width) * height);
    for (uint32_t yy = 0; yy < height; ++yy)
        for (uint32_t xx = 0; xx < width; ++xx)
            pixels[size_t(yy) * width + xx] =
                0xff000000u | ((xx * 7) & 255) << 16 | ((yy * 3) & 255) << 8 | ((xx + yy) & 255);
    const size_t y_pitch = (width + 63) / 64 * 64;
    std::vector<uint8_t> y(y_pitch * height), uv(y_pitch * ((height + 1) / 2));
    for (auto _ : state) {
        mw_tile_window_to_nv12(reinterpret_cast<const uint8_t *>(pixels.data()), width, height,
                               deep, y.data(), y_pitch, uv.data(), y_pitch);
        benchmark::DoNotOptimize(y.data());
        benchmark::DoNotOptimize(uv.data());
    }
    state.counters["Mpx_s"] = benchmark::Counter(double(width) * height / 1e6,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_FlippedFrameToNv12)
    ->ArgNames({"w", "h", "deep"})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Args({5120, 2880, 0})
    ->Unit(benchmark::kMillisecond);

} // namespace
