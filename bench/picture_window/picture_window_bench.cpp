// The picture window's frame (mw_disp_upload_nv12: the NV12 upload, the picture drawn over
// the whole output with the Mac's cursor, the present) against bare SDL doing the least the
// same frame needs (SDL_UpdateNVTexture, clear, copy, present) on a window of the same size
// and render driver. Both run in the same loop, one frame each in turn, so the machine's load
// falls on both alike; "ratio" is window / bare and should stay at most 1.1.
//
// Under a private Xvfb at the picture's size, so the window's full screen is the picture.
// Driver 0 is SDL's OpenGL renderer (Mesa's software GL here), 1 SDL's software renderer.
#include "platform/video/video_frame.h"
#include "receiver/display/disp.h"
#include "receiver/display/picture_window.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

mw_vframe *test_picture(uint32_t w, uint32_t h) {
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

// Bare SDL on a window of its own: the same driver by name, the same output size.
struct Bare {
    SDL_Window *window = nullptr;
    SDL_Renderer *renderer = nullptr;
    SDL_Texture *texture = nullptr;

    bool open(const char *driver, int out_w, int out_h, int pic_w, int pic_h) {
        window = SDL_CreateWindow("bare", 0, 0, out_w, out_h, SDL_WINDOW_SHOWN);
        if (!window) return false;
        int index = -1;
        for (int i = 0; i < SDL_GetNumRenderDrivers(); ++i) {
            SDL_RendererInfo info;
            if (SDL_GetRenderDriverInfo(i, &info) == 0 && std::strcmp(info.name, driver) == 0)
                index = i;
        }
        if (index < 0) return false;
        renderer = SDL_CreateRenderer(window, index, SDL_RENDERER_ACCELERATED);
        if (!renderer) return false;
        texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_NV12, SDL_TEXTUREACCESS_STREAMING,
                                    pic_w, pic_h);
        return texture != nullptr;
    }
    void frame(const uint8_t *y, int y_pitch, const uint8_t *uv, int uv_pitch) {
        SDL_UpdateNVTexture(texture, nullptr, y, y_pitch, uv, uv_pitch);
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);
    }
    ~Bare() {
        if (texture) SDL_DestroyTexture(texture);
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
    }
};

// One X server for the whole run: the window's screen layer keeps its own X connection for
// the life of the process, which a server ended between runs would break.
mwtest::XvfbServer &x_server(int w, int h) {
    static mwtest::XvfbServer server{w, h};
    return server;
}

void pump() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
    }
}

void BM_WindowAgainstBareSdl(benchmark::State &state) {
    const auto w = int(state.range(0)), h = int(state.range(1));
    const char *driver = state.range(2) == 0 ? "opengl" : "software";
    mwtest::XvfbServer &x = x_server(w, h);
    if (!x.started()) {
        state.SkipWithError(("no X server: " + x.error()).c_str());
        return;
    }
    unsetenv("WAYLAND_DISPLAY");
    setenv("MW_RECEIVER_RENDER_DRIVER", driver, 1);
    mw_disp *d = mw_disp_create(1);
    unsetenv("MW_RECEIVER_RENDER_DRIVER");
    std::unique_ptr<mw_vframe, void (*)(mw_vframe *)> picture(test_picture(uint32_t(w), uint32_t(h)),
                                                              mw_vframe_release);
    if (!d || !picture) {
        if (d) mw_disp_destroy(d);
        state.SkipWithError("the picture window cannot be made");
        return;
    }
    mw_disp_show(d, 0);
    size_t y_pitch = 0, uv_pitch = 0;
    const uint8_t *y = mw_vframe_plane(picture.get(), 0, &y_pitch);
    const uint8_t *uv = mw_vframe_plane(picture.get(), 1, &uv_pitch);
    // The first frame makes the texture and takes the window full screen.
    mw_disp_upload_nv12(d, y, int(y_pitch), uv, int(uv_pitch), w, h);
    pump();
    mw_disp_set_cursor(d, w / 2, h / 2, w, h, 1, 0, 0);
    int out_w = 0, out_h = 0;
    SDL_GetRendererOutputSize(d->renderer, &out_w, &out_h);
    double window_s = 0, bare_s = 0;
    int64_t frames = 0;
    {
        Bare bare;
        if (!bare.open(driver, out_w, out_h, w, h)) {
            state.SkipWithError((std::string("bare SDL: ") + SDL_GetError()).c_str());
        } else {
            bare.frame(y, int(y_pitch), uv, int(uv_pitch));
            for (auto _ : state) {
                Clock::time_point t0 = Clock::now();
                mw_disp_upload_nv12(d, y, int(y_pitch), uv, int(uv_pitch), w, h);
                window_s += seconds_since(t0);
                t0 = Clock::now();
                bare.frame(y, int(y_pitch), uv, int(uv_pitch));
                bare_s += seconds_since(t0);
                pump();
                ++frames;
            }
        }
    }
    if (frames > 0) {
        state.counters["window_ms"] = window_s * 1e3 / double(frames);
        state.counters["bare_ms"] = bare_s * 1e3 / double(frames);
        state.counters["ratio"] = bare_s > 0 ? window_s / bare_s : 0;
        state.counters["output_w"] = out_w;
    }
    mw_disp_destroy(d);
}
BENCHMARK(BM_WindowAgainstBareSdl)
    ->ArgNames({"w", "h", "driver"})
    ->ArgsProduct({{1920}, {1080}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

} // namespace
