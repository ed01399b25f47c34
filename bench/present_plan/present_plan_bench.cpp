// The present planner. One planning decision (the pass's rules in the pass's order, without the
// present issue that follows it) as a ratio to sorting 128 doubles measured in the same run:
// once with scheduled presents over 128 capture-to-ready samples (sorted every pass), once with
// the phase lock. And, on the display simulator, capture-to-glass percentiles per present mode
// with 60 fps frames arriving 3 +- 2 ms after capture and 2 ms of GPU, in refreshes.
#include "receiver/present/present_plan.h"
#include "tests/support/presentscenes/present_scenes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kT = 1.0 / 60;
constexpr int kBatch = 2000;

std::vector<double> samples_of(uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> ms(0.004, 0.012);
    std::vector<double> v(128);
    for (double &x : v)
        x = ms(rng);
    return v;
}

// The fastest batch of sorts of 128 shuffled doubles, per sort.
double sort_ns() {
    const std::vector<double> source = samples_of(1);
    std::vector<double> work(128);
    double best = 1e18;
    for (int round = 0; round < 20; ++round) {
        const auto start = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            std::copy(source.begin(), source.end(), work.begin());
            std::sort(work.begin(), work.end());
            benchmark::DoNotOptimize(work.data());
        }
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        best = std::min(best, ns / kBatch);
    }
    return best;
}

struct Pass {
    mw_tile_plan_state state;
    mw_arrival_jitter jitter;
    std::vector<double> source = samples_of(2);
    std::vector<double> samples = std::vector<double>(128);
    double slack[32] = {};
    double now = 10.0;
    uint64_t capture_ms = 1'000'000;
};

// The rules a pass runs before it issues, in its order; returns the present-at time.
double decide(Pass &p, bool scheduled) {
    const double base = std::floor(p.now / kT) * kT;
    double sink = 0;
    sink += mw_adaptive_depth_step(&p.state.depth, 1, p.now, 0.002, p.slack, 32);
    sink += mw_plan_flip_gap_delay(0, p.now, p.now - kT);
    double wake = 0;
    sink += mw_plan_watchdog(1, 2, p.now, p.now - 0.004, &wake);
    mw_plan_open_frame guard;
    guard.guard_on = true;
    sink += mw_plan_open_frame_defers(guard, p.now);
    double present_at = 0, target = 0;
    if (scheduled) {
        // The pass copies the ring out under the statistics lock, then sorts its copy.
        std::copy(p.source.begin(), p.source.end(), p.samples.begin());
        const mw_plan_schedule s =
            mw_plan_schedule_step(p.samples.data(), 128, 95, 0.003, &p.state.schedule_estimate,
                                  p.now - 0.003, p.now, base, kT);
        present_at = s.present_at;
        target = s.target;
    } else {
        p.state.lock.on = true;
        mw_plan_lock_in in;
        in.now = p.now;
        in.capture_ms = p.capture_ms;
        in.grid_base = base;
        in.period = kT;
        in.gpu_estimate = 0.002;
        in.last_real_flip = base;
        const mw_plan_lock_out lk = mw_plan_lock_step(&p.state.lock, in);
        target = lk.target;
        present_at = lk.present_at;
    }
    double held_at = 0, held_target = 0;
    if (mw_tile_held_at_times(&held_at, &held_target, base, p.now, base, kT, 0.0029) &&
        present_at < held_at)
        present_at = held_at;
    sink += target;
    p.now += kT;
    p.capture_ms += 17;
    return present_at + sink;
}

void plan(benchmark::State &state, bool scheduled) {
    const double sort = sort_ns();
    Pass p;
    uint64_t passes = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(decide(p, scheduled));
        ++passes;
    }
    const double ns =
        std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(passes);
    state.counters["ns_per_pass"] = ns;
    state.counters["sort128_ns"] = sort;
    state.counters["x_sort128"] = ns / sort;
}

void BM_PlanPass_Scheduled128(benchmark::State &state) {
    plan(state, true);
}
BENCHMARK(BM_PlanPass_Scheduled128);

void BM_PlanPass_PhaseLock(benchmark::State &state) {
    plan(state, false);
}
BENCHMARK(BM_PlanPass_PhaseLock);

// Capture to glass on the simulator: the real presenter, planner and threads.
void BM_CaptureToGlass(benchmark::State &state, const char *mode) {
    presentscenes::Result r;
    for (auto _ : state) {
        presentscenes::Fixture f;
        f.name = mode ? mode : "default";
        f.frames = 180;
        f.delay_ms = 3;
        f.jitter_ms = 2;
        f.gpu_ms = 2;
        f.mode = mode;
        // Playout and de-jitter are played by the two-queue thread, which needs two queues.
        const std::string text = mode ? mode : "";
        if (text.rfind("playout", 0) == 0 || text.rfind("dj", 0) == 0)
            f.env["MW_RECEIVER_TILE_QUEUES"] = "2";
        r = presentscenes::run(f);
    }
    state.counters["p50_refreshes"] = presentscenes::percentile(r.latency, 50);
    state.counters["p95_refreshes"] = presentscenes::percentile(r.latency, 95);
    state.counters["p99_refreshes"] = presentscenes::percentile(r.latency, 99);
    state.counters["max_refreshes"] = presentscenes::percentile(r.latency, 100);
    state.counters["frames_shown"] = double(r.latency.size());
    state.counters["park_bounds_hit"] = double(r.park_bounds_hit);
}
BENCHMARK_CAPTURE(BM_CaptureToGlass, default, nullptr)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CaptureToGlass, fast1, "fast:1")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CaptureToGlass, fast1_lock, "fast:1+lock")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CaptureToGlass, playout1, "playout:1")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CaptureToGlass, dj, "dj")->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
