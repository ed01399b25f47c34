/*
 * Owns the SDL window, its renderer and one picture texture, and turns incoming frames into what
 * the window shows. A frame comes through an upload call or the attached layer; the first one
 * switches the window to streaming, and each is then either put from shared memory straight to X
 * or drawn with bars, overlay and cursor and presented. Setters store flags in mw_disp, and
 * mw_disp_apply_mode derives full screen, shield and cursor from them together. put_frame tells
 * which frame the X window holds from a put, so drawing by the renderer resets it before a partial
 * put can build on it.
 */
#include "receiver/display/picture_window.h"

#include "platform/defaults/defaults_store.h"
#include "platform/display/picture_layer.h"
#include "platform/display/window_renderer.h"
#include "platform/display/window_shm_put.h"
#include "platform/screen/screen.h"
#include "platform/sysinfo/sysinfo.h"
#include "platform/video/video_frame.h"
#include "platform/xconn/x_connection.h"
#include "receiver/base/host_name.h"
#include "receiver/base/word_switch.h"
#include "receiver/display/display_services.h"
#include "receiver/display/mac_cursor.h"
#include "receiver/display/picture_fit.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMaxPictureSide = 16384;

const mw_disp_scene_ops &scenes(const mw_disp *d) {
    return *d->hooks.scenes;
}

bool is_fullscreen_now(const mw_disp *d) {
    return d->window && (SDL_GetWindowFlags(d->window) & SDL_WINDOW_FULLSCREEN) != 0;
}

// A failed or empty query keeps the last good size. Until the first success drawable_width is 0,
// which mw_disp_apply_mode takes as a window that still needs its starting size.
void note_drawable(mw_disp *d) {
    int w = 0, h = 0;
    if (d->renderer && SDL_GetRendererOutputSize(d->renderer, &w, &h) == 0 && w > 0 && h > 0) {
        d->drawable_width = w;
        d->drawable_height = h;
    }
}

void leave_fullscreen(mw_disp *d) {
    SDL_SetWindowFullscreen(d->window, 0);
}

// Also called for a window that is already full screen, to place it over its display again. The
// explicit placement follows SDL's own switch, and a window whose display is unknown goes to
// display 0.
void enter_fullscreen(mw_disp *d) {
    SDL_SetWindowFullscreen(d->window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    int index = SDL_GetWindowDisplayIndex(d->window);
    SDL_Rect bounds{0, 0, 0, 0};
    if (SDL_GetDisplayBounds(index < 0 ? 0 : index, &bounds) == 0)
        mw_screen_place_window(mw_disp_x_window(d), bounds.x, bounds.y, bounds.w, bounds.h);
}

void set_system_cursor_hidden(mw_disp *d, int hide) {
    // Only a change reaches the screen layer, so mw_disp_apply_mode can call this on each run.
    if (hide == d->system_cursor_hidden) return;
    mw_screen_cursor_hide(hide);
    d->system_cursor_hidden = hide;
}

// Index of the render driver of that name, -1 when SDL has none.
int driver_index(const char *name) {
    int n = SDL_GetNumRenderDrivers();
    for (int i = 0; i < n; ++i) {
        SDL_RendererInfo info;
        if (SDL_GetRenderDriverInfo(i, &info) == 0 && info.name && strcmp(info.name, name) == 0)
            return i;
    }
    return -1;
}

// A name SDL does not know fails with an error text the caller can print, instead of ending in
// some other driver. "software" does not go through the driver list at all.
SDL_Renderer *create_named(SDL_Window *w, const char *name) {
    if (strcmp(name, "software") == 0) return mw_display_software_renderer(w);
    int index = driver_index(name);
    if (index < 0) {
        SDL_SetError("no render driver named \"%s\"", name);
        return nullptr;
    }
    return SDL_CreateRenderer(w, index, SDL_RENDERER_ACCELERATED);
}

// A GL renderer whose driver rasterises on the processor is swapped for the software one: the
// same pixels for a fraction of the time, and the processor left to the tile writers.
SDL_Renderer *software_unless_gpu(SDL_Window *w, SDL_Renderer *r, const char *name) {
    if (strcmp(name, "opengl") != 0) return r;
    char text[256];
    mw_display_gl_renderer_text(text, sizeof text);
    if (!mw_display_gl_is_software(text)) return r;
    // SDL allows a window one renderer, so the GL one has to go before the software one can be
    // made.
    SDL_DestroyRenderer(r);
    SDL_Renderer *software = mw_display_software_renderer(w);
    static bool told = false;
    // The notice appears once per process, but a failure to make the software renderer is logged
    // each time.
    if (!told || !software)
        fprintf(stderr, "[disp] GL draws in software (%s): %s\n", text,
                software ? "the window draws with the software renderer into the X image"
                         : SDL_GetError());
    told = true;
    // Without a software renderer the GL one is made again, as the first was destroyed above; this
    // can still give null.
    return software ? software : create_named(w, name);
}

// A driver named in the environment is final: when it fails there is no fallback, and a GL
// renderer asked for this way is kept even if it draws on the processor. Otherwise opengl, then
// metal, then whatever accelerated driver SDL picks are tried in turn.
SDL_Renderer *create_renderer(SDL_Window *w) {
    const char *override_name = getenv("MW_RECEIVER_RENDER_DRIVER");
    if (override_name && *override_name) {
        fprintf(stderr, "[disp] renderer override = %s\n", override_name);
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, override_name);
        SDL_Renderer *r = create_named(w, override_name);
        if (!r) fprintf(stderr, "[disp] CreateRenderer(%s): %s\n", override_name, SDL_GetError());
        return r;
    }
    for (const char *name : {"opengl", "metal"}) {
        if (SDL_Renderer *r = create_named(w, name)) return software_unless_gpu(w, r, name);
        fprintf(stderr, "[disp] CreateRenderer(%s): %s\n", name, SDL_GetError());
    }
    SDL_Renderer *r = SDL_CreateRenderer(w, -1, SDL_RENDERER_ACCELERATED);
    if (!r) fprintf(stderr, "[disp] CreateRenderer(%s): %s\n", "default", SDL_GetError());
    return r;
}

const char *source_name(int source, const char *env_name, const char *file_desc) {
    if (source == 1) return env_name;
    if (source == 2) return file_desc;
    return "default";
}

// The words' positions carry the meaning, and -1 means that no valid word was found. Detail is
// full only at position 0, so -1 gives lean; motion is still only at position 0, so -1 gives
// animated. The source is then reported as "default", with a note when a word was present but not
// understood.
void read_scene_switches(mw_disp *d) {
    int source = 0, bad = 0;
    if (d->scene_renderer) {
        static const char *const kDetail[] = {"full", "lean"};
        int i = mw_word_switch_read("MW_RECEIVER_SCENE_DETAIL", "scene-detail", kDetail, 2, &source,
                                    &bad);
        d->scene_detail_full = i == 0;
        fprintf(stderr, "[disp] scene detail: %s (%s)%s%s\n",
                d->scene_detail_full ? "full, every layer at full resolution"
                                     : "lean, light at half resolution under full-resolution type",
                source_name(i >= 0 ? source : 0, "MW_RECEIVER_SCENE_DETAIL", "scene-detail file"),
                bad == 1 ? "; MW_RECEIVER_SCENE_DETAIL not understood (full|lean)" : "",
                bad == 2 ? "; scene-detail file not understood (full|lean)" : "");
        scenes(d).renderer_set_detail(scenes(d).ctx, d->scene_renderer, d->scene_detail_full);
    }
    static const char *const kMotion[] = {"still", "animated"};
    source = bad = 0;
    int m =
        mw_word_switch_read("MW_RECEIVER_SCENE_MOTION", "scene-motion", kMotion, 2, &source, &bad);
    d->scene_motion = m == 0 ? 0 : 1;
    fprintf(stderr, "[disp] scene motion: %s (%s)%s%s\n",
            d->scene_motion ? "animated, 60 Hz while it moves"
                            : "still frames, drawn when they change",
            source_name(m >= 0 ? source : 0, "MW_RECEIVER_SCENE_MOTION", "scene-motion file"),
            bad == 1 ? "; MW_RECEIVER_SCENE_MOTION not understood (still|animated)" : "",
            bad == 2 ? "; scene-motion file not understood (still|animated)" : "");
}

