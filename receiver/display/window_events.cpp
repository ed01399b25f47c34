/*
 * Pumps SDL's event queue and turns events into state on the display record: quitting, time of
 * last input, redraw flags, the start of an Esc hold and, while forwarding, Mac key codes in a
 * local queue that mw_disp_take_input empties. A poll first settles the last put, then offers
 * events to the tap and handles what it leaves, and last redraws an exposed picture and checks the
 * Esc hold. keys_down remembers which presses were forwarded, so their releases go out whatever
 * modifiers are held by then.
 */
#include "receiver/display/window_events.h"

#include "platform/display/window_shm_put.h"
#include "receiver/display/disp_clock.h"
#include "receiver/display/picture_window.h"
#include "receiver/input/input_kinds.h"
#include "receiver/input/keymap.h"

#include <SDL.h>

#include <cstdio>

namespace {

constexpr uint32_t kEscHoldMs = 2000;
constexpr int kEscKey = 27;
constexpr int kKeyK = 107;

// One bit per key code, eight to a byte: code 53 is bit 5 of byte 6. The caller must keep code
// within 0..127.
bool key_bit(const mw_disp *d, int code) {
    return (d->keys_down[code / 8] >> (code % 8)) & 1;
}
void set_key_bit(mw_disp *d, int code, bool on) {
    auto mask = static_cast<uint8_t>(1u << (code % 8));
    if (on)
        d->keys_down[code / 8] |= mask;
    else
        d->keys_down[code / 8] &= static_cast<uint8_t>(~mask);
}

void queue(mw_disp *d, uint32_t kind, int code) {
    mw_local_key_event e{kind, {0, 0, 0, 0, code, 0}};
    mw_local_key_queue_push(&d->local_input, &e);
}

void forward_key(mw_disp *d, const SDL_KeyboardEvent &k) {
    bool down = k.type == SDL_KEYDOWN;
    // Auto-repeat is dropped, so a held key is queued as one press.
    if (down && k.repeat) return;
    int code =
        mw_keymap_mac_of_sdl(k.keysym.scancode, d->iso_keyboard ? MW_KEYS_ISO : MW_KEYS_ANSI);
    // Comes before the shortcuts: if K is pressed alone and Command, Control and Option join it,
    // its release would otherwise be swallowed below and the Mac would keep the key down.
    if (!down && code >= 0 && code < 128 && key_bit(d, code)) {
        set_key_bit(d, code, false);
        queue(d, MW_INPUT_KEY_UP, code);
        return;
    }
    Uint16 mod = k.keysym.mod;
    bool command = (mod & KMOD_GUI) != 0, control = (mod & KMOD_CTRL) != 0;
    bool option = (mod & KMOD_ALT) != 0;
    // Shortcuts act on the press and swallow the release as well, so neither reaches the Mac as a
    // key.
    if (command && control) {
        SDL_Keycode sym = k.keysym.sym;
        if (sym == kKeyK && option) {
            if (down) queue(d, MW_INPUT_DEACTIVATE, 0);
            return;
        }
        if (sym == SDLK_LEFT || sym == SDLK_RIGHT) {
            if (down)
                queue(d,
                      sym == SDLK_LEFT ? MW_INPUT_SWITCH_PREV_TARGET : MW_INPUT_SWITCH_NEXT_TARGET,
                      0);
            return;
        }
    }
    // Stands after the shortcuts, which go by SDL's key symbol and so work without a Mac code.
    if (code < 0) return;
    if (down) {
        if (code < 128) set_key_bit(d, code, true);
        queue(d, MW_INPUT_KEY_DOWN, code);
    } else {
        // Reached by releases with no bit set: codes from 128 up, or keys pressed before
        // forwarding began.
        queue(d, MW_INPUT_KEY_UP, code);
    }
}

void install_click(mw_disp *d, const SDL_MouseButtonEvent &b) {
    const mw_disp_idle &idle = d->idle;
    if (!idle.install_shown || d->way_back_pending || !d->window) return;
    if (SDL_GetWindowFlags(d->window) & SDL_WINDOW_FULLSCREEN) return;
    int ww = 0, wh = 0;
    SDL_GetWindowSize(d->window, &ww, &wh);
    if (ww <= 0 || wh <= 0 || idle.layout_width <= 0 || idle.layout_height <= 0 ||
        idle.install_w <= 0)
        return;
    // The button's frame is in layout units and the click in window units. With a layout 1920 wide
    // in a window 960 wide, a click at x 480 is tested as 960.
    double x = static_cast<double>(b.x) * idle.layout_width / ww;
    double y = static_cast<double>(b.y) * idle.layout_height / wh;
    if (x < idle.install_x || y < idle.install_y || x > idle.install_x + idle.install_w ||
        y > idle.install_y + idle.install_h)
        return;
    fprintf(stderr, "[disp] Install and Relaunch\n");
    d->hooks.scenes->install_now(d->hooks.scenes->ctx);
}

} // namespace

