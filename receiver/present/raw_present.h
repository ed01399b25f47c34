// Presentation's side of the colour profile's raw-only writes. While every tile of the raw
// picture is exact in the frame's native format, a batch may be written to the raw picture only
// (its copies skip the gain pass into the corrected frame); the frame is then shown as the raw
// picture through the output pass with the colour the corrected frame would have had, and the
// intake rebuilds the corrected frame from the raw picture before anything shows it again.
#pragma once

#include "receiver/intake/raw_picture.h"
#include "receiver/present/output_pass.h"

struct mw_tile_presenter;

// The colour to show the raw picture with, or null when the raw picture cannot stand for the
// frame: no native-tile map, no raw texture, no whole frame yet, a map not full or made under
// another gain, copy-ahead or snapshot verify on, or (colour profile) scroll copy not plain on or
// drawable copy verify on. Runs on the packet thread (it reads the intake's state).
mw_output_colour_ref mw_raw_output_colour(mw_tile_presenter *presenter);

// The presenter's settings the raw-only decision reads (two queues in force, latest frame,
// paced flips, the verify switches, copy-ahead, the drawable format).
mw_raw_only_flags mw_tile_raw_only_flags(mw_tile_presenter *presenter);

// The intake's present ops of raw-only writes (ctx: the presenter).
bool mw_tile_raw_only_flags_op(void *ctx, mw_raw_only_flags *flags);
int mw_tile_materialize_raw_op(void *ctx, mw_gpu_command_buffer *cb, mw_gpu_texture *raw,
                               mw_gpu_texture *frame, const mw_raw_colour *colour);