void timed_add(int64_t us, int64_t &count, int64_t &total, int64_t &largest) {
    ++count;
    total += us;
    largest = std::max(largest, us);
}

// "Streaming on": the picture takes the window.
void picture_takes_window(mw_disp *d) {
    // Runs both for the first picture and for mw_disp_set_streaming, so a stream resets the
    // standby in the same way whichever comes first.
    d->way_back_pending = 1;
    d->way_back_flag = 1;
    mw_disp_reset_idle(d);
}

} // namespace

mw_disp *mw_disp_create(int fullscreen) {
    return mw_disp_create_with(fullscreen, nullptr);
}

// Builds the display in dependent steps: SDL, the record, the window, the kept X connection, the
// renderer, the standby scenes, and last the mode. Each early return undoes the steps made so far
// and gives null. The window stays hidden until mw_disp_show.
mw_disp *mw_disp_create_with(int fullscreen, const mw_disp_hooks *hooks) {
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "best");
    if (const char *spaces = getenv("MW_RECEIVER_FULLSCREEN_SPACES")) {
        if (strcmp(spaces, "1") == 0 || strcmp(spaces, "0") == 0)
            SDL_SetHint("SDL_VIDEO_MAC_FULLSCREEN_SPACES", spaces);
    }
    const char *x_display = getenv("DISPLAY");
    const char *wayland = getenv("WAYLAND_DISPLAY");
    // Asked before SDL starts, so that a missing display is logged as such. Either variable is
    // enough.
    if ((!x_display || !*x_display) && (!wayland || !*wayland)) {
        fprintf(stderr, "[disp] %s: %s\n", "SDL_Init", "no display (DISPLAY is not set)");
        return nullptr;
    }
    // The presenter renders into a child window from its own thread.
    XInitThreads();
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO) != 0) {
        fprintf(stderr, "[disp] %s: %s\n", "SDL_Init", SDL_GetError());
        return nullptr;
    }
    auto *d = static_cast<mw_disp *>(calloc(1, sizeof(mw_disp)));
    if (!d) {
        SDL_Quit();
        return nullptr;
    }
    if (hooks) d->hooks = *hooks;
    if (!d->hooks.scenes) d->hooks.scenes = mw_disp_scene_ops_none();
    d->fullscreen = fullscreen ? 1 : 0;
    d->cursor.ref_width = d->cursor.ref_height = 1;
    // The record is zeroed, so fields for which 0 is a real answer need -1 for "not known yet".
    // mw_disp_is_dark and mw_disp_reduce_motion read their setting on first use when they find it.
    d->dark = d->night = -1;
    d->arrival = 1;
    d->reduce_motion = -1;
    d->idle.visible = 1;
    d->idle.vsync_choice = -1;
    d->appearance_applied = -1;

    d->window = SDL_CreateWindow(
        "Marlowave Display", SDL_WINDOWPOS_CENTERED_DISPLAY(0), SDL_WINDOWPOS_CENTERED_DISPLAY(0),
        980, 620, SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!d->window) {
        fprintf(stderr, "[disp] %s: %s\n", "CreateWindow", SDL_GetError());
        free(d);
        SDL_Quit();
        return nullptr;
    }
    // SDL's connection returns from a lost server instead of exiting, so the program's own
    // shutdown runs (its renderer draws on the same connection).
    SDL_SysWMinfo wm;
    // SDL_GetWindowWMInfo checks this version and fails on a structure where it was not filled in.
    SDL_VERSION(&wm.version);
    if (SDL_GetWindowWMInfo(d->window, &wm) && wm.subsystem == SDL_SYSWM_X11) {
        // Remembered so that the same connection can be forgotten at the end; it stays null when
        // the window is not an X11 one.
        d->x_kept = wm.info.x11.display;
        mw_x_keep(wm.info.x11.display);
    }
    d->renderer = create_renderer(d->window);
    if (!d->renderer) {
        fprintf(stderr, "[disp] %s: %s\n", "CreateRenderer", SDL_GetError());
        SDL_DestroyWindow(d->window);
        SDL_Quit();
        // Follows SDL_Quit, here as in mw_disp_destroy, so the connection stays kept for as long
        // as SDL is using it.
        mw_x_forget(static_cast<Display *>(d->x_kept));
        free(d);
        return nullptr;
    }
    // This concerns NV12 textures that SDL converts itself. The software renderer's pictures are
    // converted by mw_display_nv12_to_bgra before they reach a texture.
    SDL_SetYUVConversionMode(SDL_YUV_CONVERSION_BT709);
    SDL_RenderSetLogicalSize(d->renderer, 0, 0);
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(d->renderer, &info);
    fprintf(stderr, "[disp] renderer = %s\n", info.name ? info.name : "?");
    // Read from the renderer that was made, not from the name asked for, since creation may have
    // swapped GL for software. The flag chooses the texture format and opens the direct and
    // shared-memory paths.
    d->software = info.name && strcmp(info.name, "software") == 0;
    int ww = 0, wh = 0, dw = 0, dh = 0;
    SDL_GetWindowSize(d->window, &ww, &wh);
    SDL_GetRendererOutputSize(d->renderer, &dw, &dh);
    fprintf(stderr, "[disp] window %dx%d -> drawable %dx%d\n", ww, wh, dw, dh);

    d->scene_renderer = scenes(d).renderer_create(scenes(d).ctx, d->renderer);
    fprintf(stderr, "[disp] standby scene: %s\n",
            !d->scene_renderer ? "unavailable"
            : scenes(d).renderer_premultiplied(scenes(d).ctx, d->scene_renderer)
                ? "premultiplied alpha"
                : "straight alpha (no custom blend modes)");
    read_scene_switches(d);
    d->scene_seconds_per_tick = 1e-9;
    d->scene_start_ns = mw_clock_monotonic_ns();
    // drawable_width is still 0 here, so unless the watch hold or a scene hook steps in, the
    // window goes from 980 by 620 to the windowed size of 400 by 279.
    mw_disp_apply_mode(d);
    return d;
}

// Draws the standby, or a plain dark fill when the scenes report failure, while the window is
// still hidden, so it does not come up empty.
void mw_disp_show(mw_disp *d, int cable) {
    if (!d || !d->window) return;
    d->idle.visible = 1;
    // The lowest bit is set so that the stored time is never 0, even at tick 0.
    d->idle.visibility_ticks = mw_disp_ticks(d) | 1u;
    if (scenes(d).draw_standby(scenes(d).ctx, d, 0, cable, 0) < 0)
        mw_disp_fill(d, 30 / 255.0f, 29 / 255.0f, 27 / 255.0f);
    note_drawable(d);
    SDL_ShowWindow(d->window);
}

void mw_disp_destroy(mw_disp *d) {
    if (!d) return;
    if (mw_x_lost()) {
        // The X server went away with the window, its textures and the cursor: nothing to give
        // back there, and closing SDL's own connections would wait on one that is not kept.
        // Only the sound stops, and the standby's textures go where they are this process's own
        // memory (the software renderer's), never through a connection that is gone.
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        if (d->scene_renderer && d->software)
            scenes(d).renderer_destroy(scenes(d).ctx, d->scene_renderer);
        mw_window_shm_destroy(d->shm, true);
    } else {
        if (d->system_cursor_hidden) set_system_cursor_hidden(d, 0);
        mw_disp_reset_idle(d);
        // Scenes and textures go before the renderer: SDL_DestroyRenderer frees the textures it
        // made, so destroying them after it would touch freed memory.
        if (d->scene_renderer) scenes(d).renderer_destroy(scenes(d).ctx, d->scene_renderer);
        if (d->texture) SDL_DestroyTexture(d->texture);
        if (d->overlay_texture) SDL_DestroyTexture(d->overlay_texture);
        mw_window_shm_destroy(d->shm);
        if (d->renderer) SDL_DestroyRenderer(d->renderer);
        if (d->window) SDL_DestroyWindow(d->window);
        SDL_EnableScreenSaver();
        SDL_Quit();
        mw_x_forget(static_cast<Display *>(d->x_kept));
    }
    // Plain process memory, freed whether or not the X server is still there.
    free(d->converted);
    free(d);
}