int mw_mac_key_code(int scancode) {
    return mw_keymap_mac_of_sdl(scancode, MW_KEYS_ANSI);
}

void mw_disp_handle_event(mw_disp *d, const SDL_Event *e) {
    if (!d || !e) return;
    // The layer's event type is known at run time alone, so it cannot be a case label. Zero means
    // there is none. It returns before the input time is touched, so a redraw does not count as
    // input.
    if (d->layer_event && e->type == d->layer_event) {
        mw_disp_draw_layer(d);
        return;
    }
    uint32_t now = mw_disp_ticks(d);
    switch (e->type) {
    case SDL_QUIT:
        d->quit = 1;
        return;
    case SDL_WINDOWEVENT:
        d->last_input_ticks = now;
        d->idle.force_redraw = 1;
        d->idle.visibility_ticks = 0;
        // Shown, exposed or resized, the window may have lost what was put into it: the
        // next put is whole.
        if (e->window.event == SDL_WINDOWEVENT_EXPOSED && d->put_frame && d->window &&
            e->window.windowID == SDL_GetWindowID(d->window))
            d->put_exposed = 1;
        // Cleared after the test above, which needs to know whether the last picture was a put.
        d->put_frame = 0;
        return;
    case SDL_MOUSEMOTION:
        d->last_input_ticks = now;
        // Motion while forwarding counts as input but leaves the idle screen's own motion time
        // alone.
        if (!d->window_forwarding) d->idle.last_motion_ticks = now;
        return;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEWHEEL:
        d->last_input_ticks = now;
        return;
    case SDL_MOUSEBUTTONUP:
        d->last_input_ticks = now;
        if (e->button.button == SDL_BUTTON_LEFT) install_click(d, e->button);
        return;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        break;
    default:
        return;
    }
    d->last_input_ticks = now;
    const SDL_KeyboardEvent &k = e->key;
    // Runs before the forwarding branch, so a hold begun before forwarding was switched on still
    // ends with the key's release.
    if (k.type == SDL_KEYUP && k.keysym.sym == kEscKey) d->esc_down = 0;
    if (d->window_forwarding) {
        forward_key(d, k);
        return;
    }
    // Zero means Esc is not held, so the low bit is set to keep a press at tick 0 from looking
    // like none. A press at tick 1000 is stored as 1001, and the poll masks the bit off again.
    if (k.type == SDL_KEYDOWN && k.keysym.sym == kEscKey && !k.repeat && !d->input_capture &&
        d->esc_down == 0)
        d->esc_down = now | 1u;
}

void mw_disp_set_event_tap(mw_disp *d, mw_disp_event_tap_fn tap, void *ctx) {
    if (!d) return;
    d->event_tap = tap;
    d->event_tap_ctx = tap ? ctx : nullptr;
}

int mw_disp_poll_events(mw_disp *d) {
    if (!d) return 0;
    // The last pass's put has been read by now (the pass went on meanwhile); a put the server
    // refused is drawn again the other way.
    if (!mw_window_shm_settle(d->shm)) {
        d->put_frame = 0;
        if (d->texture) mw_disp_present_picture(d);
    }
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        // Keys the picture window forwards to the Mac are the Mac's alone.
        bool forwarded = d->window_forwarding && (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) &&
                         d->window && e.key.windowID == SDL_GetWindowID(d->window);
        if (d->event_tap && !forwarded && d->event_tap(d->event_tap_ctx, &e)) continue;
        mw_disp_handle_event(d, &e);
    }
    // Done once after the loop, so several exposures in one pass cost a single redraw.
    if (d->put_exposed) {
        d->put_exposed = 0;
        if (d->texture) mw_disp_present_picture(d);
    }
    // Tested at each poll and not on an event, because a held key brings nothing but repeats,
    // which are ignored. Stored as 1001, a press at tick 1000 quits from tick 3000 on.
    if (d->esc_down && mw_disp_ticks(d) - (d->esc_down & ~1u) >= kEscHoldMs) {
        fprintf(stderr, "[disp] Esc held for 2 s: quitting\n");
        d->esc_down = 0;
        d->quit = 1;
    }
    return d->quit;
}

int mw_disp_take_input(mw_disp *d, mw_local_key_event *out) {
    return d ? mw_local_key_queue_pop(&d->local_input, out) : 0;
}
