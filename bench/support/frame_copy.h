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

} // namespace mwbench
