// Locating the test screen in a photo (planes, blocks, marker search and fit, bezel walks,
// view angle and cell size), set against one pass over the same photo's pixels that computes
// their luma, in the same run; the location should cost under 20 such passes.
// x_luma_pass, the goal's figure, compares with a pass into a plane already in memory, so the
// operating system's handing over of fresh pages (a cost of the machine, not of the location)
// is in neither side's measure; x_luma_pass_fresh compares with a pass into a new plane.
#include "main/calibration/screen_locate.h"
#include "tests/support/photo/synthetic_photo.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

const mwtest::SyntheticPhoto &photo(int width, int height) {
    static std::vector<std::pair<int, mwtest::SyntheticPhoto>> cache;
    for (const auto &[w, p] : cache) {
        if (w == width) return p;
    }
    mwtest::PhotoSetup s;
    s.width = width;
    s.height = height;
    s.yaw = 12;
    s.pitch = 6;
    s.screenShare = 0.6;
    s.blur = 1.5 * width / 2000.0;
    cache.emplace_back(width, mwtest::renderPhoto(s));
    return cache.back().second;
}

void lumaPass(const mwtest::SyntheticPhoto &p, std::vector<float> &lum) {
    const std::uint8_t *px = p.rgba.data();
    for (std::size_t k = 0; k < lum.size(); ++k, px += 4) {
        lum[k] = (0.3f * px[0] + 0.59f * px[1]) + 0.11f * px[2];
    }
    benchmark::DoNotOptimize(lum.data());
    benchmark::ClobberMemory();
}

struct LumaPass {
    double hot = 1e9;
    double fresh = 1e9;
};

// The fastest of several passes computing every pixel's luma, into a plane already in memory
// and into a newly allocated one.
LumaPass lumaPassSeconds(const mwtest::SyntheticPhoto &p) {
    const auto n = static_cast<std::size_t>(p.width * p.height);
    std::vector<float> lum(n, 1.0f);
    LumaPass best;
    for (int i = 0; i < 9; ++i) {
        auto start = Clock::now();
        lumaPass(p, lum);
        best.hot = std::min(best.hot, secondsSince(start));
        start = Clock::now();
        std::vector<float> fresh(n);
        lumaPass(p, fresh);
        best.fresh = std::min(best.fresh, secondsSince(start));
    }
    return best;
}

void BM_LocateScreen(benchmark::State &state) {
    const auto &p = photo(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const LumaPass luma = lumaPassSeconds(p);
    std::size_t runs = 0;
    bool located = true;
    auto start = Clock::now();
    for (auto _ : state) {
        auto loc = corvex::Calibration::locateScreen(p.width, p.height, p.rgba, 16.0 / 9.0);
        located = located && loc.located == "markers+bezel" && loc.issues.empty();
        benchmark::DoNotOptimize(loc);
        ++runs;
    }
    const double perRun = secondsSince(start) / static_cast<double>(runs);
    state.counters["ms_per_locate"] = perRun * 1e3;
    state.counters["luma_pass_ms"] = luma.hot * 1e3;
    state.counters["luma_pass_fresh_ms"] = luma.fresh * 1e3;
    state.counters["x_luma_pass"] = perRun / luma.hot;
    state.counters["x_luma_pass_fresh"] = perRun / luma.fresh;
    state.counters["located"] = located ? 1 : 0;
    state.SetItemsProcessed(static_cast<int64_t>(runs) * p.width * p.height);
}

BENCHMARK(BM_LocateScreen)->Args({4032, 3024})->Args({2000, 1500})->Unit(benchmark::kMillisecond);

} // namespace
