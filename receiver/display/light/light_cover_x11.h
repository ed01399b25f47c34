// The cover's window on X: a second SDL window made with override-redirect set around its
// creation, so no window manager moves or stacks it; shown raised above every window and
// unmapped when away.
//
// X without a compositor shows no window partly clear, so each frame is composed over an
// underlay: the picture window's last presented frame where that window lies under the cover
// (handed over while the cover is up and not opaque), else the root's image read just before
// the cover was mapped. The picture given to `mw_light_backdrop_up` is the picture's
// SDL_Window. Main thread only.
#pragma once

#include "receiver/display/light/light_backdrop.h"

#include <cstdint>

struct mw_light_cover_x11;

// Null when SDL's video could not start. The window itself is made at the first put-up.
mw_light_cover_x11 *mw_light_cover_x11_create(void);
void mw_light_cover_x11_destroy(mw_light_cover_x11 *x);
// The window table for mw_light_backdrop_init (valid while x lives).
mw_light_window_ops mw_light_cover_x11_ops(mw_light_cover_x11 *x);
// The X window's id (0 before it is made).
unsigned long mw_light_cover_x11_window(const mw_light_cover_x11 *x);

// The picture window's last presented frame (BGRA words, opaque) at (x, y) on the screen,
// copied into the underlay where the cover lies over it. Ignored while the cover is away.
void mw_light_cover_x11_hand_over(mw_light_cover_x11 *x, const uint32_t *bgra, int width,
                                  int height, int pitch, int screen_x, int screen_y);
// The picture window's frame about to be presented, at (x, y) on the screen: `read` copies the
// frame's (x, y, w, h) rectangle into dst (rows of pitch words, BGRA; the alpha byte is not
// looked at). Read straight into the underlay where the frame lies under the cover, and only
// while b as shown at `now` is up and not opaque: otherwise nothing is read.
using mw_light_frame_read_fn = int (*)(void *read_ctx, int x, int y, int w, int h, uint32_t *dst,
                                       int pitch);
void mw_light_cover_x11_frame_offered(mw_light_cover_x11 *x, const mw_light_backdrop *b, double now,
                                      int screen_x, int screen_y, int width, int height,
                                      mw_light_frame_read_fn read, void *read_ctx);

// Composes and shows one frame of the cover as it stands at `now`. 0, or -1 when it is not
// shown or the window gave no surface.
int mw_light_cover_x11_draw(mw_light_cover_x11 *x, const mw_light_backdrop *b, double now);
