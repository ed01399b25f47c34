#include "receiver/program/wire_presenter.h"

#include "platform/screen/screen.h"
#include "receiver/display/cursor_scale.h"
#include "receiver/display/hardware_cursor.h"
#include "receiver/present/diag_switches.h"
#include "receiver/present/gpu_self_check.h"
#include "receiver/present/present_switches.h"
#include "receiver/present/presenter_services.h"
#include "receiver/present/tile_cursor.h"
#include "receiver/present/tile_way.h"
#include "receiver/present/window_bridge.h"
#include "receiver/program/wire_light_scenes.h"
#include "receiver/program/wire_picture_window.h"
#include "receiver/session/receiver.h"

#include <SDL.h>

namespace {

const mw_presenter_ops kTilePresenter = [] {
    mw_presenter_ops o{};
    mw_tile_presenter_fill_ops(&o);
    return o;
}();

mw_tile_window *g_window = nullptr;
// The light over the screen: the presenter's scene table, the view's host and the cover.
mw_light_scenes *g_light = nullptr;

SDL_Window *sdl(void *display) {
    return static_cast<SDL_Window *>(mw_picture_window_sdl(display));
}

// The Mac's cursor as SDL's cursor over the picture window; moves through the screen
// layer's one warp, which any thread may call.
const mw_tile_cursor_ops kCursor = [] {
    mw_tile_cursor_ops o{};
    o.make = [](void *, const uint8_t *bgra, int w, int h, int ow, int oh, int hx,
                int hy) -> void * { return mw_hw_cursor_create(bgra, w, h, ow, oh, hx, hy); };
    o.set = [](void *, void *cursor) {
        SDL_SetCursor(cursor ? static_cast<SDL_Cursor *>(cursor) : SDL_GetDefaultCursor());
    };
    o.release = [](void *, void *cursor) { mw_hw_cursor_free(static_cast<SDL_Cursor *>(cursor)); };
    o.hide = [](void *, int hide) { SDL_ShowCursor(hide ? SDL_DISABLE : SDL_ENABLE); };
    // The picture fills the window, so the Mac's screen maps onto the window's rectangle
    // (the whole screen in full screen).
    o.screen = [](void *ctx, int *x, int *y, int *w, int *h) {
        SDL_Window *win = sdl(ctx);
        if (!win) return -1;
        SDL_GetWindowPosition(win, x, y);
        SDL_GetWindowSize(win, w, h);
        return *w > 0 && *h > 0 ? 0 : -1;
    };
    o.pixels_per_point = [](void *) { return 1.0; };
    o.cursor_scale = [](void *) { return mw_cursor_scale_process(); };
    o.warp = [](void *, int x, int y) { return mw_screen_warp_pointer(x, y); };
    return o;
}();

mw_tile_cursor_ops g_cursor{};

// The picture window as the presenter's window (the view is the bridge's picture layer).
const mw_tile_window_ops kHost = [] {
    mw_tile_window_ops o = *mw_tile_window_ops_none();
    o.window = [](void *ctx) -> void * { return sdl(ctx); };
    o.full_screen = [](void *ctx) { return mw_picture_window_full_screen(ctx) ? 1 : 0; };
    // The return to full screen: the window has no notification of its own, so the presenter
    // hears of the entry here.
    o.toggle_full_screen = [](void *ctx) {
        mw_picture_window_toggle_full_screen(ctx);
        if (g_window && mw_picture_window_full_screen(ctx))
            mw_tile_window_entered_full_screen(mw_tile_window_presenter(g_window));
    };
    o.frame_size = [](void *ctx, double *w, double *h) {
        int ww = 0, wh = 0;
        if (SDL_Window *win = sdl(ctx)) SDL_GetWindowSize(win, &ww, &wh);
        *w = ww;
        *h = wh;
    };
    o.show_system_cursor = [](void *) { SDL_ShowCursor(SDL_ENABLE); };
    return o;
}();

mw_tile_window_ops g_host{};

// The view's host over the picture, as the window draws it.
int compose_overlay(void *ctx, uint32_t *words, int w, int h, int pitch, int straight) {
    auto *light = static_cast<mw_light_scenes *>(ctx);
    if (!mw_scene_host_compose(mw_light_scenes_view_host(light), mw_light_scenes_now(light), words,
                               w, h, pitch))
        return 0;
    if (straight) mw_scene_overlay_straighten(words, w, h, pitch);
    return 1;
}

} // namespace

