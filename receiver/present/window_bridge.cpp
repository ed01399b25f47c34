#include "receiver/present/window_bridge.h"

#include "platform/display/picture_layer.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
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
    // The worker's pictures: one the window has let go of is used again (its memory swapped
    // with the next flipped frame's), not allocated anew each frame (8 MB at 1080p).
    std::vector<std::shared_ptr<mw_picture_bgra>> pictures_pool;
    std::atomic<uint64_t> pictures{0};
    // The presenter's view is the window's picture layer: hidden, the layer shows nothing
    // and flipped frames are not handed on. The window itself is the host's.
    std::atomic<bool> view_hidden{false};
    const mw_tile_window_ops *host = nullptr;
    mw_tile_window_ops view{};
    void *view_host = nullptr; // the scenes' host over the picture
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

// Fixed point (16 fraction bits) for the conversion: every flipped frame goes through it, at
// up to 5K and 60 a second, so it has to cost a few nanoseconds a pixel, not a float divide.
// The rows are plain loops over words so the compiler can do several pixels at once.
constexpr int kShift = 16;

struct Weights {
    int32_t r, g, b;
};

struct Coefficients {
    Weights y;
    int32_t y_offset; // (yo + 0.5) in fixed point: the half rounds to the nearest code
    // Chroma weights of the sum of a 2×2 block (the average folded in).
    Weights cb, cr;
    int32_t c_offset; // 128.5 in fixed point
};

int32_t fixed(double v) {
    return int32_t(std::lround(std::ldexp(v, kShift)));
}

Coefficients coefficients(const Matrix &m, bool deep) {
    const double kr = m.kr, kb = m.kb, kg = 1 - kr - kb;
    const double ys = m.full_range ? 255 : 219, yo = m.full_range ? 0 : 16;
    const double cs = m.full_range ? 255 : 224;
    const double top = deep ? 1023 : 255; // a channel's largest code
    Coefficients k{};
    k.y = {fixed(ys * kr / top), fixed(ys * kg / top), fixed(ys * kb / top)};
    k.y_offset = fixed(yo + 0.5);
    const double s = cs / (top * 4);
    // Cb = (B - Y) / (2 (1 - kb)), Cr = (R - Y) / (2 (1 - kr)), Y the unscaled luma.
    k.cb = {fixed(-s * kr / (2 * (1 - kb))), fixed(-s * kg / (2 * (1 - kb))), fixed(s / 2)};
    k.cr = {fixed(s / 2), fixed(-s * kg / (2 * (1 - kr))), fixed(-s * kb / (2 * (1 - kr)))};
    k.c_offset = fixed(128.5);
    return k;
}

template <bool Deep> int32_t red(uint32_t v) {
    return Deep ? int32_t((v >> 20) & 1023) : int32_t((v >> 16) & 255);
}
template <bool Deep> int32_t green(uint32_t v) {
    return Deep ? int32_t((v >> 10) & 1023) : int32_t((v >> 8) & 255);
}
template <bool Deep> int32_t blue(uint32_t v) {
    return Deep ? int32_t(v & 1023) : int32_t(v & 255);
}

uint32_t word(const uint8_t *row, uint32_t x) {
    uint32_t v;
    std::memcpy(&v, row + size_t(x) * 4, 4);
    return v;
}

uint8_t clamp_code(int32_t v) {
    return uint8_t(std::clamp(v >> kShift, 0, 255));
}

// Weights are copied to locals first: the output is bytes, which may alias anything, so
// members read through a reference would be reloaded every pixel.
template <bool Deep>
void luma_row(const Coefficients &k, const uint8_t *in, uint32_t width, uint8_t *out) {
    const int32_t wr = k.y.r, wg = k.y.g, wb = k.y.b, offset = k.y_offset;
    for (uint32_t x = 0; x < width; ++x) {
        const uint32_t v = word(in, x);
        out[x] = clamp_code(wr * red<Deep>(v) + wg * green<Deep>(v) + wb * blue<Deep>(v) + offset);
    }
}

