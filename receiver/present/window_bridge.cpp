#include "receiver/present/window_bridge.h"

#include "platform/display/picture_layer.h"
#include "platform/video/video_frame.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

struct mw_tile_window {
    mw_picture_layer *layer = nullptr;
    mw_display *display = nullptr;
    mw_tile_presenter *presenter = nullptr;
    std::mutex lock;
    std::condition_variable cv;
    std::vector<uint8_t> pending; // the newest flipped pixels, not yet converted
    uint32_t width = 0, height = 0;
    bool deep = false;
    bool has_pending = false;
    bool stop = false;
    std::thread worker;
    std::atomic<uint64_t> pictures{0};
    // The presenter's view is the window's picture layer: hidden, the layer shows nothing
    // and flipped frames are not handed on. The window itself is the host's.
    std::atomic<bool> view_hidden{false};
    const mw_tile_window_ops *host = nullptr;
    mw_tile_window_ops view{};
};

namespace {

struct Matrix {
    float kr, kb;
    bool full_range;
};

Matrix matrix_for(uint32_t width, uint32_t height) {
    switch (SDL_GetYUVConversionModeForResolution(int(width), int(height))) {
    case SDL_YUV_CONVERSION_JPEG:
        return {0.299f, 0.114f, true};
    case SDL_YUV_CONVERSION_BT709:
        return {0.2126f, 0.0722f, false};
    default:
        return {0.299f, 0.114f, false};
    }
}

void rgb_of(const uint8_t *px, bool deep, float rgb[3]) {
    uint32_t v;
    std::memcpy(&v, px, 4);
    if (deep) {
        rgb[0] = float((v >> 20) & 1023) / 1023.0f;
        rgb[1] = float((v >> 10) & 1023) / 1023.0f;
        rgb[2] = float(v & 1023) / 1023.0f;
    } else {
        rgb[0] = float((v >> 16) & 255) / 255.0f;
        rgb[1] = float((v >> 8) & 255) / 255.0f;
        rgb[2] = float(v & 255) / 255.0f;
    }
}

uint8_t code(float v) {
    return uint8_t(std::clamp(v + 0.5f, 0.0f, 255.0f));
}

void flipped(void *ctx, mw_drawable *drawable) {
    auto *w = static_cast<mw_tile_window *>(ctx);
    mw_gpu_texture *t = mw_drawable_texture(drawable);
    if (!t) return;
    const uint32_t width = mw_gpu_texture_width(t), height = mw_gpu_texture_height(t);
    std::lock_guard<std::mutex> lock(w->lock);
    w->pending.resize(size_t(width) * height * 4);
    if (mw_gpu_texture_read(t, 0, 0, width, height, w->pending.data(), size_t(width) * 4) != 0)
        return;
    w->width = width;
    w->height = height;
    w->deep = mw_gpu_texture_format(t) == MW_GPU_BGR10A2_UNORM;
    w->has_pending = true;
    w->cv.notify_one();
}

void work(mw_tile_window *w) {
    std::vector<uint8_t> pixels;
    for (;;) {
        uint32_t width, height;
        bool deep;
        {
            std::unique_lock<std::mutex> lock(w->lock);
            w->cv.wait(lock, [w] { return w->stop || w->has_pending; });
            if (w->stop) return;
            pixels.swap(w->pending);
            width = w->width;
            height = w->height;
            deep = w->deep;
            w->has_pending = false;
        }
        if (w->view_hidden.load()) continue;
        mw_vframe *frame = mw_vframe_new(width, height);
        if (!frame) continue;
        size_t y_pitch = 0, uv_pitch = 0;
        uint8_t *y = mw_vframe_plane(frame, 0, &y_pitch);
        uint8_t *uv = mw_vframe_plane(frame, 1, &uv_pitch);
        mw_tile_window_to_nv12(pixels.data(), width, height, deep, y, y_pitch, uv, uv_pitch);
        mw_picture_layer_set_picture(w->layer, frame); // takes the reference
        // The layer is the window's one picture layer, which the video presenter hides when
        // its video stops: a tile picture shows it again.
        mw_picture_layer_set_hidden(w->layer, false);
        w->pictures.fetch_add(1);
    }
}

mw_tile_window &bridge(void *ctx) {
    return *static_cast<mw_tile_window *>(ctx);
}

const mw_tile_window_ops &host(void *ctx) {
    const mw_tile_window *w = &bridge(ctx);
    return w->host ? *w->host : *mw_tile_window_ops_none();
}

mw_tile_window_ops view_ops(mw_tile_window *w) {
    mw_tile_window_ops o{};
    o.ctx = w;
    o.view_set_hidden = [](void *c, int hidden) {
        bridge(c).view_hidden.store(hidden != 0);
        mw_picture_layer_set_hidden(bridge(c).layer, hidden != 0);
    };
    o.view_layer = [](void *) -> void * { return nullptr; }; // no scene over the picture
    o.window = [](void *c) { return host(c).window(host(c).ctx); };
    o.full_screen = [](void *c) { return host(c).full_screen(host(c).ctx); };
    o.toggle_full_screen = [](void *c) { host(c).toggle_full_screen(host(c).ctx); };
    o.backing_scale = [](void *c) { return host(c).backing_scale(host(c).ctx); };
    o.frame_size = [](void *c, double *width, double *height) {
        host(c).frame_size(host(c).ctx, width, height);
    };
    o.show_system_cursor = [](void *c) { host(c).show_system_cursor(host(c).ctx); };
    return o;
}

} // namespace