void mw_tile_program_main_queue(mw_main_queue *queue, void *) {
    mw_light_scenes_set_main_queue(g_light, queue);
}

mw_light_backdrop *mw_tile_program_cover(void) {
    return mw_light_scenes_cover(g_light);
}

void mw_tile_program_scenes_step(void *display, void *) {
    if (!g_light || !display) return;
    int w = 0, h = 0;
    if (SDL_Window *win = sdl(display)) SDL_GetWindowSize(win, &w, &h);
    if (mw_light_scenes_step(g_light, w, h, 1)) mw_picture_window_draw_layer(display);
}

bool mw_tile_program_animating(void *display) {
    return mw_picture_window_animating(display) || mw_light_scenes_animating(g_light);
}

bool mw_tile_program_start(mw_receiver *r, mw_picture_layer *layer) {
    if (!r || !layer || g_window) return g_window != nullptr;
    mw_tile_presenter_config config;
    config.self_check = mw_gpu_self_check_consult;
    g_window = mw_tile_window_create(layer, &config, 0);
    if (!g_window) return false;
    mw_tile_presenter *p = mw_tile_window_presenter(g_window);
    if (r->display) {
        // The light draws with the presenter's device; its scenes show over the picture.
        mw_light_scenes_config light;
        light.device = p->device;
        light.log = p->log;
        g_light = mw_light_scenes_create(light);
        p->way.scenes = mw_light_scenes_ops(g_light);
        mw_tile_window_set_view_host(g_window, mw_light_scenes_view_host(g_light));
        mw_picture_window_set_overlay(r->display, compose_overlay, g_light);
        // What the cover composes over while it is up and not opaque.
        mw_picture_window_set_frame_hook(r->display, mw_light_scenes_frame_presented, g_light);
        g_host = kHost;
        g_host.ctx = r->display;
        mw_tile_window_set_host(g_window, &g_host);
        g_cursor = kCursor;
        g_cursor.ctx = r->display;
        mw_tile_cursor_use(p, &g_cursor);
        // A system prompt puts the picture window under it, never above the shield.
        mw_prompt_window_hooks prompt;
        prompt.ctx = r->display;
        prompt.shield_level = mw_picture_window_shield_level;
        prompt.window_level = mw_picture_window_level;
        prompt.set_window_level = mw_picture_window_set_level;
        mw_tile_set_prompt_window_hooks(&prompt);
    }
    // The periodic reload of the diagnostic switches applies a cursor-pace or drag-sync change
    // to this presenter at once.
    mw_diag_hooks hooks;
    mw_tile_cursor_diag_hooks(p, &hooks);
    mw_diag_set_hooks(&hooks);
    r->presenter = p;
    r->ops.presenter = &kTilePresenter;
    return true;
}

void mw_tile_program_stop(mw_receiver *r) {
    if (!g_window) return;
    mw_diag_set_hooks(nullptr);
    mw_tile_set_prompt_window_hooks(nullptr);
    if (r && r->presenter == mw_tile_window_presenter(g_window)) {
        r->presenter = nullptr;
        r->ops.presenter = nullptr;
    }
    if (g_light) {
        // Scenes still running let go of their layers before the table goes.
        mw_tile_presenter *p = mw_tile_window_presenter(g_window);
        mw_tile_hand_over_clear(p, 0);
        mw_tile_sunset_over(p, 1);
        if (r && r->display) {
            mw_picture_window_set_overlay(r->display, nullptr, nullptr);
            mw_picture_window_set_frame_hook(r->display, nullptr, nullptr);
        }
        mw_tile_window_set_view_host(g_window, nullptr);
    }
    // The window's put under way holds a lent picture: it lets go before the bridge waits for
    // its pictures back.
    if (r && r->display) mw_picture_window_settle_put(r->display);
    mw_tile_window_destroy(g_window);
    g_window = nullptr;
    mw_light_scenes_destroy(g_light);
    g_light = nullptr;
}