// Puts the standby back to its beginning: the appearance is applied afresh, the scenes drop their
// idle state, and the next draw pass has to draw.
void mw_disp_reset_idle(mw_disp *d) {
    if (!d) return;
    mw_disp_window_appearance_reset(d);
    scenes(d).reset_idle(scenes(d).ctx, d);
    d->idle.force_redraw = 1;
    d->idle.install_shown = 0;
}

SDL_Window *mw_disp_window(mw_disp *d) {
    return d ? d->window : nullptr;
}

// Gives 0 when there is no window or it is not an X11 one, so callers need no check of the video
// system themselves.
unsigned long mw_disp_x_window(mw_disp *d) {
    if (!d || !d->window) return 0;
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    if (!SDL_GetWindowWMInfo(d->window, &wm) || wm.subsystem != SDL_SYSWM_X11) return 0;
    return wm.info.x11.window;
}

namespace {

// A windowed receiver gives a picture of a new size a window of that size (within the room its
// screen leaves), centred on its screen; a window resized by hand keeps its size until the
// picture's size changes. Full screen, and a window covered for the iMac, keep theirs.
void fit_window_to_picture(mw_disp *d) {
    if (!d->window || d->fullscreen || is_fullscreen_now(d)) return;
    int index = SDL_GetWindowDisplayIndex(d->window);
    if (index < 0) index = 0;
    SDL_Rect room{0, 0, 0, 0};
    if (SDL_GetDisplayUsableBounds(index, &room) != 0) room = SDL_Rect{0, 0, 0, 0};
    // An unknown room of 0 by 0 gives the window the picture's own size. A 5120 by 2880 picture in
    // a room of 2560 by 1380 is bound by the height: 5120 * 1380 / 2880 rounds to 2453, so the
    // window becomes 2453 by 1380.
    mw_fit_rect size = mw_picture_window_size(d->texture_width, d->texture_height, room.w, room.h);
    if (size.w <= 0 || size.h <= 0) return;
    int ww = 0, wh = 0;
    SDL_GetWindowSize(d->window, &ww, &wh);
    // Returning here also keeps the window's place; going on would centre a window that the user
    // has moved.
    if (ww == size.w && wh == size.h) return;
    SDL_SetWindowSize(d->window, size.w, size.h);
    SDL_SetWindowPosition(d->window, SDL_WINDOWPOS_CENTERED_DISPLAY(index),
                          SDL_WINDOWPOS_CENTERED_DISPLAY(index));
    fprintf(stderr, "[disp] window %dx%d for the %dx%d picture\n", size.w, size.h, d->texture_width,
            d->texture_height);
}

// The window's one picture texture in the kind and size asked for (kept when it already is).
int ensure_texture(mw_disp *d, uint32_t format, const char *name, int width, int height) {
    // Gives 0 when the texture is ready, kept or new, and -1 when it is not. A kept texture leaves
    // the window alone; only a new one can resize it, through fit_window_to_picture.
    if (!d || !d->renderer || width <= 0 || height <= 0 || width > kMaxPictureSide ||
        height > kMaxPictureSide)
        return -1;
    if (d->texture && d->texture_format == format && d->texture_width == width &&
        d->texture_height == height)
        return 0;
    if (d->texture) SDL_DestroyTexture(d->texture);
    d->texture = SDL_CreateTexture(d->renderer, format, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!d->texture) {
        // With size and format cleared no request matches the lost texture, and the next picture
        // tries to make it again.
        d->texture_width = d->texture_height = 0;
        d->texture_format = 0;
        fprintf(stderr, "[disp] CreateTexture(%s): %s\n", name, SDL_GetError());
        return -1;
    }
    // The picture's alpha is not shown: a BGRA picture covers the window as an opaque one.
    SDL_SetTextureBlendMode(d->texture, SDL_BLENDMODE_NONE);
    d->texture_format = format;
    d->texture_width = width;
    d->texture_height = height;
    fprintf(stderr, "[disp] texture %dx%d %s\n", width, height, name);
    fit_window_to_picture(d);
    return 0;
}

// BGRA bytes are ARGB8888 words on a little-endian machine (BGRA8888 on a big-endian one).
constexpr uint32_t kBgraFormat =
    SDL_BYTEORDER == SDL_LIL_ENDIAN ? SDL_PIXELFORMAT_ARGB8888 : SDL_PIXELFORMAT_BGRA8888;

// A picture to upload: the first one takes the window for the stream.
void picture_arrives(mw_disp *d) {
    // A stream that is only connecting counts as not yet started. The flags are set before
    // mw_disp_apply_mode, which reads them to choose full screen, shield and cursor.
    if (!d->streaming || d->connecting) {
        picture_takes_window(d);
        d->streaming = 1;
        d->connecting = 0;
        mw_disp_apply_mode(d);
    }
}

// Handed to the frame hook so that it can pull the pixels it wants while the hook runs. The pitch
// counts pixels, not bytes; its upper limit keeps pitch * 4 within an int. The answer is 0 when
// the rectangle was read and -1 when it was refused.
int read_output(void *ctx, int x, int y, int w, int h, uint32_t *dst, int pitch) {
    auto *d = static_cast<mw_disp *>(ctx);
    if (!dst || w <= 0 || h <= 0 || pitch < w || pitch > INT32_MAX / 4) return -1;
    // Negative positions are refused first, so the unsigned sums that follow compare real right
    // and bottom edges with the picture's size.
    if (const mw_picture_bgra *p = d->put_picture) {
        // The frame goes to X from the picture's own memory: the window's surface is stale.
        if (x < 0 || y < 0 || uint32_t(x) + uint32_t(w) > p->width ||
            uint32_t(y) + uint32_t(h) > p->height)
            return -1;
        for (int row = 0; row < h; ++row)
            memcpy(dst + size_t(row) * size_t(pitch),
                   p->bytes() + size_t(y + row) * p->pitch() + size_t(x) * 4, size_t(w) * 4);
        return 0;
    }
    // The window's own 32-bit format reads as plain row copies; its alpha byte is left unread.
    Uint32 format = SDL_GetWindowPixelFormat(d->window);
    if (format != SDL_PIXELFORMAT_RGB888 && format != SDL_PIXELFORMAT_ARGB8888)
        format = kBgraFormat;
    const SDL_Rect r{x, y, w, h};
    return SDL_RenderReadPixels(d->renderer, &r, format, dst, pitch * 4) == 0 ? 0 : -1;
}

// The common end of each upload: the time is counted even when the upload failed, but only a
// successful one updates last_frame_ticks and is presented. The direct path passes 0 and the
// current time, so it counts as an upload that took almost nothing.
void uploaded(mw_disp *d, int rc, int64_t t0, const char *call) {
    timed_add(mw_disp_now_us() - t0, d->stats.uploads, d->stats.upload_total_us,
              d->stats.upload_max_us);
    if (rc != 0) {
        fprintf(stderr, "[disp] %s: %s\n", call, SDL_GetError());
        return;
    }
    d->last_frame_ticks = mw_disp_ticks(d);
    mw_disp_present_picture(d);
}

} // namespace

int mw_disp_ensure_nv12(mw_disp *d, int width, int height) {
    // The picture is to come from the texture again, so draw_picture must not look for it in the
    // layer.
    d->texture_direct = 0;
    return ensure_texture(d, SDL_PIXELFORMAT_NV12, "NV12", width, height);
}

