#include "receiver/present/window_bridge.h"

#include "platform/display/picture_layer.h"
#include "platform/memory/shared_block.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The pictures lent to the window: each holds its drawable's surface out of the panel's pool
// until the window lets go. The presenter, whose device owns the surfaces' memory, goes only
// once none is left (or, after a bounded wait, with the ones left never given back).
struct Lender {
    std::mutex lock;
    std::condition_variable cv;
    int live = 0;
    bool gone = false;
};

struct Lent {
    mw_drawable *drawable = nullptr; // its scan-out hold
    std::shared_ptr<Lender> lender;
    Lent(mw_drawable *d, std::shared_ptr<Lender> l) : drawable(d), lender(std::move(l)) {
        std::lock_guard<std::mutex> hold(lender->lock);
        lender->live++;
    }
    Lent(const Lent &) = delete;
    Lent &operator=(const Lent &) = delete;
    ~Lent() {
        std::lock_guard<std::mutex> hold(lender->lock);
        if (!lender->gone) mw_drawable_release_scanout(drawable);
        lender->live--;
        lender->cv.notify_all();
    }
};

} // namespace

struct mw_tile_window {
    mw_picture_layer *layer = nullptr;
    mw_display *display = nullptr;
    mw_tile_presenter *presenter = nullptr;
    std::mutex lock;
    std::condition_variable cv;
    // The newest flipped drawable, held for scan-out: the window reads its pixels where they
    // lie, so a flip costs no read-back, and one superseded before the worker took it costs
    // nothing at all.
    mw_drawable *pending = nullptr;
    bool stop = false; // also: no more holds
    std::thread worker;
    std::shared_ptr<Lender> lender = std::make_shared<Lender>();
    // The worker's pictures of narrowed 10-bit frames: one the window has let go of is used
    // again, not allocated anew each frame.
    std::vector<std::shared_ptr<mw_picture_bgra>> pictures_pool;
    // The frame of the picture handed on last and its band generation (the worker's), which the
    // next picture's changes are told against.
    uint64_t last_frame = 0, last_generation = 0;
    std::atomic<uint64_t> pictures{0};
    std::atomic<uint64_t> copies{0}; // whole frames the bridge copied (10-bit frames narrowed)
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

// 10-bit words (rows `pitch` bytes apart) as tightly packed BGRA8 words.
void narrow_rows(const uint8_t *pixels, size_t pitch, uint32_t width, uint32_t height,
                 std::vector<uint8_t> &out) {
    out.resize(size_t(width) * height * 4);
    // The nearest 8-bit code of each 10-bit one: (v * 255 + 511) / 1023.
    auto code = [](uint32_t v) { return uint8_t((v * 255 + 511) / 1023); };
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t *row = pixels + size_t(y) * pitch;
        uint8_t *to = out.data() + size_t(y) * width * 4;
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t p = word(row, x);
            to[x * 4] = code(p & 1023);
            to[x * 4 + 1] = code((p >> 10) & 1023);
            to[x * 4 + 2] = code((p >> 20) & 1023);
            to[x * 4 + 3] = 255;
        }
    }
}

// On the panel's vblank thread: only a hold, the newest flip replacing one not yet taken.
void flipped(void *ctx, mw_drawable *drawable) {
    auto *w = static_cast<mw_tile_window *>(ctx);
    if (!mw_drawable_texture(drawable) || w->view_hidden.load()) return;
    mw_drawable *superseded = nullptr;
    {
        std::lock_guard<std::mutex> lock(w->lock);
        if (w->stop) return;
        superseded = w->pending;
        w->pending = mw_drawable_hold_scanout(drawable);
    }
    w->cv.notify_one();
    mw_drawable_release_scanout(superseded);
}

