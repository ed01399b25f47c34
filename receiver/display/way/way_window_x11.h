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
// The window's moves as noted so far.
const mw_window_moves *mw_way_window_x11_moves(const mw_way_window_x11 *x);