void mw_tile_window_to_nv12(const uint8_t *pixels, uint32_t width, uint32_t height, bool deep,
                            uint8_t *y, size_t y_pitch, uint8_t *uv, size_t uv_pitch) {
    const Matrix m = matrix_for(width, height);
    const float kg = 1 - m.kr - m.kb;
    const float ys = m.full_range ? 255.0f : 219.0f, yo = m.full_range ? 0.0f : 16.0f;
    const float cs = m.full_range ? 255.0f : 224.0f;
    const size_t row = size_t(width) * 4;
    for (uint32_t by = 0; by < height; by += 2)
        for (uint32_t bx = 0; bx < width; bx += 2) {
            float cb = 0, cr = 0;
            int n = 0;
            for (uint32_t dy = 0; dy < 2 && by + dy < height; ++dy)
                for (uint32_t dx = 0; dx < 2 && bx + dx < width; ++dx) {
                    float c[3];
                    rgb_of(pixels + size_t(by + dy) * row + size_t(bx + dx) * 4, deep, c);
                    const float luma = m.kr * c[0] + kg * c[1] + m.kb * c[2];
                    y[size_t(by + dy) * y_pitch + bx + dx] = code(yo + ys * luma);
                    cb += (c[2] - luma) / (2 * (1 - m.kb));
                    cr += (c[0] - luma) / (2 * (1 - m.kr));
                    ++n;
                }
            uint8_t *out = uv + size_t(by / 2) * uv_pitch + size_t(bx / 2) * 2;
            out[0] = code(128 + cs * cb / float(n));
            out[1] = code(128 + cs * cr / float(n));
        }
}

mw_tile_window *mw_tile_window_create(mw_picture_layer *layer, const mw_tile_presenter_config *base,
                                      double refresh_hz) {
    if (!layer) return nullptr;
    auto *w = new mw_tile_window;
    w->layer = layer;
    mw_display_options o;
    if (refresh_hz > 1 && refresh_hz < 1000) o.period_ns = int64_t(1e9 / refresh_hz);
    w->display = mw_display_create_offscreen(&o);
    if (!w->display) {
        delete w;
        return nullptr;
    }
    w->worker = std::thread(work, w);
    mw_tile_presenter_config c = base ? *base : mw_tile_presenter_config{};
    c.display = w->display;
    c.flipped = flipped;
    c.flipped_ctx = w;
    w->presenter = mw_tile_presenter_create(&c);
    if (!w->presenter) {
        mw_tile_window_destroy(w);
        return nullptr;
    }
    // Nothing shows until the session's first picture (the window update).
    w->view = view_ops(w);
    w->presenter->way.window = &w->view;
    w->view_hidden.store(true);
    return w;
}

void mw_tile_window_destroy(mw_tile_window *w) {
    if (!w) return;
    mw_tile_presenter_destroy(w->presenter);
    {
        std::lock_guard<std::mutex> lock(w->lock);
        w->stop = true;
    }
    w->cv.notify_one();
    if (w->worker.joinable()) w->worker.join();
    mw_display_destroy(w->display);
    delete w;
}

void mw_tile_window_set_host(mw_tile_window *w, const mw_tile_window_ops *host) {
    if (w) w->host = host;
}

mw_tile_presenter *mw_tile_window_presenter(mw_tile_window *w) {
    return w ? w->presenter : nullptr;
}

uint64_t mw_tile_window_pictures(const mw_tile_window *w) {
    return w ? w->pictures.load() : 0;
}
