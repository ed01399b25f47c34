// The ready window keeps as tall as its card while it is a 400-point-wide window: one request
// per new height, never while full screen or once the user has sized it otherwise.
#include "receiver/display/ready/ready_record.h"

#include "receiver/display/picture_window.h"

#include <SDL.h>

#include <stdlib.h>

namespace {

constexpr int kWidth = 400;
constexpr int kBaseHeight = 279;

} // namespace

// Allows one unit either way for the rounding of the halves: on a 1440 x 900 display at the
// origin, a 400 x 279 window belongs at 520, 310, and 520, 311 still counts.
int mw_disp_window_centred(mw_disp *d, int width, int height) {
    if (!d || !d->window) return 0;
    int index = SDL_GetWindowDisplayIndex(d->window);
    SDL_Rect bounds;
    if (index < 0 || SDL_GetDisplayBounds(index, &bounds) != 0) return 0;
    int x = 0, y = 0;
    SDL_GetWindowPosition(d->window, &x, &y);
    int cx = bounds.x + (bounds.w - width) / 2, cy = bounds.y + (bounds.h - height) / 2;
    return abs(x - cx) <= 1 && abs(y - cy) <= 1 ? 1 : 0;
}

// Returns 1 only when a new size was requested; the text pass then stops before drawing a card for
// the old size.
int mw_ready_fit_window(mw_ready_window *rw, mw_disp *d, int kind, const mw_ready_texts *t) {
    (void)kind;
    if (!rw || !d || !d->window || !t) return 0;
    if (mw_disp_window_in_fullscreen(d)) return 0;
    int wanted = int(mw_card_height(t));
    if (wanted == kBaseHeight && rw->extra_height == 0) return 0;
    int w = 0, h = 0;
    SDL_GetWindowSize(d->window, &w, &h);
    if (w != kWidth) return 0;
    // Any other height was chosen by the user and is left alone. With an extra height of 21, only
    // 279 and 300 pass.
    if (h != kBaseHeight && h != kBaseHeight + rw->extra_height) return 0;
    rw->extra_height = wanted - kBaseHeight;
    if (h == wanted) {
        rw->requested_height = 0;
        return 0;
    }
    // A height already asked for is not asked for again, so a window system that refuses it does
    // not cause a request on every text pass.
    if (wanted == rw->requested_height) return 0;
    rw->requested_height = wanted;
    // Must be measured before the resize, which changes the height that the test depends on.
    int centred = mw_disp_window_centred(d, w, h);
    SDL_SetWindowSize(d->window, kWidth, wanted);
    if (centred) {
        int index = SDL_GetWindowDisplayIndex(d->window);
        SDL_SetWindowPosition(d->window, SDL_WINDOWPOS_CENTERED_DISPLAY(index < 0 ? 0 : index),
                              SDL_WINDOWPOS_CENTERED_DISPLAY(index < 0 ? 0 : index));
    }
    mw_ready_log(rw, "[disp] the ready window %s to %d pt for its line%s\n",
                 wanted > h ? "grows" : "goes back", wanted, centred ? ", centred as it was" : "");
    return 1;
}
