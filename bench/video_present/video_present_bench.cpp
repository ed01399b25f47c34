// The video picture's way to the screen under a private X server, at 1920x1080 and 3840x2160:
//
// - BM_VtpShow: mw_vtp_show on a decoder thread's side (references only), whose time must not
//   grow with the picture's size;
// - BM_PictureUpload: the main thread's upload of one NV12 picture into the renderer's
//   streaming texture (SDL_UpdateNVTexture), reported as upload_us beside memcpy_us (a memcpy
//   of the same NV12 bytes in the same run) and their ratio; upload_render_present_us is the
//   whole frame. Driver 0 is SDL's OpenGL renderer, 1 the software renderer.
#include "platform/display/picture_layer.h"
#include "platform/video/video_frame.h"
#include "receiver/display/picture_window.h"
#include "receiver/intake/video_presenter.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// One X server for the whole run unless one is given.
const char *x_display() {
    static mwtest::XvfbServer server;
    static bool started = false;
    if (!started) {
        started = true;
        const char *given = getenv("DISPLAY");
        if (given && given[0]) return given;
        server.start(3840, 2160); // DISPLAY then names it
    }
    const char *d = getenv("DISPLAY");
    return d && d[0] ? d : nullptr;
}

void no_wake(void *) {}

mw_vframe *grey_picture(uint32_t w, uint32_t h) {
    mw_vframe *p = mw_vframe_new(w, h);
    for (int plane = 0; p && plane < 2; ++plane) {
        size_t pitch = 0;
        uint8_t *bytes = mw_vframe_plane(p, plane, &pitch);
        const uint32_t rows = plane ? (h + 1) / 2 : h;
        for (uint32_t r = 0; r < rows; ++r)
            memset(bytes + r * pitch, plane ? 128 : int(16 + r % 200), pitch);
    }
    return p;
}

void BM_VtpShow(benchmark::State &state) {
    const auto w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
    mw_picture_layer *layer = mw_picture_layer_create(no_wake, nullptr);
    mw_vtp *vtp = mw_vtp_create(layer, 1.0);
    mw_vframe *picture = grey_picture(w, h);
    if (!vtp || !picture) state.SkipWithError("no presenter or picture");
    for (auto _ : state)
        mw_vtp_show(vtp, mw_vframe_retain(picture));
    mw_vframe_release(picture);
    mw_vtp_free(vtp);
    mw_picture_layer_destroy(layer);
}
BENCHMARK(BM_VtpShow)->ArgNames({"w", "h"})->Args({1920, 1080})->Args({3840, 2160});

void BM_PictureUpload(benchmark::State &state) {
    const auto w = int(state.range(0)), h = int(state.range(1));
    const char *driver = state.range(2) == 0 ? "opengl" : "software";
    if (!x_display()) {
        state.SkipWithError("no X server (Xvfb) to draw on");
        return;
    }
    setenv("MW_RECEIVER_RENDER_DRIVER", driver, 1);
    mw_disp *d = mw_disp_create(0);
    unsetenv("MW_RECEIVER_RENDER_DRIVER");
    mw_vframe *picture = grey_picture(uint32_t(w), uint32_t(h));
    if (!d || !picture) {
        if (d) mw_disp_destroy(d);
        mw_vframe_release(picture);
        state.SkipWithError("the picture window cannot be made");
        return;
    }
    mw_disp_show(d, 0);
    size_t y_pitch = 0, uv_pitch = 0;
    const uint8_t *y = mw_vframe_plane(picture, 0, &y_pitch);
    const uint8_t *uv = mw_vframe_plane(picture, 1, &uv_pitch);
    const size_t bytes = y_pitch * size_t(h) + uv_pitch * size_t((h + 1) / 2);
    std::vector<uint8_t> copy(bytes);
    mw_disp_upload_nv12(d, y, int(y_pitch), uv, int(uv_pitch), w, h); // texture made, warm
    mw_disp_upload_stats before{};
    mw_disp_take_upload_stats(d, &before);
    double memcpy_s = 0, frame_s = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        memcpy(copy.data(), y, y_pitch * size_t(h));
        memcpy(copy.data() + y_pitch * size_t(h), uv, uv_pitch * size_t((h + 1) / 2));
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        auto t1 = std::chrono::steady_clock::now();
        mw_disp_upload_nv12(d, y, int(y_pitch), uv, int(uv_pitch), w, h);
        auto t2 = std::chrono::steady_clock::now();
        memcpy_s += std::chrono::duration<double>(t1 - t0).count();
        frame_s += std::chrono::duration<double>(t2 - t1).count();
        ++frames;
    }
    mw_disp_upload_stats after{};
    mw_disp_take_upload_stats(d, &after);
    const int64_t uploads = after.uploads;
    const double upload_us = uploads > 0 ? double(after.upload_total_us) / double(uploads) : 0;
    const double memcpy_us = frames ? memcpy_s * 1e6 / double(frames) : 0;
    state.counters["upload_us"] = upload_us;
    state.counters["memcpy_us"] = memcpy_us;
    state.counters["ratio"] = memcpy_us > 0 ? upload_us / memcpy_us : 0;
    state.counters["upload_render_present_us"] = frames ? frame_s * 1e6 / double(frames) : 0;
    mw_vframe_release(picture);
    mw_disp_destroy(d);
}
BENCHMARK(BM_PictureUpload)
    ->ArgNames({"w", "h", "driver"})
    ->ArgsProduct({{1920}, {1080}, {0, 1}})
    ->Args({3840, 2160, 0})
    ->Args({3840, 2160, 1})
    ->Unit(benchmark::kMicrosecond);

} // namespace
