/*
 * Puts the SDL picture window behind plain functions that take it as an opaque pointer, so callers
 * need neither its type nor SDL. Most of them cast the pointer and pass the call on, turning bools
 * into ints and back where needed. Creation fetches the standby's scene table before it makes the
 * window and then binds the window to the standby; destruction undoes this in the opposite order.
 * The functions keep no state of their own.
 */
#include "receiver/program/wire_picture_window.h"

#include "platform/screen/screen.h"
#include "receiver/display/cursor_scale.h"
#include "receiver/display/disp_clock.h"
#include "receiver/display/monitor/display_monitor.h"
#include "receiver/display/picture_window.h"
#include "receiver/display/window_events.h"
#include "receiver/program/wire_standby.h"

#include <SDL.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char *mw_session_locked_reason(void *ctx) {
    // Read again on each call. Only the exact text "0" turns the wait off; an unset variable or
    // other text leaves the monitor's answer in force.
    const char *v = getenv("MW_RECEIVER_FULLSCREEN_WAIT_UNLOCK");
    if (v && strcmp(v, "0") == 0) return nullptr;
    return mw_display_monitor_locked_reason(ctx);
}

void *mw_picture_window_create(bool windowed, char *err, size_t err_size, void *) {
    // A cursor scale an earlier run left enlarged is put back before anything shows.
    mw_cursor_scale_recover();
    // Full screen asked on a locked screen or a sleeping display waits: the core's full-screen
    // wait applies the mode again once the console is unlocked and awake.
    mw_disp_hooks hooks{};
    // The first call makes the standby's scene table. It is null when that fails, and the window
    // is then created without scenes.
    hooks.scenes = mw_standby_scenes();
    hooks.locked_reason = mw_session_locked_reason;
    mw_disp *d = mw_disp_create_with(windowed ? 0 : 1, &hooks);
    // A failed creation binds null, so a later mw_standby_main_queue finds no display and makes no
    // way window.
    mw_standby_bind(d);
    if (!d) {
        // The window has logged its own step; the core adds the sentence a user can act on.
        const char *why = SDL_GetError();
        // SDL gives an empty string when it has no error of its own, and the fixed wording then
        // fills the brackets. A long reason is cut to err_size, terminator included.
        snprintf(err, err_size,
                 "no display to show the picture on (%s): run it on a desktop, or set DISPLAY",
                 why && *why ? why : "the picture window could not be made");
    }
    return d;
}

int mw_picture_window_shield_level(void *display) {
    return mw_shield_window_level(static_cast<mw_disp *>(display));
}

int mw_picture_window_level(void *display) {
    return mw_disp_window_level(static_cast<mw_disp *>(display));
}

void mw_picture_window_set_level(void *display, int level) {
    mw_disp_set_window_level(static_cast<mw_disp *>(display), level);
}

void mw_picture_window_show(void *display, void *) {
    mw_disp_show(static_cast<mw_disp *>(display), 0);
}

bool mw_picture_window_poll(void *display, void *) {
    return mw_disp_poll_events(static_cast<mw_disp *>(display)) != 0;
}

void mw_picture_window_wait(void *, int ms, void *) {
    // With a null event SDL leaves what arrived in the queue, so the next poll still handles it.
    // An event, a pushed wake included, ends the wait before ms is over.
    SDL_WaitEventTimeout(nullptr, ms);
}

void mw_picture_window_destroy(void *display, void *) {
    // The standby forgets the window before it is destroyed. The release comes last because it
    // frees the ready window behind the scene table that this window was created with.
    mw_standby_bind(nullptr);
    mw_disp_destroy(static_cast<mw_disp *>(display));
    mw_standby_release();
}

uint32_t mw_picture_window_wake_register(void *) {
    // SDL reports that no user event is left as the largest Uint32. That becomes 0, which is never
    // a registered type, since user events start far above it.
    Uint32 type = SDL_RegisterEvents(1);
    return type == static_cast<Uint32>(-1) ? 0 : type;
}

bool mw_picture_window_wake_push(uint32_t type) {
    SDL_Event e{};
    e.type = type;
    // SDL returns 1 only when the event was queued; 0 (filtered out) and negative results (an
    // error, such as a full queue) both give false.
    return SDL_PushEvent(&e) == 1;
}

int mw_picture_window_info(void *display, mw_disp_info *out) {
    // A call that succeeds but leaves the mode's width or height at 0 is still a failure. The
    // record may have been written by then, so callers must not use it after -1.
    if (!out || mw_disp_get_info(static_cast<mw_disp *>(display), out) != 0) return -1;
    return out->mode_width && out->mode_height ? 0 : -1;
}

void mw_picture_window_set_night(void *display, int night, bool light_arrival) {
    mw_disp_set_mac_night(static_cast<mw_disp *>(display), night, light_arrival ? 1 : 0);
}

void mw_picture_window_set_streaming(void *display, bool on) {
    mw_disp_set_streaming(static_cast<mw_disp *>(display), on ? 1 : 0);
}

void mw_picture_window_upload_nv12(void *display, const uint8_t *y, int y_pitch, const uint8_t *uv,
                                   int uv_pitch, int width, int height) {
    mw_disp_upload_nv12(static_cast<mw_disp *>(display), y, y_pitch, uv, uv_pitch, width, height);
}

void mw_picture_window_set_aside_auto(void *display, bool on) {
    mw_disp_set_aside_auto(static_cast<mw_disp *>(display), on ? 1 : 0);
}

void mw_picture_window_set_pair_hint(void *display, bool on) {
    mw_disp_set_pair_hint(static_cast<mw_disp *>(display), on ? 1 : 0);
}

