// Rebuilding the correction field at the overlay's full grid (half of a 2560 × 1440-point
// screen), set against a memset of the same output (two arrays of 921,600 doubles, already in
// memory) in the same run. A Night Shift transition rebuilds it about 40 times at 60 Hz, so
// each rebuild must fit well inside one refresh (share_of_refresh well below 1).
#include "main/correction/settings.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

using corvex::CorrectionMap;
using corvex::NightShiftGains;
using corvex::Settings;

constexpr int kColumns = 1280;
constexpr int kRows = 720;
constexpr double kRefreshMs = 1000.0 / 60;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The fastest of several memsets of two arrays the size of the field's output.
double memsetSeconds() {
    const std::size_t n = static_cast<std::size_t>(kColumns) * kRows;
    std::vector<double> red(n, 1.0), blue(n, 1.0);
    double best = 1e9;
    for (int i = 0; i < 30; ++i) {
        auto start = Clock::now();
        std::memset(red.data(), 0, n * sizeof(double));
        std::memset(blue.data(), 0, n * sizeof(double));
        benchmark::DoNotOptimize(red.data());
        benchmark::DoNotOptimize(blue.data());
        benchmark::ClobberMemory();
        best = std::min(best, secondsSince(start));
    }
    return best;
}

Settings record(int variant) {
    Settings s = Settings::defaults();
    s.enabled = true;
    if (variant >= 1) {
        CorrectionMap m = CorrectionMap::zeroed();
        for (int i = 0; i < CorrectionMap::cells; ++i) {
            m.red[i] = 0.05 + 0.1 * ((i * 37) % 101) / 101.0;
            m.blue[i] = 0.02 * ((i * 53) % 67) / 67.0;
        }
        s = *s.withCalibrationMap(m, corvex::Date{});
    }
    if (variant >= 2) s.warmthEnabled = true;
    return s;
}

// Fills in the counters that compare one rebuild with the memset and with a refresh.
void report(benchmark::State &state, double seconds, std::size_t rebuilds, double memset) {
    double perRebuild = seconds / static_cast<double>(rebuilds);
    state.counters["ms_per_rebuild"] = perRebuild * 1e3;
    state.counters["memset_ms"] = memset * 1e3;
    state.counters["x_memset"] = perRebuild / memset;
    state.counters["share_of_refresh"] = perRebuild * 1e3 / kRefreshMs;
    state.SetItemsProcessed(static_cast<int64_t>(rebuilds) * kColumns * kRows);
}

// variant 0: defaults, no map; 1: calibrated map; 2: calibrated map following Night Shift.
// A fresh field each time, as correctionField gives it (its arrays newly allocated).
void BM_CorrectionFieldFresh(benchmark::State &state) {
    const Settings s = record(static_cast<int>(state.range(0)));
    const std::optional<NightShiftGains> gains = NightShiftGains::forStrength(0.5);
    const double memset = memsetSeconds();
    std::size_t rebuilds = 0;
    auto start = Clock::now();
    for (auto _ : state) {
        auto field = s.correctionField(kColumns, kRows, gains);
        benchmark::DoNotOptimize(field.red.data());
        benchmark::DoNotOptimize(field.blue.data());
        ++rebuilds;
    }
    report(state, secondsSince(start), rebuilds, memset);
}
BENCHMARK(BM_CorrectionFieldFresh)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The same rebuild into the previous field's arrays, as a transition's steps can do it.
void BM_CorrectionFieldReused(benchmark::State &state) {
    const Settings s = record(static_cast<int>(state.range(0)));
    const std::optional<NightShiftGains> gains = NightShiftGains::forStrength(0.5);
    const double memset = memsetSeconds();
    corvex::CorrectionField field;
    s.fillCorrectionField(kColumns, kRows, gains, field);
    std::size_t rebuilds = 0;
    auto start = Clock::now();
    for (auto _ : state) {
        s.fillCorrectionField(kColumns, kRows, gains, field);
        benchmark::DoNotOptimize(field.red.data());
        benchmark::DoNotOptimize(field.blue.data());
        benchmark::ClobberMemory();
        ++rebuilds;
    }
    report(state, secondsSince(start), rebuilds, memset);
}
BENCHMARK(BM_CorrectionFieldReused)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_MemsetOfTheSameOutput(benchmark::State &state) {
    const std::size_t n = static_cast<std::size_t>(kColumns) * kRows;
    std::vector<double> red(n, 1.0), blue(n, 1.0);
    for (auto _ : state) {
        std::memset(red.data(), 0, n * sizeof(double));
        std::memset(blue.data(), 0, n * sizeof(double));
        benchmark::DoNotOptimize(red.data());
        benchmark::DoNotOptimize(blue.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemsetOfTheSameOutput)->Unit(benchmark::kMillisecond);

} // namespace