namespace {

// The window's surface when the layer's picture can be copied straight into it: the software
// renderer (which draws into that surface), a 32-bit surface of the picture's own size, and the
// renderer neither scaled nor offset. Null otherwise.
SDL_Surface *direct_surface(mw_disp *d, const mw_picture_bgra &p) {
    // The conditions are tested anew at each use, as the window may have changed between a frame's
    // arrival and its drawing. Null is no error: the caller takes the texture instead.
    if (!d->software || !d->window || !p.whole() || p.width > uint32_t(INT32_MAX / 4))
        return nullptr;
    int w = 0, h = 0;
    if (SDL_GetRendererOutputSize(d->renderer, &w, &h) != 0 || uint32_t(w) != p.width ||
        uint32_t(h) != p.height)
        return nullptr;
    float sx = 1, sy = 1;
    SDL_RenderGetScale(d->renderer, &sx, &sy);
    SDL_Rect view{0, 0, 0, 0};
    SDL_RenderGetViewport(d->renderer, &view);
    if (sx != 1 || sy != 1 || view.x != 0 || view.y != 0 || view.w != w || view.h != h)
        return nullptr;
    // Earlier draws still queued land first.
    SDL_RenderFlush(d->renderer);
    // Asked for each time, since a resized window makes SDL's earlier surface invalid and a stored
    // pointer would go stale.
    SDL_Surface *s = SDL_GetWindowSurface(d->window);
    if (!s || !s->pixels || s->w != w || s->h != h || s->format->BytesPerPixel != 4 ||
        (s->format->format != SDL_PIXELFORMAT_RGB888 &&
         s->format->format != SDL_PIXELFORMAT_ARGB8888))
        return nullptr;
    return s;
}

// Copies the layer's picture into the window's surface: true when it was drawn so.
bool draw_direct(mw_disp *d) {
    // The shared pointer keeps the picture's memory alive for the whole copy, even if the layer
    // gets another picture meanwhile.
    const std::shared_ptr<const mw_picture_bgra> p = mw_picture_layer_peek_bgra(d->layer);
    SDL_Surface *s = p ? direct_surface(d, *p) : nullptr;
    if (!s || (SDL_MUSTLOCK(s) && SDL_LockSurface(s) != 0)) return false;
    // Only the visible bytes of a row are copied; the two pitches may differ from them and from
    // each other, so the rows go one at a time.
    const size_t row = size_t(p->width) * 4;
    for (uint32_t y = 0; y < p->height; ++y)
        memcpy(static_cast<uint8_t *>(s->pixels) + size_t(y) * size_t(s->pitch),
               p->bytes() + size_t(y) * p->pitch(), row);
    if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
    return true;
}

// A picture the window could not draw straight after all goes into the texture as usual.
void upload_direct_picture(mw_disp *d) {
    // Cleared first, so draw_picture's next step copies the texture. The update is made only when
    // the layer's picture has the texture's size, because SDL reads as many rows and columns as
    // the texture has.
    d->texture_direct = 0;
    const std::shared_ptr<const mw_picture_bgra> p = mw_picture_layer_peek_bgra(d->layer);
    if (p && p->whole() && int(p->width) == d->texture_width &&
        int(p->height) == d->texture_height && p->pitch() <= INT32_MAX)
        SDL_UpdateTexture(d->texture, nullptr, p->bytes(), int(p->pitch()));
}

} // namespace

void mw_disp_upload_nv12(mw_disp *d, const uint8_t *y, int y_pitch, const uint8_t *uv, int uv_pitch,
                         int width, int height) {
    // The second plane holds one pair of bytes for two columns, so an odd width is rounded up:
    // 1919 columns need 960 pairs, a pitch of at least 1920.
    if (!d || !d->renderer || !y || !uv || width <= 0 || height <= 0 || y_pitch < width ||
        uv_pitch < (width + 1) / 2 * 2)
        return;
    // The mode comes before the texture: mw_disp_apply_mode may give the window its small windowed
    // size, and the new texture then fits it to the picture. The other way round the small size
    // could win.
    picture_arrives(d);
    d->texture_direct = 0;
    if (d->software) {
        if (ensure_texture(d, kBgraFormat, "NV12 as BGRA", width, height) != 0) return;
        const size_t size = size_t(width) * height * 4;
        // The conversion buffer only grows, so a steady stream allocates once: 1920 by 1080 needs
        // 8,294,400 bytes. When realloc fails the old buffer is still valid and stays with the
        // display.
        if (size > d->converted_size) {
            uint8_t *bigger = static_cast<uint8_t *>(realloc(d->converted, size));
            if (!bigger) return;
            d->converted = bigger;
            d->converted_size = size;
        }
        // Taken before the conversion, so the upload times of the software path include it.
        int64_t t0 = mw_disp_now_us();
        mw_display_nv12_to_bgra(y, size_t(y_pitch), uv, size_t(uv_pitch), uint32_t(width),
                                uint32_t(height), d->converted);
        uploaded(d, SDL_UpdateTexture(d->texture, nullptr, d->converted, width * 4), t0,
                 "UpdateTexture");
        return;
    }
    if (mw_disp_ensure_nv12(d, width, height) != 0) return;
    int64_t t0 = mw_disp_now_us();
    uploaded(d, SDL_UpdateNVTexture(d->texture, nullptr, y, y_pitch, uv, uv_pitch), t0,
             "UpdateNVTexture");
}

void mw_disp_upload_bgra(mw_disp *d, const uint8_t *pixels, int pitch, int width, int height) {
    // The width is limited before it is multiplied, so width * 4 in the pitch test cannot
    // overflow.
    if (!d || !d->renderer || !pixels || width <= 0 || height <= 0 || width > INT32_MAX / 4 ||
        pitch < width * 4)
        return;
    picture_arrives(d);
    if (ensure_texture(d, kBgraFormat, "BGRA", width, height) != 0) return;
    d->texture_direct = 0;
    int64_t t0 = mw_disp_now_us();
    uploaded(d, SDL_UpdateTexture(d->texture, nullptr, pixels, pitch), t0, "UpdateTexture");
}

void mw_disp_attach_layer(mw_disp *d, mw_picture_layer *layer, uint32_t wake_event) {
    if (!d) return;
    d->layer = layer;
    // Without a layer the event number is cleared as well, so no wake event stays tied to a layer
    // that is gone.
    d->layer_event = layer ? wake_event : 0;
}

// Takes the layer's content once and picks one action: leave a hidden picture to the standby,
// clear to black, show a new BGRA or NV12 picture, or present the old one again when nothing but
// the rest changed. Each branch runs on to the clear at the end, which the taken content needs, so
// do not return early in between.
void mw_disp_draw_layer(mw_disp *d) {
    if (!d || !d->layer || !d->renderer) return;
    mw_picture_layer_content c;
    mw_picture_layer_take(d->layer, &c);
    if (c.hidden && !d->streaming && scenes(d).scene_kind(scenes(d).ctx, d) != MW_SCENE_NONE) {
        // The standby owns the window while no picture streams: a hidden picture leaves it be,
        // and the next draw pass draws it again.
        d->idle.force_redraw = 1;
    } else if (c.hidden) {
        SDL_SetRenderDrawColor(d->renderer, 0, 0, 0, 255);
        SDL_RenderClear(d->renderer);
        mw_disp_present_drawn(d);
    } else if (c.bgra && c.picture_changed) {
        const mw_picture_bgra &p = *c.bgra;
        // The limits make the casts to int below exact, and whole() is asked before any row is
        // read.
        if (p.width <= INT32_MAX / 4 && p.height <= INT32_MAX && p.pitch() <= INT32_MAX &&
            p.whole()) {
            picture_arrives(d);
            // The texture is made even though nothing is uploaded to it: its size drives the
            // window's fit and the bars, and it is what upload_direct_picture fills if the surface
            // cannot be used at drawing time.
            if (d->software && direct_surface(d, p) &&
                ensure_texture(d, kBgraFormat, "BGRA", int(p.width), int(p.height)) == 0) {
                // No upload: the draw copies the layer's picture into the window's surface.
                d->texture_direct = 1;
                d->stats.direct_draws++;
                uploaded(d, 0, mw_disp_now_us(), "direct draw");
            } else {
                mw_disp_upload_bgra(d, p.bytes(), int(p.pitch()), int(p.width), int(p.height));
            }
        }
    } else if (c.picture && c.picture_changed) {
        size_t y_pitch = 0, uv_pitch = 0;
        const uint8_t *y = mw_vframe_plane(c.picture, 0, &y_pitch);
        const uint8_t *uv = mw_vframe_plane(c.picture, 1, &uv_pitch);
        // A missing plane is not tested here because mw_disp_upload_nv12 refuses null planes.
        if (y_pitch <= INT32_MAX && uv_pitch <= INT32_MAX)
            mw_disp_upload_nv12(d, y, static_cast<int>(y_pitch), uv, static_cast<int>(uv_pitch),
                                static_cast<int>(mw_vframe_width(c.picture)),
                                static_cast<int>(mw_vframe_height(c.picture)));
    } else if ((c.picture || c.bgra) && d->texture) {
        // The picture is unchanged but the layer asked for a draw, so what the texture or the
        // direct path already has is presented again.
        mw_disp_present_picture(d);
    }
    mw_picture_layer_content_clear(&c);
}

