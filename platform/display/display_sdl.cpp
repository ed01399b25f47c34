/*
 * Shows the newest flipped drawable in a window through a one-slot mailbox between two threads.
 * The vblank thread settles drawables, and the settled hook puts each flipped one into the pending
 * slot, taking a scan-out hold and releasing whatever was still waiting there. The presentation
 * thread empties the slot, copies the pixels out, releases the hold, then converts, uploads and
 * presents. Creation waits for the renderer's result before it installs the hooks, and starts the
 * vblank thread last. Stopping goes the other way round: vblanks first, then the presentation
 * thread, then the frame left in the slot.
 */
#include "platform/display/display_sdl.h"

#include "platform/display/display_core.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kWindowKind = 1;
constexpr int64_t kWakeNs = 100 * MW_NS_PER_MS; // the presentation thread looks at stop this often

std::atomic<bool> g_refresh_logged{false};

void put_error(char *error, size_t size, const char *text) {
    if (error && size) std::snprintf(error, size, "%s", text ? text : "");
}

// Shared by the presentation thread, both backend hooks and the display's backend_state, so it
// lives until the last of them lets go. mu guards pending, stop, ready and error; shown and centre
// are atomic so that callers can read them without it.
struct Window {
    SDL_Window *window = nullptr;
    mw_display *display = nullptr;
    std::mutex mu;
    std::condition_variable cv;
    mw_drawable *pending = nullptr; // the newest flipped drawable, held for scan-out
    bool stop = false;
    std::thread thread;
    std::atomic<uint64_t> shown{0};
    std::atomic<uint32_t> centre{0};
    // Creation result of the renderer, reported back to mw_display_create_sdl.
    bool ready = false;
    std::string error;
};

// 8-bit BGRA words (0xAARRGGBB) from the drawable's pixels.
void to_argb(const std::vector<uint8_t> &in, mw_gpu_format format, std::vector<uint32_t> &out) {
    const size_t n = in.size() / 4;
    out.resize(n);
    if (format == MW_GPU_BGR10A2_UNORM) {
        for (size_t i = 0; i < n; ++i) {
            uint32_t v;
            std::memcpy(&v, &in[i * 4], 4);
            // Ten-bit channels lose their two low bits, so 1023 becomes 255 and 512 becomes 128.
            // The two-bit alpha is spread over the full range by 85: 0, 85, 170, 255.
            const uint32_t b = (v & 0x3ff) >> 2, g = ((v >> 10) & 0x3ff) >> 2,
                           r = ((v >> 20) & 0x3ff) >> 2, a = (v >> 30) * 85;
            out[i] = a << 24 | r << 16 | g << 8 | b;
        }
    } else {
        std::memcpy(out.data(), in.data(), n * 4); // B, G, R, A bytes are ARGB8888 words
    }
}

void presentation_thread(std::shared_ptr<Window> w) {
    SDL_Renderer *renderer = SDL_CreateRenderer(w->window, -1, SDL_RENDERER_PRESENTVSYNC);
    if (!renderer) renderer = SDL_CreateRenderer(w->window, -1, SDL_RENDERER_SOFTWARE);
    {
        // ready is set on failure too, or the creator would sit out its whole timeout. The error
        // text is copied here because SDL keeps its last error per thread, so the creating thread
        // could not fetch it.
        std::lock_guard<std::mutex> lock(w->mu);
        w->ready = true;
        if (!renderer) w->error = SDL_GetError();
    }
    w->cv.notify_all();
    if (!renderer) return;
    SDL_Texture *texture = nullptr;
    int tw = 0, th = 0;
    bool vsync = true;
    std::vector<uint8_t> pixels;
    std::vector<uint32_t> argb;
    for (;;) {
        mw_drawable *held = nullptr;
        {
            std::unique_lock<std::mutex> lock(w->mu);
            w->cv.wait_for(lock, std::chrono::nanoseconds(kWakeNs),
                           [&] { return w->stop || w->pending; });
            // stop is looked at before pending, so a frame still in the slot stays there and the
            // stop hook releases it after the join.
            if (w->stop) break;
            // The swap empties the slot and moves the hold to this thread, which must now release
            // it on every path.
            std::swap(held, w->pending);
        }
        if (!held) continue;
        const mw_gpu_texture *t = mw_drawable_texture(held);
        const uint32_t width = mw_gpu_texture_width(t), height = mw_gpu_texture_height(t);
        pixels.resize(size_t(width) * height * 4);
        const bool read =
            mw_gpu_texture_read(t, 0, 0, width, height, pixels.data(), size_t(width) * 4) == 0;
        const mw_gpu_format format = mw_gpu_texture_format(t);
        // The hold ends as soon as the pixels and the format are copied, so the surface does not
        // stay out of the pool during the upload and a present that may block on vsync. t must not
        // be used after this.
        mwdisp::scanout_release(held);
        if (!read) continue;
        to_argb(pixels, format, argb);
        // The streaming texture is kept while the drawable size stays the same. If creation fails,
        // texture is null and the next frame tries again.
        if (!texture || tw != int(width) || th != int(height)) {
            if (texture) SDL_DestroyTexture(texture);
            texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                        SDL_TEXTUREACCESS_STREAMING, int(width), int(height));
            tw = int(width);
            th = int(height);
            if (!texture) continue;
        }
        const bool sync = mwdisp::first_layer_sync(w->display);
        if (sync != vsync) {
            SDL_RenderSetVSync(renderer, sync ? 1 : 0);
            vsync = sync;
        }
        SDL_UpdateTexture(texture, nullptr, argb.data(), int(width) * 4);
        SDL_RenderClear(renderer);
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        int ow = 0, oh = 0;
        // The read-back has to come before the present, since SDL leaves the back buffer's content
        // undefined afterwards. With a 1280x720 output it reads the pixel at 640, 360; if reading
        // fails, centre keeps its earlier value.
        if (SDL_GetRendererOutputSize(renderer, &ow, &oh) == 0 && ow > 0 && oh > 0) {
            SDL_Rect r{ow / 2, oh / 2, 1, 1};
            uint32_t px = 0;
            if (SDL_RenderReadPixels(renderer, &r, SDL_PIXELFORMAT_ARGB8888, &px, 4) == 0)
                w->centre.store(px);
        }
        SDL_RenderPresent(renderer);
        w->shown.fetch_add(1);
    }
    if (texture) SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
}

