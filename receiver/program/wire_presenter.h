// The tile presenter in the receiver program: made on the picture window's picture layer once
// the video presenter's layer exists, and installed in the receiver record as its presenter
// (the core's presenter table then routes tile packets, the window update and hiding to it).
#pragma once

struct mw_receiver;
struct mw_picture_layer;
struct mw_main_queue;

// False (logged by the presenter) when it cannot be made: the receiver then runs without the
// tile path, as before.
bool mw_tile_program_start(mw_receiver *r, mw_picture_layer *layer);
// Takes the presenter out of the record and frees it (before the layer goes).
void mw_tile_program_stop(mw_receiver *r);

// The light over the screen in the program's loop: the main queue its delayed steps go on
// (null once the loop is over), its step once a pass (the cover's frame, and the picture drawn
// again while what lies over it moves), and the loop's "animating" with the light's share.
void mw_tile_program_main_queue(mw_main_queue *queue, void *ctx);
// The cover over the whole screen the light's scenes put up (null without the presenter's light
// or before the main queue); the way in and back share it.
struct mw_light_backdrop;
mw_light_backdrop *mw_tile_program_cover(void);
void mw_tile_program_scenes_step(void *display, void *ctx);
bool mw_tile_program_animating(void *display);