namespace {

// The scenes over the picture, as one overlay of the output's size: premultiplied where the
// renderer blends so, straightened first where it cannot (the software renderer).
bool compose_overlay(mw_disp *d, int w, int h) {
    // True means that the overlay texture now has something to show; false covers no overlay, a
    // failed texture and an overlay function that drew nothing.
    if (!d->overlay || w <= 0 || h <= 0) return false;
    if (!d->overlay_texture || d->overlay_width != w || d->overlay_height != h) {
        if (d->overlay_texture) SDL_DestroyTexture(d->overlay_texture);
        d->overlay_texture =
            SDL_CreateTexture(d->renderer, kBgraFormat, SDL_TEXTUREACCESS_STREAMING, w, h);
        d->overlay_width = d->overlay_height = 0;
        if (!d->overlay_texture) return false;
        d->overlay_width = w;
        d->overlay_height = h;
        // Premultiplied colours already contain their alpha, so the result is source + destination
        // * (1 - alpha). White at alpha 128 is stored as 128; over 100 it gives 128 + 100 * 127 /
        // 255, about 178. Ordinary blending would apply the alpha a second time.
        const SDL_BlendMode premultiplied = SDL_ComposeCustomBlendMode(
            SDL_BLENDFACTOR_ONE, SDL_BLENDFACTOR_ONE_MINUS_SRC_ALPHA, SDL_BLENDOPERATION_ADD,
            SDL_BLENDFACTOR_ONE, SDL_BLENDFACTOR_ONE_MINUS_SRC_ALPHA, SDL_BLENDOPERATION_ADD);
        // A renderer that refuses the custom mode gets ordinary blending, and the flag tells the
        // overlay function to write colours that are not multiplied.
        d->overlay_straight = SDL_SetTextureBlendMode(d->overlay_texture, premultiplied) != 0;
        if (d->overlay_straight) SDL_SetTextureBlendMode(d->overlay_texture, SDL_BLENDMODE_BLEND);
    }
    void *pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(d->overlay_texture, nullptr, &pixels, &pitch) != 0) return false;
    // SDL gives the pitch in bytes and the function counts 32-bit pixels, hence the division. A
    // locked streaming texture does not promise its earlier contents, so the function cannot rely
    // on what it drew last time.
    const int drawn = d->overlay(d->overlay_ctx, static_cast<uint32_t *>(pixels), w, h, pitch / 4,
                                 d->overlay_straight);
    SDL_UnlockTexture(d->overlay_texture);
    return drawn != 0;
}

// composed: whether this pass's overlay was composed already and drew (0, 1), -1 not yet.
void draw_overlay(mw_disp *d, int w, int h, int composed) {
    // A pass that put_shared gave up because of the overlay arrives with it composed already, so
    // the overlay function is not run twice for one frame.
    const bool drawn = composed < 0 ? compose_overlay(d, w, h) : composed != 0;
    if (drawn && d->overlay_texture)
        SDL_RenderCopy(d->renderer, d->overlay_texture, nullptr, nullptr);
}

void draw_picture(mw_disp *d, int overlay_composed);

// The window's puts from shared memory, made at the first picture that could take them.
mw_window_shm *window_shm(mw_disp *d) {
    // 0 means not tried, 1 made and -1 failed. A failure is remembered, so later frames go on by
    // the ordinary path without trying again each time.
    if (d->shm_state == 0) {
        d->shm = mw_window_shm_create(d->window);
        d->shm_state = d->shm ? 1 : -1;
    }
    if (d->shm && mw_window_shm_window(d->shm) != mw_disp_x_window(d)) {
        // Another X window behind the SDL one: made again for it.
        d->put_frame = 0;
        mw_window_shm_destroy(d->shm);
        d->shm = mw_window_shm_create(d->window);
        d->shm_state = d->shm ? 1 : -1;
    }
    return d->shm;
}

// The direct path's picture, when it lies in shared memory and nothing is drawn over it this
// pass, put from there straight to the X window: the server reads the lent drawable where it
// lies, with no copy into the window's surface, and the lent hold goes only after it has read
// it. The put is not waited for here: the main loop reads the socket while the server reads
// the picture, which is held until the put is settled (the next pass, or the next put). False:
// draw as before, with *overlay telling whether this pass's overlay was composed already.
bool put_shared(mw_disp *d, int *overlay) {
    // A visible cursor that this window draws itself needs the renderer, so such a pass is never
    // put directly.
    if (!d->texture_direct || !d->texture || !d->layer ||
        (!d->presenter_shows_picture && d->cursor.visible))
        return false;
    const std::shared_ptr<const mw_picture_bgra> p = mw_picture_layer_peek_bgra(d->layer);
    if (!p || !p->shm || !p->lent || !direct_surface(d, *p) || !window_shm(d)) return false;
    // Composed last among the tests, since it is the costly one. direct_surface has already shown
    // that picture and output have the same size, so the overlay is made at the picture's.
    if (d->overlay) {
        *overlay = compose_overlay(d, int(p->width), int(p->height)) ? 1 : 0;
        if (*overlay) return false;
    }
    // Set only around the hook: while it runs, read_output copies from this picture, and the
    // pointer is not kept past the shared pointer that owns it.
    d->put_picture = p.get();
    mw_disp_offer_frame(d);
    d->put_picture = nullptr;
    // A later frame of the run the window shows needs only what changed since put; nothing
    // changed, nothing is put.
    std::vector<mw_pixel_rect> rects;
    uint64_t run = 0;
    // The window's last put has to belong to the same run and have the same size; otherwise the
    // rectangles would be laid over something else, and the picture is put whole.
    const bool partial =
        mw_picture_layer_changed_rects(d->layer, d->put_run, d->put_frame, *p, 16, &rects, &run) &&
        d->put_width == p->width && d->put_height == p->height;
    // A partial put without rectangles means that the window already shows this frame, so it
    // counts as sent without a request to X.
    bool sent = partial && rects.empty();
    if (!sent)
        sent = partial ? mw_window_shm_put_rects_start(d->shm, p->shm, p->shm_offset, p->pitch(),
                                                       p->width, p->height, rects.data(),
                                                       rects.size(), p)
                       : mw_window_shm_put_start(d->shm, p->shm, p->shm_offset, p->pitch(),
                                                 p->width, p->height, p);
    if (!sent) {
        // What the window shows is no longer certain, so the record is dropped and the caller
        // draws the frame through the renderer.
        d->put_frame = 0;
        return false;
    }
    if (!partial) d->put_exposed = 0; // put whole now
    // Recorded after a successful start, so the next frame is compared with the one the server was
    // given.
    d->put_run = run;
    d->put_frame = p->frame;
    d->put_width = p->width;
    d->put_height = p->height;
    d->stats.shm_puts++;
    if (partial) d->stats.shm_partial_puts++;
    return true;
}

} // namespace

void mw_disp_set_overlay(mw_disp *d, mw_disp_overlay_fn fn, void *ctx) {
    if (!d) return;
    d->overlay = fn;
    d->overlay_ctx = ctx;
}

void mw_disp_set_frame_hook(mw_disp *d, mw_disp_frame_fn fn, void *ctx) {
    if (!d) return;
    d->frame_hook = fn;
    d->frame_hook_ctx = ctx;
}

void mw_disp_draw_picture(mw_disp *d) {
    // -1 makes the pass compose its own overlay, as no put was tried before it.
    if (d && d->renderer) draw_picture(d, -1);
}

