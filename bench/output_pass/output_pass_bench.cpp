// The output pass and the present of a 5120 x 2880 frame into the offscreen sink (which keeps
// the flipped drawable, no copy), on 2 threads and on every core: a blit, the identity render
// (no tint, white 1 x 1 gain: the code tables), the full colour render (warmth and a 1280 x 720
// gain texture) and a 10% partial present. Each result carries its time as a multiple of one
// memcpy of the whole frame measured in the same run, and the share the GPU stand-in spent.
#include "bench/support/frame_copy.h"
#include "platform/display/display.h"
#include "platform/gpu/gpu.h"
#include "receiver/present/output_pass.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kWidth = 5120, kHeight = 2880;
constexpr int64_t kWait = 60LL * 1000000000;

double memcpy_seconds() {
    return mwbench::frame_copy_seconds();
}

// A desktop-like frame: gradients with sharp edges, opaque.
std::vector<uint32_t> frame_words() {
    std::vector<uint32_t> w(size_t(kWidth) * kHeight);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            const uint32_t r = (x * 255 / kWidth) & 255, g = (y * 255 / kHeight) & 255;
            const uint32_t b = ((x / 64 + y / 64) & 1) ? 230 : 40;
            w[size_t(y) * kWidth + x] = 0xff000000u | r << 16 | g << 8 | b;
        }
    return w;
}

enum class Route { Blit, Identity, Colour, Partial };

void run(benchmark::State &state, Route route) {
    const uint32_t threads =
        state.range(0) ? uint32_t(state.range(0)) : std::thread::hardware_concurrency();
    mw_gpu_device_options o;
    o.threads = threads;
    mw_gpu_device *device = mw_gpu_device_create(&o);
    mw_gpu_queue *queue = mw_gpu_queue_new(device, "tb.tile.present");
    mw_display *display = mw_display_create_offscreen(nullptr);
    mw_display_layer *layer = mw_display_layer_create(display, device);
    mw_display_layer_set_drawable_size(layer, kWidth, kHeight);
    mw_display_layer_set_display_sync(layer, false); // flips as soon as the GPU is done
    FILE *log = std::tmpfile();

    std::mutex bands_lock;
    static mw_dirty_bands bands;
    mw_dirty_bands_init(&bands, kWidth, kHeight, 16);
    uint64_t generation = 1;
    mw_output_pass_config c;
    c.device = device;
    c.log = log;
    c.colour = true;
    c.bands_lock = &bands_lock;
    c.bands = &bands;
    c.band_generation = &generation;
    std::unique_ptr<mw_output_pass> pass = mw_output_pass_create(c);

    mw_gpu_texture *frame =
        mw_gpu_texture_new(device, MW_GPU_BGRA8_UNORM, kWidth, kHeight, MW_GPU_STORAGE_PRIVATE);
    const std::vector<uint32_t> words = frame_words();
    mw_gpu_texture_write(frame, 0, 0, kWidth, kHeight, words.data(), size_t(kWidth) * 4);

    mw_output_colour_ref colour;
    mw_gpu_texture *gain = nullptr;
    if (route == Route::Identity) {
        gain = mw_gpu_texture_new(device, MW_GPU_RGBA16_UNORM, 1, 1, MW_GPU_STORAGE_PRIVATE);
        const uint16_t white[4] = {65535, 65535, 65535, 65535};
        mw_gpu_texture_write(gain, 0, 0, 1, 1, white, 8);
        colour = mw_output_colour_new(gain, nullptr, 255.0f);
    } else if (route == Route::Colour) {
        gain = mw_gpu_texture_new(device, MW_GPU_RGBA16_UNORM, 1280, 720, MW_GPU_STORAGE_PRIVATE);
        std::vector<uint16_t> g(size_t(1280) * 720 * 4);
        for (size_t i = 0; i < g.size(); ++i)
            g[i] = (i % 4 == 3) ? 65535 : uint16_t(56000 + (i * 37) % 9000);
        mw_gpu_texture_write(gain, 0, 0, 1280, 720, g.data(), 1280 * 8);
        const float warmth[3] = {1.0f, 0.91f, 0.78f};
        colour = mw_output_colour_new(gain, warmth, 255.0f);
    }
    mw_output_switches sw;
    sw.full_copies = route != Route::Partial;

    uint64_t identity = 0;
    double gpu_seconds = 0;
    auto present = [&] {
        ++identity;
        {
            std::lock_guard<std::mutex> lock(bands_lock);
            if (identity == 1)
                mw_dirty_bands_add_all(&bands);
            else // the same tenth of the rows changes every frame
                mw_dirty_bands_add_rect(&bands, 0, kHeight / 3, kWidth, kHeight / 10);
            mw_dirty_bands_commit(&bands, identity);
        }
        mw_drawable *d = mw_display_next_drawable(layer);
        if (!d) {
            state.SkipWithError("no drawable");
            return;
        }
        mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(queue);
        mw_tile_encode_output(pass.get(), sw, cb, frame, mw_drawable_texture(d), d, kWidth,
                              kHeight, identity, colour.get());
        mw_command_buffer_present(cb, d);
        mw_gpu_commit(cb);
        mw_gpu_wait_until_completed(cb, kWait);
        gpu_seconds += mw_gpu_gpu_end_time(cb) - mw_gpu_gpu_start_time(cb);
        mw_gpu_command_buffer_release(cb);
        mw_drawable_release(d);
    };
    // Every drawable of the layer holds a frame before timing starts.
    for (int i = 0; i < 4; ++i)
        present();
    gpu_seconds = 0;
    for (auto _ : state)
        present();
    const double n = double(state.iterations());
    state.counters["frame_per_memcpy"] = benchmark::Counter(
        n * memcpy_seconds(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["gpu_ms"] = gpu_seconds / n * 1e3;
    state.counters["threads"] = threads;
    state.counters["memcpy_ms"] = memcpy_seconds() * 1e3;
    const mw_output_stats st = mw_output_pass_stats(pass.get());
    state.counters["pixels_per_frame"] =
        double(st.output_pixels) / double(st.partial_outputs + st.whole_outputs);

    mw_gpu_texture_release(frame);
    colour.reset();
    mw_gpu_texture_release(gain);
    pass.reset();
    mw_display_layer_destroy(layer);
    mw_display_destroy(display);
    mw_gpu_queue_release(queue);
    mw_gpu_device_destroy(device);
    std::fclose(log);
}

void BM_Blit(benchmark::State &state) {
    run(state, Route::Blit);
}
void BM_IdentityRender(benchmark::State &state) {
    run(state, Route::Identity);
}
void BM_ColourRender(benchmark::State &state) {
    run(state, Route::Colour);
}
void BM_TenPercentPartial(benchmark::State &state) {
    run(state, Route::Partial);
}

} // namespace

BENCHMARK(BM_Blit)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdentityRender)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColourRender)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TenPercentPartial)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
