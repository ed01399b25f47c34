// The relight at 5120 x 2880, each result carrying its time as a multiple of one memcpy of a
// whole 5K BGRA frame measured in the same run (frame_per_memcpy):
// - one GPU frame on every core: the uniforms filled, a drawable of the offscreen sink, the
//   one-pass scene encoded, presented and waited for, at moments that stress different parts
//   (the sheet and sky, the rising disc, the opening with its rim, a night body with craters,
//   the sunset's shrinking opening); target at most 12;
// - building the layer tree: its keyframe samples and the wisp's bitmap; target at most 1;
// - one composed frame of the cover's X window (on a private Xvfb): the layers drawn, composed
//   over the underlay (the picture handed over) and sent to the window; target at most 6 for
//   what the cover holds with the GPU path on (a fade, a GPU frame, the wisp); the sunrise's
//   layer tree in the cover, the fallback, is reported beside them;
// - one frame of the layer tree drawn at the GPU frame's moments, reported only.
#include "bench/support/frame_copy.h"
#include "platform/clock/clock.h"
#include "platform/display/display.h"
#include "platform/gpu/gpu.h"
#include "platform/ui/animation.h"
#include "platform/ui/image.h"
#include "platform/ui/layer.h"
#include "platform/ui/render.h"
#include "platform/ui/surface.h"
#include "receiver/display/light/light_backdrop.h"
#include "receiver/display/light/relight_gpu_layer.h"
#include "receiver/display/light/relight_layers.h"
#include "receiver/display/light/relight_shader.h"
#ifdef MW_BENCH_XVFB
#include "receiver/display/light/light_cover_x11.h"
#include "tests/support/xvfb/xvfb_server.h"
#endif

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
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

// Sets the ratio counter: the iterations' real time over as many frame copies.
void per_memcpy(benchmark::State &state) {
    state.counters["frame_per_memcpy"] =
        benchmark::Counter(double(state.iterations()) * memcpy_seconds(),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["memcpy_ms"] = memcpy_seconds() * 1e3;
}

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
    per_memcpy(state);
    state.counters["gpu_ms"] = gpu_seconds / double(state.iterations()) * 1e3;
    state.counters["threads"] = o.threads;

    mw_gpu_pipeline_release(pipeline);
    mw_display_layer_destroy(layer);
    mw_display_destroy(display);
    mw_gpu_queue_release(queue);
    mw_gpu_device_destroy(device);
}

using mw::ui::Layer;
using mw::ui::LayerRef;
using mw::ui::Rect;

// The view's host as the program makes it: the host's bounds at the screen's pixels, a hole layer
// standing for the picture.
struct ViewHost {
    LayerRef host = Layer::make("host");
    LayerRef picture = Layer::make("picture");
    ViewHost() {
        host->setActionsEnabled(false);
        picture->setActionsEnabled(false);
        host->setFrame(Rect::make(0, 0, kWidth, kHeight));
        picture->setFrame(Rect::make(0, 0, kWidth, kHeight));
        picture->setHole(true);
        host->addSublayer(picture);
    }
};

// The scenes animate from media time 0: a clock that stands still there.
void hold_media_clock() {
    static mw_clock zero{[](void *) -> int64_t { return 0; }, nullptr};
    mw::ui::setMediaClock(&zero);
}

// Arguments: sunset, night, wisp stage.
void BM_RelightLayersBuild(benchmark::State &state) {
    hold_media_clock();
    const int sunset = int(state.range(0)), night = int(state.range(1));
    const double stage = double(state.range(2));
    size_t layers = 0;
    for (auto _ : state) {
        ViewHost v;
        std::vector<LayerRef> top =
            mw_relight_build_layers(v.host, v.picture, sunset, 0, night, stage, 0);
        layers = top.size();
        benchmark::DoNotOptimize(top.data());
    }
    if (layers != 2) state.SkipWithError("no layer tree");
    per_memcpy(state);
}

// One frame of the layer tree into a 5K surface at the GPU frame's moments (wisp at stage 7).
void BM_RelightLayersFrame(benchmark::State &state) {
    hold_media_clock();
    const Moment m = kMoments[state.range(0)];
    ViewHost v;
    if (mw_relight_build_layers(v.host, v.picture, m.sunset, 0, m.night, 7, 0).size() != 2) {
        state.SkipWithError("no layer tree");
        return;
    }
    mw::ui::Surface surface(int(kWidth), int(kHeight), 1);
    for (auto _ : state)
        mw::ui::renderLayerTree(*v.host, surface, m.t);
    per_memcpy(state);
}

#ifdef MW_BENCH_XVFB
// One server for the run at the whole frame's size, so the cover's window is the frame.
mwtest::XvfbServer &x_server() {
    static mwtest::XvfbServer server{int(kWidth), int(kHeight)};
    return server;
}

// What the cover holds during the frame.
enum CoverCase {
    kCoverFading, // the plain cover halfway through its fade-out: every pixel blended
    kCoverGpu,    // on its backdrop, a sunrise's GPU frame 1.2 s in and the wisp's overlay
    kCoverWisp,   // a clear cover with the wisp's overlay alone: mostly the underlay
    kCoverLayers, // on its backdrop, the sunrise's layer tree 1.2 s in (the fallback)
};