namespace {

// Draws one complete pass from back to front: black where the picture leaves bars, the picture,
// the overlay, and the cursor last so that nothing covers it. It does not present, which is left
// to the caller.
void draw_picture(mw_disp *d, int overlay_composed) {
    // A size change that reached the window before the renderer heard of it (full screen
    // without a window manager) leaves the old viewport: take the whole output again.
    int w = 0, h = 0;
    if (SDL_GetRendererOutputSize(d->renderer, &w, &h) == 0 &&
        (w != d->viewport_width || h != d->viewport_height)) {
        // Two different viewports, so the renderer really sets it (and the GL drawable
        // follows the new size).
        SDL_Rect one{0, 0, 1, 1};
        SDL_RenderSetViewport(d->renderer, &one);
        SDL_RenderSetViewport(d->renderer, nullptr);
        d->viewport_width = w;
        d->viewport_height = h;
    }
    // The picture keeps its proportions: bars where it does not reach the window's edges.
    const mw_fit_rect fit = mw_picture_fit(d->texture_width, d->texture_height, w, h);
    // A 1920 by 1080 picture in a 1920 by 1200 output lies at y = 60 with bars of 60 rows above
    // and below, so it is not whole and the clear has to paint them.
    const bool whole = fit.x == 0 && fit.y == 0 && fit.w == w && fit.h == h;
    // An opaque picture drawn over the whole output hides whatever a clear would leave; at 5K
    // the software renderer's clear is another 59 MB written every frame.
    SDL_BlendMode blend = SDL_BLENDMODE_BLEND;
    // When the blend mode cannot be read the output is cleared too, since the picture may then not
    // be opaque.
    if (!d->texture || !whole || SDL_GetTextureBlendMode(d->texture, &blend) != 0 ||
        blend != SDL_BLENDMODE_NONE) {
        SDL_SetRenderDrawColor(d->renderer, 0, 0, 0, 255);
        SDL_RenderClear(d->renderer);
    }
    const SDL_Rect to{fit.x, fit.y, fit.w, fit.h};
    // The direct copy has no scaling and no offset, so a picture with bars goes through the
    // texture. upload_direct_picture resets texture_direct, and the test on the next line then
    // sees the texture as the one to draw.
    if (d->texture_direct && d->texture && !(whole && draw_direct(d))) upload_direct_picture(d);
    if (d->texture && !d->texture_direct)
        SDL_RenderCopy(d->renderer, d->texture, nullptr, whole ? nullptr : &to);
    draw_overlay(d, w, h, overlay_composed);
    if (!d->presenter_shows_picture) mw_disp_draw_cursor(d);
}

} // namespace

// Tries the shared-memory put first and draws only when that is refused, passing on what became of
// the overlay. The time measured covers either way.
void mw_disp_present_picture(mw_disp *d) {
    if (!d || !d->renderer) return;
    int64_t t0 = mw_disp_now_us();
    int overlay = -1;
    if (!put_shared(d, &overlay)) {
        draw_picture(d, overlay);
        mw_disp_present_drawn(d);
    }
    timed_add(mw_disp_now_us() - t0, d->stats.presents, d->stats.present_total_us,
              d->stats.present_max_us);
    note_drawable(d);
}

// The hook runs before SDL_RenderPresent because the renderer's pixels are not dependable to read
// once they have been presented. The put record is cleared, since the window now shows the
// renderer's output rather than a put frame.
void mw_disp_present_drawn(mw_disp *d) {
    if (!d || !d->renderer) return;
    mw_disp_offer_frame(d);
    d->put_frame = 0;
    d->put_exposed = 0; // drawn whole now
    SDL_RenderPresent(d->renderer);
}

// Call it before relying on a put that was only started: its outcome is known here, and clearing
// put_frame keeps a later frame from building on one that never arrived.
void mw_disp_settle_put(mw_disp *d) {
    // A refused put left the window without the frame it was to show.
    if (d && !mw_window_shm_settle(d->shm)) d->put_frame = 0;
}

// Reading resets the numbers, so each reading covers the time since the one before. A null target
// still resets them.
void mw_disp_take_upload_stats(mw_disp *d, mw_disp_upload_stats *out) {
    if (!d) return;
    if (out) *out = d->stats;
    d->stats = mw_disp_upload_stats{};
}

void mw_disp_set_cursor(mw_disp *d, int x, int y, int ref_width, int ref_height, int visible,
                        int shape, int large) {
    if (!d) return;
    // The reference size is never stored below 1, the same floor the display starts with.
    d->cursor = mw_disp_cursor{
        x,     y,    ref_width < 2 ? 1 : ref_width, ref_height < 2 ? 1 : ref_height, visible,
        shape, large};
    // While frames keep coming, the next one draws the cursor at its new place. Only when the last
    // is more than 40 ticks old is the resting picture presented again for the cursor alone.
    if (d->streaming && d->texture && mw_disp_ticks(d) - d->last_frame_ticks > 40) {
        ++d->stats.cursor_redraws;
        mw_disp_present_picture(d);
    }
}

void mw_disp_set_streaming(mw_disp *d, int on) {
    if (!d) return;
    on = on ? 1 : 0;
    // Turning on a stream that is still connecting goes through, because the connecting state has
    // to end even if the streaming flag already matches.
    if (d->streaming == on && !d->connecting) return;
    if (on)
        picture_takes_window(d);
    else if (d->streaming || d->connecting)
        d->stay_fullscreen = d->fullscreen;
    d->streaming = on;
    d->connecting = 0;
    mw_disp_apply_mode(d);
}

void mw_disp_set_presenter_cursor(mw_disp *d, int on) {
    if (!d || d->presenter_shows_picture == (on ? 1 : 0)) return;
    d->presenter_shows_picture = on ? 1 : 0;
    mw_disp_apply_mode(d);
}

// While watching, takes the window, shield and hidden cursors off the screen and answers 1, which
// makes mw_disp_apply_mode stop there. Full screen is left before the window is hidden.
int mw_watch_hold_apply(mw_disp *d) {
    if (!d || !d->watch_active) return 0;
    if (d->window) {
        leave_fullscreen(d);
        scenes(d).shield(scenes(d).ctx, d, 0);
        d->shield_up = 0;
        SDL_ShowCursor(SDL_ENABLE);
        set_system_cursor_hidden(d, 0);
        SDL_HideWindow(d->window);
    }
    return 1;
}

// Works only with MW_WATCH_ON_IMAC=1. The full-screen wish is saved at the start and put back at
// the end; a repeated call returns before it could overwrite the saved value with the cleared one.
void mw_disp_watch_hold_set(mw_disp *d, int on) {
    const char *watch = getenv("MW_WATCH_ON_IMAC");
    if (!d || !watch || strcmp(watch, "1") != 0) return;
    on = on ? 1 : 0;
    if (d->watch_active == on) return;
    if (on) {
        d->watch_saved_fullscreen = d->fullscreen;
        d->fullscreen = 0;
    } else {
        d->fullscreen = d->watch_saved_fullscreen;
    }
    d->watch_active = on;
    mw_disp_apply_mode(d);
    // mw_watch_hold_apply hid the window, so it is shown again here, after the restored mode has
    // been applied.
    if (!on && d->window) SDL_ShowWindow(d->window);
}

