// The tile presenter in the receiver program: made on the picture window's picture layer once
// the video presenter's layer exists, and installed in the receiver record as its presenter
// (the core's presenter table then routes tile packets, the window update and hiding to it).
#pragma once

struct mw_receiver;
struct mw_picture_layer;

// False (logged by the presenter) when it cannot be made: the receiver then runs without the
// tile path, as before.
bool mw_tile_program_start(mw_receiver *r, mw_picture_layer *layer);
// Takes the presenter out of the record and frees it (before the layer goes).
void mw_tile_program_stop(mw_receiver *r);