// The relight pass at scene time t drawn straight into a pixel image, as a GPU layer's last
// flipped drawable shows in its host; none when the pass cannot run.
std::shared_ptr<const mw::ui::Surface> gpu_frame(int sunset, int night, double t) {
    auto surface = std::make_shared<mw::ui::Surface>(int(kWidth), int(kHeight), 1);
    mw_gpu_device *device = mw_gpu_device_create(nullptr);
    mw_gpu_queue *queue = mw_gpu_queue_new(device, "relight");
    mw_gpu_pipeline *pipeline = mw_rl_gpu_pipeline(device, nullptr);
    cairo_surface_flush(surface->cairo());
    mw_gpu_texture *target = mw_gpu_texture_wrap(
        device, MW_GPU_BGRA8_UNORM, kWidth, kHeight, cairo_image_surface_get_data(surface->cairo()),
        size_t(cairo_image_surface_get_stride(surface->cairo())), nullptr, nullptr);
    bool drawn = false;
    if (pipeline && target) {
        mw_rl_gpu_u u;
        mw_rl_gpu_fill(sunset, night, &u, t, kWidth, kHeight);
        mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(queue);
        mw_rl_gpu_encode(device, cb, pipeline, target, u, false, nullptr, nullptr);
        mw_gpu_commit(cb);
        drawn = mw_gpu_wait_until_completed(cb, kWait) == 0;
        mw_gpu_command_buffer_release(cb);
    }
    cairo_surface_mark_dirty(surface->cairo());
    if (target) mw_gpu_texture_release(target);
    if (pipeline) mw_gpu_pipeline_release(pipeline);
    mw_gpu_queue_release(queue);
    mw_gpu_device_destroy(device);
    return drawn ? surface : nullptr;
}

void BM_LightCoverFrame(benchmark::State &state) {
    const auto which = CoverCase(state.range(0));
    mwtest::XvfbServer &x = x_server();
    if (!x.started()) {
        state.SkipWithError(("no X server: " + x.error()).c_str());
        return;
    }
    mw_vclock *vc = mw_vclock_create(5 * MW_NS_PER_SEC);
    mw_clock source = mw_vclock_source(vc);
    mw::ui::setMediaClock(&source);
    mw_main_queue *queue = mw_main_queue_create(&source);
    mw_light_cover_x11 *cover = mw_light_cover_x11_create();
    if (!cover) {
        state.SkipWithError("no covering window");
    } else {
        mw_light_backdrop b;
        mw_light_window_ops ops = mw_light_cover_x11_ops(cover);
        mw_light_backdrop_init(&b, &ops, queue);
        Layer *root = mw_light_backdrop_up(&b, nullptr);
        double at = mw_light_now(&b);
        if (root) {
            LayerRef host = root->shared_from_this();
            switch (which) {
            case kCoverFading:
                mw_light_backdrop_reset(&b, MW_LIGHT_PLAIN_COVER_DAY, 0);
                mw_light_fade_out(&b, 1.0);
                at += 0.5;
                break;
            case kCoverGpu:
                if (auto frame = gpu_frame(0, 0, 1.2)) {
                    mw_light_up(&b, 1, MW_LIGHT_PLAIN_COVER_DAY, 0);
                    LayerRef gpu = Layer::make("tb.arrival.gpu");
                    gpu->setActionsEnabled(false);
                    gpu->setFrame(host->bounds());
                    gpu->setZPosition(MW_RELIGHT_GPU_Z);
                    gpu->setContents(mw::ui::Image::fromSurface(frame));
                    host->addSublayer(gpu);
                    mw_relight_wisp_overlay(host, 0, 0, 7, at);
                }
                at += 1.2;
                break;
            case kCoverWisp:
                mw_light_up(&b, 0, 0, 0);
                mw_relight_wisp_overlay(host, 0, 0, 7, at);
                at += 2.5;
                break;
            case kCoverLayers:
                mw_light_up(&b, 1, MW_LIGHT_PLAIN_COVER_DAY, 0);
                mw_relight_build_layers(host, nullptr, 0, 0, 0, 7, at);
                at += 1.2;
                break;
            }
            // The picture's last frame handed over: a gradient, so no two rows are alike.
            std::vector<uint32_t> picture(size_t(kWidth) * kHeight);
            for (uint32_t y = 0; y < kHeight; ++y)
                for (uint32_t i = 0; i < kWidth; ++i)
                    picture[size_t(y) * kWidth + i] = 0xFF000000u | ((i * 255 / kWidth) << 16) |
                                                      ((y * 255 / kHeight) << 8) | 0x60;
            mw_light_cover_x11_hand_over(cover, picture.data(), int(kWidth), int(kHeight),
                                         int(kWidth), 0, 0);
        }
        if (!root || mw_light_cover_x11_draw(cover, &b, at) != 0) {
            state.SkipWithError("the cover draws no frame");
        } else {
            for (auto _ : state)
                mw_light_cover_x11_draw(cover, &b, at);
            per_memcpy(state);
        }
        mw_light_away(&b);
        mw_light_cover_x11_destroy(cover);
    }
    mw_main_queue_destroy(queue);
    mw::ui::setMediaClock(nullptr);
    mw_vclock_destroy(vc);
}
#endif

// On a shared machine the fastest of several repetitions says most about the frame itself.
double fastest(const std::vector<double> &v) {
    return *std::min_element(v.begin(), v.end());
}

} // namespace

BENCHMARK(BM_RelightFrame)
    ->DenseRange(0, 5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", fastest);

BENCHMARK(BM_RelightLayersBuild)
    ->Args({0, 0, 7})
    ->Args({1, 0, 7})
    ->Args({0, 1, 7})
    ->Args({0, 0, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", fastest);

BENCHMARK(BM_RelightLayersFrame)
    ->DenseRange(0, 5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", fastest);

#ifdef MW_BENCH_XVFB
BENCHMARK(BM_LightCoverFrame)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", fastest);
#endif