// One row of interleaved chroma from two rows of pixels (one when the picture's last row is
// odd): each pair is the average of its block.
template <bool Deep>
void chroma_row(const Coefficients &k, const uint8_t *top, const uint8_t *bottom, bool pair,
                uint32_t width, uint8_t *out) {
    const uint32_t whole = width / 2;
    // Both rows of the block: a lone last row counts twice and the weights halve the sum.
    const uint8_t *under = pair ? bottom : top;
    const Weights cb = k.cb, cr = k.cr;
    const int32_t offset = k.c_offset;
    for (uint32_t i = 0; i < whole; ++i) {
        const uint32_t a = word(top, 2 * i), b = word(top, 2 * i + 1);
        const uint32_t c = word(under, 2 * i), d = word(under, 2 * i + 1);
        const int32_t r = red<Deep>(a) + red<Deep>(b) + red<Deep>(c) + red<Deep>(d);
        const int32_t g = green<Deep>(a) + green<Deep>(b) + green<Deep>(c) + green<Deep>(d);
        const int32_t bl = blue<Deep>(a) + blue<Deep>(b) + blue<Deep>(c) + blue<Deep>(d);
        out[2 * i] = clamp_code(cb.r * r + cb.g * g + cb.b * bl + offset);
        out[2 * i + 1] = clamp_code(cr.r * r + cr.g * g + cr.b * bl + offset);
    }
    if (width % 2) {
        // The last odd column: its own one or two pixels, counted twice over.
        const uint32_t a = word(top, width - 1), c = word(under, width - 1);
        const int32_t r = 2 * (red<Deep>(a) + red<Deep>(c));
        const int32_t g = 2 * (green<Deep>(a) + green<Deep>(c));
        const int32_t bl = 2 * (blue<Deep>(a) + blue<Deep>(c));
        out[2 * whole] = clamp_code(cb.r * r + cb.g * g + cb.b * bl + offset);
        out[2 * whole + 1] = clamp_code(cr.r * r + cr.g * g + cr.b * bl + offset);
    }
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

// A picture of the worker's that nobody else holds (the window has let go of it), else a new
// one; three are enough for the one being shown, the one handed on and the one being written.
std::shared_ptr<mw_picture_bgra> free_picture(mw_tile_window *w) {
    for (auto &p : w->pictures_pool)
        if (p.use_count() == 1) return p;
    auto p = std::make_shared<mw_picture_bgra>();
    if (w->pictures_pool.size() < 3) w->pictures_pool.push_back(p);
    return p;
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
        if (!width || !height || width > 16384 || height > 16384) continue;
        std::shared_ptr<mw_picture_bgra> picture = free_picture(w);
        picture->width = width;
        picture->height = height;
        if (deep)
            mw_tile_window_to_bgra8(pixels.data(), width, height, picture->pixels);
        else
            picture->pixels.swap(pixels); // the frame is already the window's pixel order
        mw_picture_layer_set_bgra(w->layer, std::move(picture));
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
    o.view_layer = [](void *c) { return bridge(c).view_host; };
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
    const Coefficients k = coefficients(matrix_for(width, height), deep);
    const size_t row = size_t(width) * 4;
    for (uint32_t by = 0; by < height; by += 2) {
        const uint8_t *top = pixels + size_t(by) * row;
        const bool pair = by + 1 < height;
        const uint8_t *bottom = pair ? top + row : top;
        if (deep) {
            luma_row<true>(k, top, width, y + size_t(by) * y_pitch);
            if (pair) luma_row<true>(k, bottom, width, y + size_t(by + 1) * y_pitch);
            chroma_row<true>(k, top, bottom, pair, width, uv + size_t(by / 2) * uv_pitch);
        } else {
            luma_row<false>(k, top, width, y + size_t(by) * y_pitch);
            if (pair) luma_row<false>(k, bottom, width, y + size_t(by + 1) * y_pitch);
            chroma_row<false>(k, top, bottom, pair, width, uv + size_t(by / 2) * uv_pitch);
        }
    }
}

void mw_tile_window_to_bgra8(const uint8_t *pixels, uint32_t width, uint32_t height,
                             std::vector<uint8_t> &out) {
    const size_t n = size_t(width) * height;
    out.resize(n * 4);
    // The nearest 8-bit code of each 10-bit one: (v * 255 + 511) / 1023.
    auto code = [](uint32_t v) { return uint8_t((v * 255 + 511) / 1023); };
    for (size_t i = 0; i < n; ++i) {
        const uint32_t p = word(pixels + i * 4, 0);
        out[i * 4] = code(p & 1023);
        out[i * 4 + 1] = code((p >> 10) & 1023);
        out[i * 4 + 2] = code((p >> 20) & 1023);
        out[i * 4 + 3] = 255;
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

void mw_tile_window_set_view_host(mw_tile_window *w, void *host) {
    if (w) w->view_host = host;
}

mw_tile_presenter *mw_tile_window_presenter(mw_tile_window *w) {
    return w ? w->presenter : nullptr;
}

uint64_t mw_tile_window_pictures(const mw_tile_window *w) {
    return w ? w->pictures.load() : 0;
}
