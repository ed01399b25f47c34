/*
 * Gives the way's operations table a real SDL window on X11: it notices full-screen switches,
 * colours the window while the cover stands and can stretch a plain window over its screen. look()
 * compares SDL's full-screen flag with the one it saw last and turns a difference into move notes
 * for mw_window_moves. Polls, mode changes and the settled, toggle and borderless calls go through
 * look(), so their answers rest on the window's present state. Chrome and borderless save what
 * they replace together with the window it came from, and put it back on that window alone.
 */
#include "receiver/display/way/way_window_x11.h"

#include "platform/screen/screen.h"
#include "platform/screen/x_window_state.h"
#include "receiver/display/disp.h"
#include "receiver/display/picture_window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <memory>

// The display, cover, queue, scene and layout are borrowed. The window itself is read from the
// display record at each use, so a replaced window shows up as a mismatch with chrome_window,
// borderless_window or the watched window in moves.
struct mw_way_window_x11 {
    mw_disp *d = nullptr;
    mw_light_backdrop *cover = nullptr;
    mw_main_queue *queue = nullptr;
    mw_scene_state *scene = nullptr;
    const mw_scene_layout *layout = nullptr;
    mw_window_moves moves{};
    int seen_flag = -1; // SDL's full-screen flag at the last look; -1 before the first

    // Cover chrome: applied, the colour last applied and the renderer's own clear colour.
    SDL_Window *chrome_window = nullptr;
    // Applied says the cover's colour is on; saved says saved_draw holds the renderer's own
    // colour. Saved stays set when the chrome goes off, so the renderer's colour is read once per
    // window.
    int chrome_applied = 0, chrome_saved = 0;
    uint32_t chrome_colour = 0;
    Uint8 saved_draw[4] = {0, 0, 0, 255};

    // Borderless: on, and what it changed.
    SDL_Window *borderless_window = nullptr;
    int borderless_on = 0;
    int saved_x = 0, saved_y = 0, saved_w = 0, saved_h = 0;
    int saved_bordered = 1, saved_above = 0, saved_level = 0;
};

