// One trace line from four threads against formatting the same line with snprintf, and the
// lines dropped while the writer thread moves them to a file.
#include "receiver/present/trace_csv.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// Times a trace line against a bare snprintf, then sends lines at a set rate and counts the drops.
// The tracer is process-wide state: start_trace points it at a scratch folder, whose name is kept
// in g_home, and both tracing benchmarks call it before their loops. BM_TraceRate also ends
// tracing and deletes that folder.
std::string g_home;

void start_trace() {
    static bool started = false;
    if (started) return;
    started = true;
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/mw-trace-bench-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    g_home = tmpl;
    mw_trace_config c;
    c.home = g_home.c_str();
    mw_trace_start_with(&c);
    mw_trace_set_wanted(true);
    while (!mw_trace_writing())
        usleep(10000);
}

void BM_Snprintf(benchmark::State &state) {
    char line[320];
    uint32_t seq = 0;
    for (auto _ : state) {
        ++seq;
        const int n = std::snprintf(line, sizeof line, "P,%u,%.3f,%.3f,%.2f,%d,%d\n", seq,
                                    seq * 16.6667, seq * 16.6667 + 3.25, 1.75, 640, 360);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(BM_Snprintf)->Threads(4)->UseRealTime();

void BM_TraceLine(benchmark::State &state) {
    start_trace();
    uint32_t seq = 0;
    for (auto _ : state) {
        ++seq;
        mw_trace_line("P,%u,%.3f,%.3f,%.2f,%d,%d\n", seq, seq * 16.6667, seq * 16.6667 + 3.25, 1.75,
                      640, 360);
    }
}
BENCHMARK(BM_TraceLine)->Threads(4)->UseRealTime();

// 500,000 lines a second from four threads for two seconds: the writer keeps up.
void BM_TraceRate(benchmark::State &state) {
    start_trace();
    // The count runs for the whole process, so drops left by BM_TraceLine are subtracted at the
    // end.
    const uint64_t dropped_before = mw_trace_dropped();
    // 125 lines per thread in each pass: 4 threads x 125 x 1000 passes a second is 500,000. The
    // sleep comes on top of the time the lines take, so that rate is a ceiling.
    const int64_t per_thread_per_ms = 500 / 4;
    for (auto _ : state) {
        for (int ms = 0; ms < 2000; ++ms) {
            for (int64_t i = 0; i < per_thread_per_ms; ++i)
                mw_trace_line("P,%lld,%.3f,%.3f,%.2f,%d,%d\n", (long long)i, ms * 1.0, ms + 3.25,
                              1.75, 640, 360);
            usleep(1000);
        }
    }
    mw_trace_writer_pass();
    char path[512];
    mw_trace_path(path, sizeof path);
    state.counters["file_MiB"] = double(std::filesystem::file_size(path)) / (1 << 20);
    state.counters["dropped"] = double(mw_trace_dropped() - dropped_before);
    if (state.thread_index() == 0) {
        mw_trace_set_wanted(false);
        mw_trace_writer_pass();
        std::error_code ec;
        std::filesystem::remove_all(g_home, ec);
    }
}
// One iteration is already 2000 passes; without the fixed count the library would choose how often
// to repeat it.
BENCHMARK(BM_TraceRate)->Threads(4)->Iterations(1)->UseRealTime();

} // namespace
