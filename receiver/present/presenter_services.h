// What the receiver core asks of the tile presenter, through its presenter table: tile packets
// in, the picture hidden or shown, the present statistics of the frames message, the
// pipelines the switches choose. Members the presenter has nothing for yet stay empty (the
// core keeps its defaults for them).
#pragma once

#include "receiver/base/neighbour_ops.h"

// Fills the members the presenter serves; `p` of each call is the mw_tile_presenter.
void mw_tile_presenter_fill_ops(mw_presenter_ops *ops);