// Works out the window's state anew from the flags, so setters change a flag first and then call
// it. The watch hold comes first and ends the run, as does a scene step that reports it has taken
// over; after them come full screen, the shield and the cursors.
void mw_disp_apply_mode(mw_disp *d) {
    if (!d || !d->window) return;
    if (mw_watch_hold_apply(d)) {
        d->fullscreen_deferred = 0;
        return;
    }
    const mw_disp_scene_ops &ops = scenes(d);
    if (ops.way_in_step(ops.ctx, d)) return;
    int picture = d->streaming || d->connecting;
    int covered = d->show_on_imac || d->stepped_aside;
    int wanted = d->fullscreen && !covered;
    // Full screen needs the wish for it and no cover, plus a picture or stay_fullscreen. After a
    // full-screen stream stay_fullscreen is 1 and the standby stays full; at a fresh start it is 0
    // and the standby gets a window.
    int target_full = (picture && wanted) || (!picture && wanted && d->stay_fullscreen);
    if (!target_full) {
        d->fullscreen_deferred = 0;
        bool was_full = is_fullscreen_now(d);
        leave_fullscreen(d);
        // The small size is given only when full screen ends or before the first measured draw, so
        // a window resized by hand keeps its size on other mode changes.
        if (was_full || d->drawable_width <= 0) {
            int index = SDL_GetWindowDisplayIndex(d->window);
            if (index < 0) index = 0;
            SDL_SetWindowSize(d->window, 400, 279);
            SDL_SetWindowPosition(d->window, SDL_WINDOWPOS_CENTERED_DISPLAY(index),
                                  SDL_WINDOWPOS_CENTERED_DISPLAY(index));
        }
    } else if (ops.way_in_borderless(ops.ctx, d)) {
        d->fullscreen_deferred = 0;
    } else if (is_fullscreen_now(d)) {
        d->fullscreen_deferred = 0;
        // Already full screen, but entered again so that the window is placed over its display
        // once more.
        enter_fullscreen(d);
    } else {
        const char *reason =
            d->hooks.locked_reason ? d->hooks.locked_reason(d->hooks.locked_ctx) : nullptr;
        if (reason) {
            // Full screen is held back while a lock reason is given. The flag records that it is
            // still owed, and the paths that settle the mode clear it.
            d->fullscreen_deferred = 1;
        } else {
            enter_fullscreen(d);
        }
    }
    ops.shield(ops.ctx, d, picture && wanted);
    d->shield_up = picture && wanted ? 1 : 0;

    // Forwarding or capture hides the cursor. With a picture a full-screen stream hides it as
    // well, while a plain windowed stream leaves it visible; a presenter that shows the picture
    // overrides all of this and leaves it visible.
    int hide = d->window_forwarding || d->input_capture;
    if (d->presenter_shows_picture)
        hide = 0;
    else if (picture)
        hide = hide || wanted;
    // On the standby the scenes decide about SDL's cursor, while the system cursor still follows
    // forwarding and capture alone.
    int sdl_hidden = picture ? hide : ops.cursor_hidden(ops.ctx, d);
    SDL_ShowCursor(sdl_hidden ? SDL_DISABLE : SDL_ENABLE);
    set_system_cursor_hidden(d, hide ? 1 : 0);
}

// Gives 0 without a shield; with one, 25 + 1 = 26 lies below 101 and is used.
int mw_shield_window_level(const mw_disp *d) {
    // The status level + 1, unless that would reach the pop-up menu level.
    constexpr int kStatusLevel = 25, kPopUpMenuLevel = 101;
    if (!d || !d->shield_up) return 0;
    return kStatusLevel + 1 < kPopUpMenuLevel ? kStatusLevel + 1 : kStatusLevel;
}

int mw_disp_window_level(const mw_disp *d) {
    return d ? d->window_level : 0;
}

void mw_disp_set_window_level(mw_disp *d, int level) {
    if (d) d->window_level = level;
}

int mw_disp_is_fullscreen(mw_disp *d) {
    return d ? d->fullscreen : 0;
}

int mw_disp_window_in_fullscreen(mw_disp *d) {
    return d && is_fullscreen_now(d) ? 1 : 0;
}

void mw_disp_toggle_fullscreen(mw_disp *d) {
    // Watching keeps the window off the screen; the watch's end puts its mode back.
    if (!d || !d->window || d->watch_active) return;
    // Acts on the window alone: d->fullscreen keeps its value, and the next mw_disp_apply_mode
    // decides again from the flags.
    if (is_fullscreen_now(d))
        leave_fullscreen(d);
    else
        enter_fullscreen(d);
}

int mw_disp_handover_holds(mw_disp *d) {
    if (!d) return 0;
    return d->way_back_pending || d->stay_fullscreen ||
           scenes(d).scene_kind(scenes(d).ctx, d) == MW_SCENE_DARK;
}

int mw_disp_standby_shown(mw_disp *) {
    return 0;
}

int mw_disp_standby_pending(mw_disp *) {
    return 0;
}

void mw_disp_set_aside_auto(mw_disp *d, int on) {
    if (d) d->aside_auto = on ? 1 : 0;
}

void mw_disp_set_pair_hint(mw_disp *d, int on) {
    // A repeated value returns before it asks for a redraw, so callers may set the hint as often
    // as they like.
    if (!d || d->pair_hint == (on ? 1 : 0)) return;
    d->pair_hint = on ? 1 : 0;
    d->idle.force_redraw = 1;
}

int mw_disp_pair_hint(const mw_disp *d) {
    return d ? d->pair_hint : 0;
}

void mw_disp_set_ready_window(mw_disp *d, int on) {
    if (!d) return;
    on = on ? 1 : 0;
    if (on != d->ready_window_on_desktop) {
        d->ready_window_on_desktop = on;
        // A ready window on the desktop has to be a window, so the wish to stay full screen after
        // a stream is dropped before the mode is applied.
        if (on) d->stay_fullscreen = 0;
    }
    d->idle.force_redraw = 1;
    mw_disp_apply_mode(d);
}

void mw_disp_set_ready_note(mw_disp *d, int on) {
    if (!d || d->ready_note == (on ? 1 : 0)) return;
    d->ready_note = on ? 1 : 0;
    d->idle.force_redraw = 1;
}

void mw_disp_set_show_on_imac(mw_disp *d, int on) {
    if (!d || d->show_on_imac == (on ? 1 : 0)) return;
    d->show_on_imac = on ? 1 : 0;
    d->idle.force_redraw = 1;
    mw_disp_apply_mode(d);
}

void mw_disp_set_stepped_aside(mw_disp *d, int on) {
    if (!d || d->stepped_aside == (on ? 1 : 0)) return;
    d->stepped_aside = on ? 1 : 0;
    d->idle.force_redraw = 1;
    mw_disp_apply_mode(d);
}

// A word from the environment or its file wins, and its position is the answer: 0 light, 1 dark.
// Otherwise the global AppleInterfaceStyle is read; a missing folder, a missing value or one that
// is not text means light.
int mw_disp_read_appearance(void) {
    static const char *const kWords[] = {"light", "dark"};
    int i =
        mw_word_switch_read("MW_RECEIVER_APPEARANCE", "appearance", kWords, 2, nullptr, nullptr);
    if (i >= 0) return i;
    std::string folder = mw::DefaultsStore::standardFolder();
    if (folder.empty()) return 0;
    mw::DefaultsStore store(folder);
    store.synchronize("NSGlobalDomain");
    auto value = store.get("NSGlobalDomain", "AppleInterfaceStyle");
    // Points into value, which therefore has to live until the comparison is done.
    const std::string *text = value ? value->asString() : nullptr;
    return text && strcasecmp(text->c_str(), "Dark") == 0 ? 1 : 0;
}

int mw_disp_is_dark(mw_disp *d) {
    if (!d) return 0;
    // Read once and then kept, so a later change of the setting does not show in this display.
    if (d->dark < 0) d->dark = mw_disp_read_appearance();
    return d->dark;
}

int mw_disp_reduce_motion(mw_disp *d) {
    if (!d) return 0;
    if (d->reduce_motion < 0) {
        static const char *const kWords[] = {"0", "1"};
        int i = mw_word_switch_read("MW_RECEIVER_REDUCE_MOTION", "reduce-motion", kWords, 2,
                                    nullptr, nullptr);
        d->reduce_motion = i >= 0 ? i : mw_reduce_motion_system();
    }
    // Still scenes count as reduced motion too, whatever the setting says. Only the setting is
    // cached.
    return d->reduce_motion == 1 || d->scene_motion == 0;
}

void mw_disp_window_appearance(mw_disp *d) {
    if (!d || !d->window) return;
    int dark = mw_disp_is_dark(d);
    if (d->appearance_applied != dark) d->appearance_applied = dark;
}

void mw_disp_window_appearance_reset(mw_disp *d) {
    if (d) d->appearance_applied = -1;
}

void mw_disp_set_night(mw_disp *d, int night) {
    // Three states are kept: any negative number becomes -1, for no answer, and any other non-zero
    // number becomes 1.
    if (d) d->night = night < 0 ? -1 : (night ? 1 : 0);
}

void mw_disp_set_arrival(mw_disp *d, int on) {
    if (d) d->arrival = on ? 1 : 0;
}

