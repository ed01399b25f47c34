// The benchmarks' yardstick: the best of nine memcpys of one 5K BGRA frame (5120 × 2880 × 4
// bytes), measured once per run, so a figure is read against this machine's memory as it is now.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace mwbench {

inline double frame_copy_seconds() {
    static const double best = [] {
        const size_t n = size_t(5120) * 2880 * 4;
        std::vector<uint8_t> a(n, 1), b(n, 0);
        double t = 1e9;
        for (int i = 0; i < 9; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            std::memcpy(b.data(), a.data(), n);
            benchmark::DoNotOptimize(b.data());
            t = std::min(
                t, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        return t;
    }();
    return best;
}

// Sets the counter `name` to the iterations' real time over as many frame copies, and
// "memcpy_ms" to the copy itself.
inline void count_per_frame_copy(benchmark::State &state, const char *name) {
    state.counters[name] =
        benchmark::Counter(double(state.iterations()) * frame_copy_seconds(),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["memcpy_ms"] = frame_copy_seconds() * 1e3;
}

} // namespace mwbench