int64_t mw_picture_window_ms_since_input(void *display) {
    auto *d = static_cast<mw_disp *>(display);
    uint32_t last = mw_disp_last_input_ticks(d);
    if (!d || last == 0) return -1;
    // The unsigned subtraction stays right across the wrap: with last at 4294967290 and now at 10
    // it gives 16. The result is widened only afterwards, so it cannot be mistaken for the -1
    // above.
    return static_cast<uint32_t>(mw_disp_ticks(d) - last); // ticks wrap after 49 days
}

int mw_picture_window_frame_ms(void *display) {
    auto *d = static_cast<mw_disp *>(display);
    SDL_DisplayMode mode{};
    if (!d || !d->window || SDL_GetWindowDisplayMode(d->window, &mode) != 0 ||
        mode.refresh_rate <= 0)
        return 0;
    // Whole division rounds down: 60 Hz gives 16 and 144 Hz gives 6. A rate above 1000 would give
    // 0, which means unknown here, so the result is held at 1 or more.
    return std::max(1, 1000 / mode.refresh_rate);
}

bool mw_picture_window_animating(void *display) {
    return mw_disp_animating(static_cast<mw_disp *>(display)) != 0;
}

bool mw_picture_window_needs_redraw(void *display) {
    return mw_disp_needs_redraw(static_cast<mw_disp *>(display)) != 0;
}

void mw_picture_window_set_mac_cursor(void *display, int x, int y, int width, int height,
                                      bool visible, int type, bool large) {
    mw_disp_set_cursor(static_cast<mw_disp *>(display), x, y, width, height, visible ? 1 : 0, type,
                       large ? 1 : 0);
}

void mw_picture_window_clear_mac_cursor(void *display) {
    // Visible is 0, which hides the cursor; width and height are 1 so that they are not zero even
    // here.
    mw_disp_set_cursor(static_cast<mw_disp *>(display), 0, 0, 1, 1, 0, 0, 0);
}

void *mw_picture_window_sdl(void *display) {
    return mw_disp_window(static_cast<mw_disp *>(display));
}

void mw_picture_window_attach_layer(void *display, void *layer, unsigned wake_event) {
    mw_disp_attach_layer(static_cast<mw_disp *>(display), static_cast<mw_picture_layer *>(layer),
                         wake_event);
}

// The ctx has to stay valid until another call replaces it. The presenter's stop therefore sets
// null here before it destroys the scenes it passed in.
void mw_picture_window_set_overlay(void *display,
                                   int (*fn)(void *ctx, uint32_t *words, int w, int h, int pitch,
                                             int straight),
                                   void *ctx) {
    mw_disp_set_overlay(static_cast<mw_disp *>(display), fn, ctx);
}

void mw_picture_window_set_frame_hook(void *display, mw_disp_frame_fn fn, void *ctx) {
    mw_disp_set_frame_hook(static_cast<mw_disp *>(display), fn, ctx);
}

void mw_picture_window_draw_layer(void *display) {
    mw_disp_draw_layer(static_cast<mw_disp *>(display));
}

void mw_picture_window_settle_put(void *display) {
    mw_disp_settle_put(static_cast<mw_disp *>(display));
}

void mw_picture_window_set_presenter_cursor(void *display, bool on) {
    mw_disp_set_presenter_cursor(static_cast<mw_disp *>(display), on ? 1 : 0);
}

bool mw_picture_window_full_screen(void *display) {
    return mw_disp_window_in_fullscreen(static_cast<mw_disp *>(display)) != 0;
}

void mw_picture_window_toggle_full_screen(void *display) {
    mw_disp_toggle_fullscreen(static_cast<mw_disp *>(display));
}

void mw_picture_window_watch_mode(void *display, bool on) {
    mw_disp_watch_hold_set(static_cast<mw_disp *>(display), on ? 1 : 0);
}

void mw_picture_window_computer_name(char *buf, size_t size) {
    mw_local_computer_name(buf, size);
}

void mw_picture_window_keep_awake(void *) {
    // The setting holds for the whole process and is not counted, so a single allow ends the
    // effect of several keep-awake calls.
    SDL_DisableScreenSaver();
}

void mw_picture_window_allow_sleep(void *) {
    SDL_EnableScreenSaver();
}

void mw_picture_window_set_show_on_imac(void *display, bool on) {
    mw_disp_set_show_on_imac(static_cast<mw_disp *>(display), on ? 1 : 0);
}

bool mw_picture_window_on_active_space(void *display) {
    return mw_disp_on_active_space(static_cast<mw_disp *>(display)) != 0;
}

void mw_picture_window_mark_paired(void *display) {
    mw_disp_mark_paired(static_cast<mw_disp *>(display));
}

void mw_picture_window_fill(void *display, int red, int green, int blue) {
    auto *d = static_cast<mw_disp *>(display);
    // One negative channel is enough to clear the fill. Otherwise each channel is scaled to 0..1
    // below, so 51 becomes 0.2 and 255 becomes 1.0.
    if (red < 0 || green < 0 || blue < 0) {
        mw_disp_fill_clear(d);
        return;
    }
    mw_disp_fill(d, float(red) / 255.0f, float(green) / 255.0f, float(blue) / 255.0f);
}

void mw_picture_window_set_ready_window(void *display, bool on) {
    mw_disp_set_ready_window(static_cast<mw_disp *>(display), on ? 1 : 0);
}

void mw_picture_window_set_session(void *display, bool live, bool handover_holds) {
    mw_disp_set_session_flags(static_cast<mw_disp *>(display), live ? 1 : 0,
                              handover_holds ? 1 : 0);
}