void mw_disp_set_mac_night(mw_disp *d, int night, int light_arrival) {
    if (!d) return;
    mw_disp_set_night(d, night);
    mw_disp_set_arrival(d, light_arrival);
    d->idle.force_redraw = 1; // a dark scene up now takes the new night at its next draw
}

int mw_disp_night_now(mw_disp *d, int hour) {
    return mw_night_hours(d ? d->night : -1, hour);
}

int mw_disp_arrival(mw_disp *d) {
    return d ? d->arrival : 1;
}

void mw_disp_set_session_flags(mw_disp *d, int open, int holds) {
    if (!d) return;
    d->session_open = open ? 1 : 0;
    // Holding counts only in an open session, so closing one clears both flags whatever the caller
    // passes.
    d->session_holds = open && holds ? 1 : 0;
}

void mw_disp_set_window_forwarding(mw_disp *d, int on) {
    if (!d) return;
    d->window_forwarding = on ? 1 : 0;
    mw_disp_apply_mode(d);
}

void mw_disp_set_input_capture(mw_disp *d, int on) {
    if (!d) return;
    d->input_capture = on ? 1 : 0;
    mw_disp_apply_mode(d);
}

int mw_disp_window_forwarding(mw_disp *d) {
    return d ? d->window_forwarding : 0;
}

int mw_disp_input_capture(mw_disp *d) {
    return d ? d->input_capture : 0;
}

uint32_t mw_disp_last_input_ticks(mw_disp *d) {
    return d ? d->last_input_ticks : 0;
}

// Tells whether the standby needs steady frames: a stream, a missing scene renderer, no scene or
// reduced motion each make it 0.
int mw_disp_animating(mw_disp *d) {
    if (!d || !d->scene_renderer || d->streaming) return 0;
    return scenes(d).scene_kind(scenes(d).ctx, d) != MW_SCENE_NONE && !mw_disp_reduce_motion(d);
}

int mw_disp_needs_redraw(mw_disp *d) {
    return d && d->scene_renderer && !d->streaming && d->idle.force_redraw ? 1 : 0;
}

int mw_disp_on_active_space(mw_disp *d) {
    // Without a window the answer is yes, the same as for one on the space in view.
    if (!d || !d->window) return 1;
    return mw_screen_window_on_active_space(mw_disp_x_window(d)) ? 1 : 0;
}

void mw_disp_fill(mw_disp *d, float red, float green, float blue) {
    if (!d || !d->renderer) return;
    auto code = [](float c) {
        c = std::clamp(c, 0.0f, 1.0f);
        // Adding a half rounds to the nearest step: 30 / 255 comes back as 30 even if the float
        // lies slightly under it. The clamp before it keeps the cast within a byte.
        return static_cast<Uint8>(c * 255.0f + 0.5f);
    };
    Uint8 r = 0, g = 0, b = 0, a = 0;
    // The renderer's draw colour is shared with other drawing, so it is saved here and put back
    // after the fill.
    SDL_GetRenderDrawColor(d->renderer, &r, &g, &b, &a);
    SDL_SetRenderDrawColor(d->renderer, code(red), code(green), code(blue), 255);
    SDL_RenderClear(d->renderer);
    // The fill replaces what the last put left in the window, so the next put must not send
    // changes only.
    d->put_frame = 0;
    d->put_exposed = 0;
    SDL_RenderPresent(d->renderer);
    SDL_SetRenderDrawColor(d->renderer, r, g, b, a);
}

void mw_disp_fill_clear(mw_disp *d) {
    if (!d) return;
    d->idle.force_redraw = 1;
    // A resting picture would otherwise stay under the fill until its next frame.
    if (d->streaming && d->texture) mw_disp_present_picture(d);
}

void mw_disp_mark_paired(mw_disp *d) {
    if (d) d->idle.force_redraw = 1;
}

int mw_disp_key_held(const mw_disp *d, int mac_code) {
    if (!d || mac_code < 0 || mac_code >= 128) return 0;
    // One bit per key in 16 bytes: code 37 is bit 5 of byte 4.
    return (d->keys_down[mac_code / 8] >> (mac_code % 8)) & 1;
}

// Gives -1 only for missing parts. Sizes that cannot be read stay 0 in the result, and negative
// ones become 0.
int mw_disp_get_info(mw_disp *d, mw_disp_info *out) {
    if (!d || !d->window || !d->renderer || !out) return -1;
    *out = mw_disp_info{};
    int index = SDL_GetWindowDisplayIndex(d->window);
    out->display_index = index < 0 ? 0 : index;
    auto size = [](int v) { return v > 0 ? static_cast<uint32_t>(v) : 0u; };
    SDL_DisplayMode mode{};
    if (SDL_GetCurrentDisplayMode(out->display_index, &mode) == 0) {
        out->mode_width = size(mode.w);
        out->mode_height = size(mode.h);
    }
    int w = 0, h = 0;
    SDL_GetWindowSize(d->window, &w, &h);
    out->window_width = size(w);
    out->window_height = size(h);
    if (SDL_GetRendererOutputSize(d->renderer, &w, &h) == 0) {
        out->output_width = size(w);
        out->output_height = size(h);
    }
    mw_screen_panel panel{};
    if (mw_screen_panel_of(mw_disp_x_window(d), &panel) == 0 && panel.pixel_width > 0 &&
        panel.pixel_height > 0) {
        out->pixel_width = size(panel.pixel_width);
        out->pixel_height = size(panel.pixel_height);
    } else {
        // Without a measured panel the larger of output and mode is taken for each side, so a
        // window 980 wide on a mode 1920 wide reports 1920.
        out->pixel_width = std::max(out->output_width, out->mode_width);
        out->pixel_height = std::max(out->output_height, out->mode_height);
    }
    const char *name = SDL_GetDisplayName(out->display_index);
    snprintf(out->name, sizeof out->name, "%s", name && *name ? name : "Receiver Display");
    return 0;
}

int mw_disp_get_window_frame(mw_disp *d, int *x, int *y, int *width, int *height) {
    if (!d || !d->window) return -1;
    int wx = 0, wy = 0, ww = 0, wh = 0;
    SDL_GetWindowPosition(d->window, &wx, &wy);
    SDL_GetWindowSize(d->window, &ww, &wh);
    if (ww <= 0 || wh <= 0) return -1;
    int index = SDL_GetWindowDisplayIndex(d->window);
    SDL_Rect bounds{0, 0, 0, 0};
    // Unknown bounds are replaced by ones whose lower edge is the window's own, which makes the
    // reported y 0.
    if (index < 0 || SDL_GetDisplayBounds(index, &bounds) != 0) bounds = {0, wy + wh, 0, 0};
    if (x) *x = wx;
    // y is counted upwards from the display's lower edge: on a display 1080 high a window at 100
    // with height 620 ends at 720, so y is 360.
    if (y) *y = bounds.y + bounds.h - (wy + wh);
    if (width) *width = ww;
    if (height) *height = wh;
    return 0;
}

void mw_local_computer_name(char *buf, size_t size) {
    if (!buf || size == 0) return;
    // Emptied first, so a lookup that succeeds without writing a name is recognised and the short
    // host name is used instead.
    buf[0] = '\0';
    if (mw_sys_computer_name(buf, size) == 0 && buf[0]) return;
    mw_host_short_name_system(buf, size);
}

// Only where output pixels are the screen's, so the window's place says where each one lies.
void mw_disp_offer_frame(mw_disp *d) {
    // Both ways of showing a frame come through here before the window changes. The hook gets the
    // window's place and a function for reading pixels, so nothing is copied unless it asks.
    if (!d || !d->frame_hook || !d->renderer || !d->window) return;
    int w = 0, h = 0, ww = 0, wh = 0, x = 0, y = 0;
    if (SDL_GetRendererOutputSize(d->renderer, &w, &h) != 0 || w <= 0 || h <= 0) return;
    SDL_GetWindowSize(d->window, &ww, &wh);
    if (ww != w || wh != h) return;
    SDL_GetWindowPosition(d->window, &x, &y);
    d->frame_hook(d->frame_hook_ctx, x, y, w, h, read_output, d);
}