namespace {

constexpr const char *kAbove = "_NET_WM_STATE_ABOVE";

mw_way_window_x11 *self(void *ctx) {
    return static_cast<mw_way_window_x11 *>(ctx);
}

SDL_Window *window_of(const mw_way_window_x11 *x) {
    return x->d ? x->d->window : nullptr;
}

// False when SDL runs on something other than X11 or has no handles yet. Callers then skip the X
// requests and still make the SDL ones.
bool x_handles(SDL_Window *w, Display **dpy, Window *xwin) {
    SDL_SysWMinfo info;
    // SDL reads this version to learn the struct's layout, so it must be filled in before the
    // query.
    SDL_VERSION(&info.version);
    if (!w || !SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    *dpy = info.info.x11.display;
    *xwin = info.info.x11.window;
    return *dpy && *xwin;
}

// Desktop full screen contains the SDL_WINDOW_FULLSCREEN bit, so this test catches both kinds. It
// tells what was asked for, not that the window has reached its size.
int flag_full(SDL_Window *w) {
    return w && (SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN) ? 1 : 0;
}

// The bounds of the display the window is on, else of the first one.
bool screen_bounds(SDL_Window *w, SDL_Rect *out) {
    int index = w ? SDL_GetWindowDisplayIndex(w) : -1;
    if (index >= 0 && SDL_GetDisplayBounds(index, out) == 0 && out->w > 0 && out->h > 0)
        return true;
    return SDL_GetDisplayBounds(0, out) == 0 && out->w > 0 && out->h > 0;
}

// Flagged full screen and as large as its display: in full screen, settled.
int fills_screen(SDL_Window *w) {
    SDL_Rect b{};
    if (!flag_full(w) || !screen_bounds(w, &b)) return 0;
    int ww = 0, wh = 0;
    SDL_GetWindowSize(w, &ww, &wh);
    return ww == b.w && wh == b.h ? 1 : 0;
}

// An unset hint counts as true.
bool spaces_hint() {
    return SDL_GetHintBoolean(SDL_HINT_VIDEO_MAC_FULLSCREEN_SPACES, SDL_TRUE) == SDL_TRUE;
}

// Looks at the window once: a changed flag is the receiver's own request (a move begins); a
// running move ends when the window has settled where it was going.
void look(mw_way_window_x11 *x) {
    SDL_Window *w = window_of(x);
    if (!w) return;
    // Comes before the flag is compared: a window not watched until now starts with no move
    // running and with its present state as settled.
    mw_window_watch_moves(&x->moves, w, fills_screen(w));
    const int flag = flag_full(w);
    // The -1 of the first look makes no note, so a window found already full screen is not taken
    // for a move.
    if (x->seen_flag >= 0 && flag != x->seen_flag)
        mw_window_move_note(&x->moves, flag ? MW_MOVE_WILL_ENTER : MW_MOVE_WILL_EXIT);
    x->seen_flag = flag;
    // With no move running there is nothing to end. Without this return, polls would note an end
    // again and again, and each note would overtake the give-back still waiting from the one
    // before.
    if (x->moves.started_at <= 0) return;
    // Going in ends once the size fits too: a flagged 800x600 window on a 1920x1080 display keeps
    // its move running until a later look finds 1920x1080. Going out needs the flag alone, so its
    // start and end can both be noted in one look.
    if (flag && fills_screen(w))
        mw_window_move_note(&x->moves, MW_MOVE_DID_ENTER);
    else if (!flag)
        mw_window_move_note(&x->moves, MW_MOVE_DID_EXIT);
}

// The pixel of an 0xRRGGBB colour in the window's visual (true colour; the default
// colormap's allocation otherwise).
unsigned long pixel_of(Display *dpy, Window xwin, uint32_t colour) {
    XWindowAttributes at{};
    const unsigned r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
    if (XGetWindowAttributes(dpy, xwin, &at) && at.visual && at.visual->red_mask &&
        at.visual->green_mask && at.visual->blue_mask) {
        // Scales 0..255 to the mask's width and shifts it into the mask's place. With mask 0x07E0
        // the loop shifts 5 times and leaves 63, so value 128 becomes 128 * 63 / 255 = 31, placed
        // as 31 << 5 = 992.
        auto place = [](unsigned value, unsigned long mask) {
            int shift = 0;
            // Ends because the condition above lets in nonzero masks alone; a zero mask would loop
            // forever.
            while (!(mask & 1)) {
                mask >>= 1;
                ++shift;
            }
            return (static_cast<unsigned long>(value) * mask / 255) << shift;
        };
        return place(r, at.visual->red_mask) | place(g, at.visual->green_mask) |
               place(b, at.visual->blue_mask);
    }
    XColor c{};
    // X takes 16 bits per channel: times 257 repeats the byte, so 255 becomes 65535 and 0x80
    // becomes 0x8080.
    c.red = static_cast<unsigned short>(r * 257);
    c.green = static_cast<unsigned short>(g * 257);
    c.blue = static_cast<unsigned short>(b * 257);
    c.flags = DoRed | DoGreen | DoBlue;
    XAllocColor(dpy, DefaultColormap(dpy, DefaultScreen(dpy)), &c);
    return c.pixel;
}

} // namespace

void mw_picture_window_set_cover_chrome(mw_way_window_x11 *x, int on, uint32_t colour) {
    SDL_Window *w = x ? window_of(x) : nullptr;
    if (!w) return;
    if (x->chrome_window != w) {
        // Another window: what was saved belonged to the old one.
        x->chrome_window = w;
        x->chrome_applied = x->chrome_saved = 0;
    }
    SDL_Renderer *r = x->d->renderer;
    Display *dpy = nullptr;
    Window xwin = 0;
    const bool has_x = x_handles(w, &dpy, &xwin);
    if (on) {
        // Must run before the cover's colour is set below, or the saved colour would be the
        // cover's own.
        if (!x->chrome_saved && r) {
            SDL_GetRenderDrawColor(r, &x->saved_draw[0], &x->saved_draw[1], &x->saved_draw[2],
                                   &x->saved_draw[3]);
            x->chrome_saved = 1;
        }
        // Repeating the same colour sends nothing to the X server, so this can be called on every
        // pass.
        if (x->chrome_applied && x->chrome_colour == colour) return;
        if (has_x) {
            // This sets what the server paints where the window is cleared or newly exposed; it
            // repaints nothing by itself. The flush sends the request now instead of with some
            // later one.
            XSetWindowBackground(dpy, xwin, pixel_of(dpy, xwin, colour));
            XFlush(dpy);
        }
        if (r)
            SDL_SetRenderDrawColor(r, static_cast<Uint8>(colour >> 16),
                                   static_cast<Uint8>(colour >> 8), static_cast<Uint8>(colour),
                                   255);
        x->chrome_colour = colour;
        x->chrome_applied = 1;
        return;
    }
    // Turning off what was never turned on leaves the window and the renderer untouched.
    if (!x->chrome_applied) return;
    // SDL makes its windows with no background of their own; the renderer's clear colour
    // goes back to what it was.
    if (has_x) {
        XSetWindowBackgroundPixmap(dpy, xwin, None);
        XFlush(dpy);
    }
    if (r && x->chrome_saved)
        SDL_SetRenderDrawColor(r, x->saved_draw[0], x->saved_draw[1], x->saved_draw[2],
                               x->saved_draw[3]);
    x->chrome_applied = 0;
}

// Going on saves frame, border, above state and level, then changes them; going off puts them
// back. The answer is 1 when the window is in the state asked for, and 0 when nothing could be
// done.
int mw_picture_window_borderless(mw_way_window_x11 *x, int on) {
    SDL_Window *w = x ? window_of(x) : nullptr;
    if (!w) return 0;
    Display *dpy = nullptr;
    Window xwin = 0;
    const bool has_x = x_handles(w, &dpy, &xwin);
    if (on) {
        // A second call must not reach the saving below: it would store the screen-sized frame as
        // the one to go back to.
        if (x->borderless_on && x->borderless_window == w) return 1;
        // Lets a move that has just finished be noted first, so that moves.full is up to date for
        // the test below.
        look(x);
        if (x->moves.full) return 0; // in full screen after all
        SDL_Rect b{};
        if (!screen_bounds(w, &b)) return 0;
        if (flag_full(w)) {
            // Out of the switch asked for first; that is no move of the window's own.
            SDL_SetWindowFullscreen(w, 0);
            // Recording the flag as already off keeps the next look() from noting an exit, and the
            // zero start drops the entry that was under way. Without both, the way would wait on a
            // move that was called off.
            x->seen_flag = 0;
            x->moves.started_at = 0;
        }
        // Read after full screen is left and before the border, place and size change, so what is
        // kept is the plain window's frame.
        SDL_GetWindowPosition(w, &x->saved_x, &x->saved_y);
        SDL_GetWindowSize(w, &x->saved_w, &x->saved_h);
        x->saved_bordered = (SDL_GetWindowFlags(w) & SDL_WINDOW_BORDERLESS) ? 0 : 1;
        // Remembered so that going off does not take the above state from a window that had it
        // beforehand.
        x->saved_above = has_x && mw_x_window_has_state(dpy, xwin, kAbove) ? 1 : 0;
        x->saved_level = mw_disp_window_level(x->d);
        SDL_SetWindowBordered(w, SDL_FALSE);
        SDL_SetWindowPosition(w, b.x, b.y);
        SDL_SetWindowSize(w, b.w, b.h);
        if (has_x) {
            mw_screen_place_window(xwin, b.x, b.y, b.w, b.h);
            mw_x_window_set_state(dpy, xwin, kAbove, true);
        }
        mw_disp_set_window_level(x->d, MW_WAY_BORDERLESS_LEVEL);
        x->borderless_window = w;
        x->borderless_on = 1;
        return 1;
    }
    // If the window was replaced while borderless, the saved frame belongs to the old one and is
    // not put on the new one.
    if (!x->borderless_on || x->borderless_window != w) return 0;
    SDL_SetWindowBordered(w, x->saved_bordered ? SDL_TRUE : SDL_FALSE);
    if (has_x && !x->saved_above) mw_x_window_set_state(dpy, xwin, kAbove, false);
    mw_disp_set_window_level(x->d, x->saved_level);
    SDL_SetWindowSize(w, x->saved_w, x->saved_h);
    SDL_SetWindowPosition(w, x->saved_x, x->saved_y);
    if (has_x) mw_screen_place_window(xwin, x->saved_x, x->saved_y, x->saved_w, x->saved_h);
    x->borderless_on = 0;
    return 1;
}

namespace {

// Lambdas without captures become plain function pointers, so the object comes back through ctx.
// The table can be copied freely, but x must be non-null and outlive the copies.
mw_way_ops make_ops(mw_way_window_x11 *x) {
    mw_way_ops o{};
    o.now = [](void *c) { return mw_window_moves_now(&self(c)->moves); };
    o.cover = [](void *c) { return self(c)->cover; };
    o.picture = [](void *c) -> const void * { return window_of(self(c)); };
    o.scene = [](void *c) { return self(c)->scene; };
    o.layout = [](void *c) { return self(c)->layout; };
    o.apply_mode = [](void *c, mw_disp *d) {
        // The look right after the call notes a full-screen flag it changed in this pass, not at
        // the next poll.
        mw_disp_apply_mode(d);
        look(self(c));
    };
    o.poll = [](void *c) { look(self(c)); };
    o.in_full_screen = [](void *c) { return flag_full(window_of(self(c))); };
    o.settled = [](void *c, int want) {
        return mw_picture_window_full_screen_settled(self(c), want);
    };
    o.moving = [](void *c) { return mw_picture_window_moving(self(c)); };
    o.watch_moves = [](void *c) { mw_picture_window_watch_moves(self(c)); };
    o.toggle_full_screen = [](void *c) { mw_picture_window_toggle_full_screen(self(c)); };
    o.set_chrome = [](void *c, int on, uint32_t colour) {
        mw_picture_window_set_cover_chrome(self(c), on, colour);
    };
    o.borderless = [](void *c, int on) { return mw_picture_window_borderless(self(c), on); };
    o.is_borderless = [](void *c) {
        return mw_picture_window_is_borderless(self(c), window_of(self(c)));
    };
    o.hold_give_back = [](void *c, const char *reason, double seconds) {
        // The hold's members may be null, also when no hold was given at creation, so they are
        // tested at each call.
        const mw_way_hold_ops &h = self(c)->moves.hold;
        if (h.give_back) h.give_back(h.ctx, reason, seconds);
    };
    o.hold_check = [](void *c) {
        const mw_way_hold_ops &h = self(c)->moves.hold;
        if (h.check) h.check(h.ctx);
    };
    o.ctx = x;
    return o;
}

} // namespace

void mw_picture_window_watch_moves(mw_way_window_x11 *x) {
    if (x) look(x);
}

int mw_picture_window_moving(mw_way_window_x11 *x) {
    return x ? mw_window_moving(&x->moves, window_of(x)) : 0;
}

int mw_picture_window_full_screen_settled(mw_way_window_x11 *x, int want) {
    SDL_Window *w = x ? window_of(x) : nullptr;
    if (!w) return 1;
    // Without Spaces the flag alone decides; size and running moves play no part.
    if (!spaces_hint()) return flag_full(w) == (want ? 1 : 0) ? 1 : 0;
    look(x);
    // A move older than 3 s no longer counts as running. If an entry never filled the screen,
    // moves.full is still 0 by then, so want 1 answers 0 and want 0 answers 1.
    if (mw_window_moving(&x->moves, w)) return 0;
    return x->moves.full == (want ? 1 : 0) ? 1 : 0;
}

void mw_picture_window_toggle_full_screen(mw_way_window_x11 *x) {
    SDL_Window *w = x ? window_of(x) : nullptr;
    if (!w) return;
    look(x);
    // Asking again during a move would restart it, so a repeated call does nothing until the move
    // ends or its 3 s are over.
    if (x->moves.full || mw_window_moving(&x->moves, w)) return;
    // SDL takes a switch to the flag it already has as done: off and on again asks anew.
    SDL_SetWindowFullscreen(w, 0);
    SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN_DESKTOP);
    SDL_Rect b{};
    Display *dpy = nullptr;
    Window xwin = 0;
    if (screen_bounds(w, &b) && x_handles(w, &dpy, &xwin))
        mw_screen_place_window(xwin, b.x, b.y, b.w, b.h);
    // Off and on again between two looks leaves the flag at 1, which look() could miss, so the
    // start is noted by hand. Setting seen_flag keeps the next look from noting the same start
    // twice.
    x->seen_flag = 1;
    mw_window_move_note(&x->moves, MW_MOVE_WILL_ENTER);
}

