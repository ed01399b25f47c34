// The picture window's scene table in the program: the ready window's draw pass over the
// standby scene renderer, the way in and back (over SDL, X and the cover the presenter's scenes
// share), and the monitor shield. Also the display table's members that reach them: the draw
// pass, the way in's session side, the ready window's notes and the forward gate's cache.
//
// One per program (the way is a single record). Main thread, except the cache's read.
#pragma once

#include "receiver/base/neighbour_ops.h"

#include <cstdint>

struct mw_disp;
struct mw_disp_scene_ops;
struct mw_main_queue;
struct mw_light_backdrop;

// The updater's and the trackpad's lines for the card; set before the table is first asked for.
void mw_standby_set_neighbours(const mw_upkeep_ops *upkeep, const mw_input_ops *input);
// The table for the picture window, made on first ask; null when the ready window cannot be
// made (the window then keeps its own default, which draws nothing).
const mw_disp_scene_ops *mw_standby_scenes(void);
// The display record the way works on (null once it is gone).
void mw_standby_bind(mw_disp *d);
// The main queue and the cover: the way's window table and the move hold work on them from now
// on. Null takes them down (before the queue and the cover go).
void mw_standby_main_queue(mw_main_queue *queue, mw_light_backdrop *cover);
// Frees what the first ask made (after the picture window is gone).
void mw_standby_release(void);

// The display table's members: draw_standby, way_in_session_tick, way_in_holds, the ready
// notes, status_mode_requested and the active-desktop cache.
void mw_standby_fill_ops(mw_display_ops *o);
