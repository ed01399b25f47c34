// The way's table over the real picture window: SDL's full-screen switch (placed by
// mw_screen_place_window where no window manager sizes it), the window's moves as the pass
// finds them settled (SDL's flag and a size equal to the display's bounds), the cover chrome
// (the X window's background pixel and the renderer's clear colour in the cover's colour) and
// the borderless window (no border, the screen's frame, above others at the status level), each
// put back as saved. The cover is the light backdrop the caller shares with the presenter.
// Main thread only.
#pragma once

#include "platform/dispatch/main_queue.h"
#include "receiver/display/way/way_ops.h"
#include "receiver/display/way/window_moves.h"

struct mw_disp;
struct SDL_Window;
struct mw_way_window_x11;

// The window level of the borderless window (the status level).
#define MW_WAY_BORDERLESS_LEVEL 25

// The table lives while the display record, the cover and the queue do. hold may be null.
mw_way_window_x11 *mw_way_window_x11_create(mw_disp *d, mw_light_backdrop *cover,
                                            mw_main_queue *queue, const mw_way_hold_ops *hold);
void mw_way_window_x11_destroy(mw_way_window_x11 *x);
// The standby scene the way writes its sheet into, and its layout (either may be null).
void mw_way_window_x11_set_scene(mw_way_window_x11 *x, mw_scene_state *scene,
                                 const mw_scene_layout *layout);
mw_way_ops mw_way_window_x11_ops(mw_way_window_x11 *x);

// The table's members by name, for the presenter and the core as well.
// Cover chrome on in the colour (kept once per window), or back as saved.
void mw_picture_window_set_cover_chrome(mw_way_window_x11 *x, int on, uint32_t colour);
void mw_picture_window_watch_moves(mw_way_window_x11 *x);
// A move into or out of full screen began less than 3 s ago.
int mw_picture_window_moving(mw_way_window_x11 *x);
// Settled in (want 1) or out of full screen: SDL's flags without full-screen Spaces; else 0
// while a move runs, then whether the last move went in. No window: 1.
int mw_picture_window_full_screen_settled(mw_way_window_x11 *x, int want);
// Asks for full screen again when the window is not settled in it and no move runs.
void mw_picture_window_toggle_full_screen(mw_way_window_x11 *x);
// The borderless window over its screen (on; 0 when in full screen after all or no screen),
// or put back as it was (off; 0 when it is not the borderless one).
int mw_picture_window_borderless(mw_way_window_x11 *x, int on);
// The given window is the borderless one and borderless is on.
int mw_picture_window_is_borderless(const mw_way_window_x11 *x, const SDL_Window *window);
// The window's moves as noted so far.
const mw_window_moves *mw_way_window_x11_moves(const mw_way_window_x11 *x);