int mw_picture_window_is_borderless(const mw_way_window_x11 *x, const SDL_Window *window) {
    return x && window && x->borderless_on && x->borderless_window == window ? 1 : 0;
}

// The caller owns the result and frees it with mw_way_window_x11_destroy. The hold table is
// copied, so it may go after this call, but what its ctx points to must stay.
mw_way_window_x11 *mw_way_window_x11_create(mw_disp *d, mw_light_backdrop *cover,
                                            mw_main_queue *queue, const mw_way_hold_ops *hold) {
    auto x = std::make_unique<mw_way_window_x11>();
    x->d = d;
    x->cover = cover;
    x->queue = queue;
    mw_window_moves_init(&x->moves, cover, queue, hold);
    return x.release();
}

void mw_way_window_x11_destroy(mw_way_window_x11 *x) {
    std::unique_ptr<mw_way_window_x11> owned(x);
    // Stops the moves while the struct still exists; owned frees it on return. Null is accepted.
    if (x) mw_window_moves_stop(&x->moves);
}

void mw_way_window_x11_set_scene(mw_way_window_x11 *x, mw_scene_state *scene,
                                 const mw_scene_layout *layout) {
    if (!x) return;
    x->scene = scene;
    x->layout = layout;
}

mw_way_ops mw_way_window_x11_ops(mw_way_window_x11 *x) {
    return make_ops(x);
}

// Points into x, so it is valid until x is destroyed.
const mw_window_moves *mw_way_window_x11_moves(const mw_way_window_x11 *x) {
    return x ? &x->moves : nullptr;
}
