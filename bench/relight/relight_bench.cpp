// One relight frame at 5120 x 2880 on every core: the uniforms filled, a drawable of the
// offscreen sink, the one-pass scene encoded, presented and waited for, at moments that stress
// different parts (the sheet and sky, the rising disc, the opening with its rim, a night body
// with craters, the sunset's shrinking opening). Each result carries its time as a multiple of
// one memcpy of a whole 5K BGRA frame measured in the same run; the target is at most 12.
#include "bench/support/frame_copy.h"
#include "platform/display/display.h"
#include "platform/gpu/gpu.h"
#include "receiver/display/light/relight_shader.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kWidth = 5120, kHeight = 2880;
constexpr int64_t kWait = 60LL * 1000000000;

double memcpy_seconds() {
    return mwbench::frame_copy_seconds();
}

struct Moment {
    int sunset, night;
    double t;
};
constexpr Moment kMoments[] = {
    {0, 0, 0.2}, // sheet over the dark sky
    {0, 0, 1.2}, // the disc rising, ring and glow
    {0, 0, 2.5}, // the opening over the resting disc, with its rim
    {0, 1, 1.8}, // the moon with its craters
    {0, 0, 3.6}, // mostly picture
    {1, 0, 1.0}, // the sunset's opening shrinking, rim
};

void BM_RelightFrame(benchmark::State &state) {
    const Moment m = kMoments[state.range(0)];
    mw_gpu_device_options o;
    o.threads = std::thread::hardware_concurrency();
    mw_gpu_device *device = mw_gpu_device_create(&o);
    mw_gpu_queue *queue = mw_gpu_queue_new(device, "relight");
    mw_display *display = mw_display_create_offscreen(nullptr);
    mw_display_layer *layer = mw_display_layer_create(display, device);
    mw_display_layer_set_drawable_size(layer, kWidth, kHeight);
    mw_display_layer_set_display_sync(layer, false);
    mw_gpu_pipeline *pipeline = mw_rl_gpu_pipeline(device, nullptr);
    if (!pipeline) state.SkipWithError("no pipeline");

    double gpu_seconds = 0;
    auto frame = [&] {
        mw_rl_gpu_u u;
        mw_rl_gpu_fill(m.sunset, m.night, &u, m.t, kWidth, kHeight);
        mw_drawable *d = mw_display_next_drawable(layer);
        if (!d) {
            state.SkipWithError("no drawable");
            return;
        }
        mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(queue);
        mw_rl_gpu_encode(device, cb, pipeline, mw_drawable_texture(d), u, false, nullptr, nullptr);
        mw_command_buffer_present(cb, d);
        mw_gpu_commit(cb);
        mw_gpu_wait_until_completed(cb, kWait);
        gpu_seconds += mw_gpu_gpu_end_time(cb) - mw_gpu_gpu_start_time(cb);
        mw_gpu_command_buffer_release(cb);
        mw_drawable_release(d);
    };
    for (int i = 0; i < 4 && pipeline; ++i)
        frame();
    gpu_seconds = 0;
    for (auto _ : state)
        if (pipeline) frame();
    const double n = double(state.iterations());
    state.counters["frame_per_memcpy"] = benchmark::Counter(
        n * memcpy_seconds(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["gpu_ms"] = gpu_seconds / n * 1e3;
    state.counters["memcpy_ms"] = memcpy_seconds() * 1e3;
    state.counters["threads"] = o.threads;

    mw_gpu_pipeline_release(pipeline);
    mw_display_layer_destroy(layer);
    mw_display_destroy(display);
    mw_gpu_queue_release(queue);
    mw_gpu_device_destroy(device);
}

} // namespace

// On a shared machine the fastest of several repetitions says most about the frame itself.
BENCHMARK(BM_RelightFrame)
    ->DenseRange(0, 5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", [](const std::vector<double> &v) {
        return *std::min_element(v.begin(), v.end());
    });