// Any thread: a flip waits for the worker, or its picture for the window's next take. Hidden,
// nothing is handed on and nothing waits.
bool window_busy(void *ctx) {
    auto *w = static_cast<mw_tile_window *>(ctx);
    if (w->view_hidden.load()) return false;
    {
        std::lock_guard<std::mutex> lock(w->lock);
        if (w->pending) return true;
    }
    return mw_picture_layer_untaken(w->layer);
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

// Which frame the lent drawable shows and what changed since the picture handed on before it,
// so the window can put only that: unknown (frame 0) where the presenter cannot tell, and the
// whole picture where its band history cannot.
void name_frame(mw_tile_window *w, mw_tile_presenter *presenter, const mw_drawable *held,
                mw_picture_bgra &picture) {
    mw_output_pass *pass = presenter ? presenter->output.get() : nullptr;
    uint64_t generation = 0;
    const uint64_t frame = mw_output_pass_drawable_frame(pass, held, &generation);
    const bool follows = frame && w->last_frame && generation == w->last_generation;
    picture.frame = frame;
    picture.after = follows ? w->last_frame : 0;
    picture.changed.clear();
    w->last_frame = frame;
    w->last_generation = generation;
    if (!follows) return;
    // A handful of rectangles, or the one around them: each costs the window a request.
    constexpr size_t kMostRects = 16;
    mw_dirty_rect rects[MW_DIRTY_MAX_BANDS];
    const int n = mw_output_pass_changed_rects(pass, generation, picture.after, frame, rects,
                                               MW_DIRTY_MAX_BANDS);
    const mw_pixel_rect whole{0, 0, picture.width, picture.height};
    if (n < 0) {
        picture.changed.push_back(whole);
    } else {
        for (int i = 0; i < n; ++i)
            picture.changed.push_back({rects[i].x, rects[i].y, rects[i].w, rects[i].h});
        mw_pixel_rects_cap(picture.changed, kMostRects);
    }
    // The history speaks of the frame's own size; a drawable of another size is taken whole.
    for (mw_pixel_rect &r : picture.changed)
        if (r.x >= picture.width || r.y >= picture.height || r.w > picture.width - r.x ||
            r.h > picture.height - r.y) {
            picture.changed.assign(1, whole);
            break;
        }
}

// One held drawable to the layer: an 8-bit frame lent as it lies (it is already the window's
// pixel order), a 10-bit one narrowed into a picture of the worker's. The hold goes with the
// lent picture, or at once.
bool hand_on(mw_tile_window *w, mw_drawable *held, mw_tile_presenter *presenter) {
    const mw_gpu_texture *t = mw_drawable_texture(held);
    const uint32_t width = mw_gpu_texture_width(t), height = mw_gpu_texture_height(t);
    size_t pitch = 0;
    const uint8_t *texels = mw_gpu_texture_texels(t, &pitch);
    if (w->view_hidden.load() || !texels || !width || !height || width > 16384 || height > 16384 ||
        pitch < size_t(width) * 4) {
        mw_drawable_release_scanout(held);
        return false;
    }
    std::shared_ptr<mw_picture_bgra> picture;
    if (mw_gpu_texture_format(t) == MW_GPU_BGR10A2_UNORM) {
        picture = free_picture(w);
        narrow_rows(texels, pitch, width, height, picture->pixels);
        mw_drawable_release_scanout(held);
        w->copies.fetch_add(1);
        picture->frame = picture->after = 0;
        picture->changed.clear();
        w->last_frame = 0;
    } else {
        picture = std::make_shared<mw_picture_bgra>();
        picture->lent = texels;
        picture->lent_pitch = pitch;
        // A drawable in shared memory can go to the X server where it lies.
        picture->shm = mw_gpu_texture_shared_block(t);
        if (picture->shm) picture->shm_offset = size_t(texels - picture->shm->data);
        picture->keep = std::make_shared<Lent>(held, w->lender);
    }
    picture->width = width;
    picture->height = height;
    if (picture->lent) name_frame(w, presenter, held, *picture);
    mw_picture_layer_set_bgra(w->layer, std::move(picture));
    return true;
}

void work(mw_tile_window *w) {
    for (;;) {
        mw_drawable *held = nullptr;
        mw_tile_presenter *presenter = nullptr;
        {
            std::unique_lock<std::mutex> lock(w->lock);
            w->cv.wait(lock, [w] { return w->stop || w->pending; });
            if (w->stop) return;
            std::swap(held, w->pending);
            presenter = w->presenter;
        }
        if (!hand_on(w, held, presenter)) continue;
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
    narrow_rows(pixels, size_t(width) * 4, width, height, out);
}

mw_tile_window *mw_tile_window_create(mw_picture_layer *layer, const mw_tile_presenter_config *base,
                                      double refresh_hz) {
    if (!layer) return nullptr;
    auto *w = new mw_tile_window;
    w->layer = layer;
    mw_display_options o;
    if (refresh_hz > 1 && refresh_hz < 1000) o.period_ns = int64_t(1e9 / refresh_hz);
    o.shareable_drawables = true; // lent to the window, which may put them to X where they lie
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
    c.window_busy = window_busy;
    mw_tile_presenter *presenter = mw_tile_presenter_create(&c);
    {
        // The worker reads it under the lock: the presenter may flip before this line.
        std::lock_guard<std::mutex> lock(w->lock);
        w->presenter = presenter;
    }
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
    mw_drawable *pending = nullptr;
    {
        std::lock_guard<std::mutex> lock(w->lock);
        w->stop = true;
        std::swap(pending, w->pending);
    }
    w->cv.notify_one();
    if (w->worker.joinable()) w->worker.join();
    mw_drawable_release_scanout(pending);
    // The window keeps the last picture as a copy of its own; a draw still reading a lent one
    // lets go within moments.
    if (w->presenter) {
        mw_picture_layer_own_lent(w->layer);
        std::unique_lock<std::mutex> hold(w->lender->lock);
        if (!w->lender->cv.wait_for(hold, std::chrono::seconds(2),
                                    [w] { return w->lender->live == 0; }))
            w->lender->gone = true;
    }
    mw_tile_presenter_destroy(w->presenter);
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

uint64_t mw_tile_window_copies(const mw_tile_window *w) {
    return w ? w->copies.load() : 0;
}