// The kind check is what makes the cast valid: backend_state is untyped, and another backend may
// keep a different record there.
Window *window_of(const mw_display *display) {
    if (!display || display->backend_kind != kWindowKind) return nullptr;
    return static_cast<Window *>(display->backend_state.get());
}

} // namespace

int mw_display_sdl_video_init(char *error, size_t error_size) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        if (error && error_size)
            std::snprintf(error, error_size, "SDL video could not start: %s", SDL_GetError());
        return -1;
    }
    // Without a display SDL falls back to a driver that shows nothing; the receiver would then
    // run blind, so that counts as a failure unless it was asked for by name.
    const char *driver = SDL_GetCurrentVideoDriver();
    const char *asked = std::getenv("SDL_VIDEODRIVER");
    if (driver && (!std::strcmp(driver, "offscreen") || !std::strcmp(driver, "dummy")) &&
        !(asked && !std::strcmp(asked, driver))) {
        // Undoes the successful init above, so that a caller who gets -1 has nothing to shut down.
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        const char *display = std::getenv("DISPLAY");
        if (error && error_size)
            std::snprintf(error, error_size,
                          "SDL video could not start: no display to show the picture on (%s)",
                          display && *display ? "the X server cannot be reached"
                                              : "DISPLAY is not set");
        return -1;
    }
    return 0;
}

mw_display *mw_display_create_sdl(SDL_Window *window, char *error, size_t error_size) {
    if (!window) {
        put_error(error, error_size, "no window");
        return nullptr;
    }
    SDL_DisplayMode mode{};
    const int index = SDL_GetWindowDisplayIndex(window);
    int hz = 0;
    if (index >= 0 && SDL_GetCurrentDisplayMode(index, &mode) == 0) hz = mode.refresh_rate;
    if (hz <= 0) {
        hz = 60;
        if (!g_refresh_logged.exchange(true))
            std::fprintf(stderr, "[disp] the display reports no refresh rate; ticking at 60 Hz\n");
    }
    mw_display_options options;
    // Adding half the rate rounds to the nearest nanosecond: 60 Hz gives 16666667, where plain
    // division would give 16666666.
    options.period_ns = (MW_NS_PER_SEC + hz / 2) / hz;
    auto d = mwdisp::make_display(&options, *mw_clock_real_monotonic(), *mw_sleeper_real());
    auto w = std::make_shared<Window>();
    w->window = window;
    w->display = d.get();
    w->thread = std::thread(presentation_thread, w);
    {
        std::unique_lock<std::mutex> lock(w->mu);
        w->cv.wait_for(lock, std::chrono::seconds(10), [&] { return w->ready; });
        if (!w->ready || !w->error.empty()) {
            put_error(error, error_size,
                      w->ready ? w->error.c_str() : "the renderer did not start");
            w->stop = true;
            // The lock must go before the join, because the presentation thread needs mu to see
            // stop. No hooks or vblank thread exist yet, so dropping d is all the cleanup left.
            lock.unlock();
            w->cv.notify_all();
            w->thread.join();
            return nullptr;
        }
    }
    mw_display *raw = d.get();
    d->backend_kind = kWindowKind;
    d->backend_state = w;
    // The drawable is valid during the hook only, hence the hold taken before it is stored. A
    // frame the window has not picked up yet is replaced, so a slow window skips frames instead of
    // falling behind. The old hold is released after mu is free.
    d->backend.settled = [w](const mwdisp::Settle &s) {
        if (!s.flipped) return;
        mw_drawable *held = mwdisp::scanout_hold(s.drawable);
        mw_drawable *old = nullptr;
        {
            std::lock_guard<std::mutex> lock(w->mu);
            old = w->pending;
            w->pending = held;
        }
        mwdisp::scanout_release(old);
        w->cv.notify_all();
    };
    d->backend.stop = [raw, w] {
        // The vblank thread ends first so that it cannot post another frame during the teardown.
        // After the join below, pending is read without the lock.
        mwdisp::stop_vblank_thread(raw);
        {
            std::lock_guard<std::mutex> lock(w->mu);
            w->stop = true;
        }
        w->cv.notify_all();
        if (w->thread.joinable()) w->thread.join();
        mwdisp::scanout_release(w->pending);
        w->pending = nullptr;
    };
    // Started after both hooks are set, since its ticks read them from another thread.
    mwdisp::start_vblank_thread(raw, nullptr);
    return d.release();
}

// Counts presents, not flips: a frame replaced in the slot before it was picked up is not
// included.
uint64_t mw_display_sdl_frames_shown(const mw_display *display) {
    const Window *w = window_of(display);
    return w ? w->shown.load() : 0;
}

uint32_t mw_display_sdl_centre_pixel(const mw_display *display) {
    const Window *w = window_of(display);
    return w ? w->centre.load() : 0;
}
