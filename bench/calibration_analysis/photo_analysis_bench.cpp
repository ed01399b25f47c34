// The whole analysis of one calibration photo (locating the screen, sampling every cell, the
// level surface and the four map fits), set against locating the screen alone in the same
// photo in the same run: x_locate says what the measurement adds to the location. A person
// waits for the result, so ms_per_analysis is the figure that matters.
#include "main/calibration/gain_map_fits.h"
#include "main/calibration/photo_analysis.h"
#include "main/calibration/screen_locate.h"
#include "tests/support/photo/synthetic_photo.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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
    // A pink edge to measure.
    s.panelTint = [](double u, double v) {
        const double edge = std::exp(-u * 16 / 0.9) + std::exp(-(1 - u) * 16 / 0.9) +
                            std::exp(-v / 0.1) + std::exp(-(1 - v) / 0.1);
        return mwtest::Rgb{1 + 0.08 * edge, 1.0, 1 + 0.03 * edge};
    };
    cache.emplace_back(width, mwtest::renderPhoto(s));
    return cache.back().second;
}

// The fastest of several locations of the screen in the photo.
double locateSeconds(const mwtest::SyntheticPhoto &p) {
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        auto loc = corvex::Calibration::locateScreen(p.width, p.height, p.rgba, 16.0 / 9.0);
        benchmark::DoNotOptimize(loc);
        best = std::min(best, secondsSince(start));
    }
    return best;
}

void BM_AnalyzeCalibrationPhoto(benchmark::State &state) {
    const auto &p = photo(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const double locate = locateSeconds(p);
    const corvex::Settings settings;
    std::size_t runs = 0;
    bool measured = true;
    double best = 1e9;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto report =
            corvex::analyzeCalibrationPhoto(p.width, p.height, p.rgba, settings, 1.0, 16.0 / 9.0);
        best = std::min(best, secondsSince(start));
        measured = measured && report.map.has_value() && report.issues.empty();
        benchmark::DoNotOptimize(report);
        ++runs;
    }
    state.counters["ms_per_analysis"] = best * 1e3;
    state.counters["ms_per_locate"] = locate * 1e3;
    state.counters["x_locate"] = best / locate;
    state.counters["measured"] = measured ? 1 : 0;
    state.SetItemsProcessed(static_cast<int64_t>(runs) * p.width * p.height);
}

BENCHMARK(BM_AnalyzeCalibrationPhoto)
    ->Args({4032, 3024})
    ->Args({2000, 1500})
    ->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// One solve of the grid smoother, which a photo's analysis runs 21 times.
void BM_SmoothGrid(benchmark::State &state) {
    std::vector<double> y(1296), w(1296);
    for (std::size_t i = 0; i < y.size(); ++i) {
        y[i] = std::sin(0.37 * static_cast<double>(i));
        w[i] = i % 7 == 0 ? 0.0 : 0.9;
    }
    for (auto _ : state) {
        auto z = corvex::Calibration::smoothGrid(y, w, 0.05, 0.02);
        benchmark::DoNotOptimize(z);
    }
}

BENCHMARK(BM_SmoothGrid)->Unit(benchmark::kMicrosecond);

// Locating the screen in a 4032 x 3024 photo, warm (after a first location), against one luma
// pass over the same photo into a buffer already in memory: x_luma_pass is the number of such
// passes a location costs. Most of a cold location used to be first-touch page faults of its
// 60 MB of planes.
void BM_LocateVsLumaPass(benchmark::State &state) {
    const auto &p = photo(4032, 3024);
    const std::size_t n = static_cast<std::size_t>(p.width) * p.height;
    std::vector<float> lum(n, 0.0f);
    auto lumaPass = [&] {
        const std::uint8_t *px = p.rgba.data();
        for (std::size_t i = 0; i < n; ++i)
            lum[i] = (0.3f * px[4 * i] + 0.59f * px[4 * i + 1]) + 0.11f * px[4 * i + 2];
        benchmark::DoNotOptimize(lum.data());
    };
    double pass = 1e9;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        lumaPass();
        pass = std::min(pass, secondsSince(start));
    }
    benchmark::DoNotOptimize(
        corvex::Calibration::locateScreen(p.width, p.height, p.rgba, 16.0 / 9.0));
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto loc = corvex::Calibration::locateScreen(p.width, p.height, p.rgba, 16.0 / 9.0);
        benchmark::DoNotOptimize(loc);
        times.push_back(secondsSince(start));
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    state.counters["ms_locate_median"] = median * 1e3;
    state.counters["ms_luma_pass"] = pass * 1e3;
    state.counters["x_luma_pass"] = median / pass;
}

BENCHMARK(BM_LocateVsLumaPass)->Unit(benchmark::kMillisecond)->Iterations(7);

} // namespace
