// What the presenter advertises in the hello, from its own state: the facts that the
// near-copies and kept-screens rules (tile_watch_return.h) decide on.
#pragma once

#include "receiver/present/tile_watch_return.h"

#include <cstdint>

struct mw_tile_presenter;

// The presenter's intake (scroll copy, residuals, warmth), its frame-store kind, MW_WARMTH_LUT
// and the support file "near-copies" under the presenter's home.
mw_near_copies_facts mw_tile_near_copies_facts(mw_tile_presenter *presenter);
// MW_RECEIVER_MOTION_SCREENS, the intake's scroll copy (the exact picture is kept while it is
// on) and residuals, and the device's recommended working set and current allocation.
mw_kept_screens_facts mw_tile_kept_screens_facts(mw_tile_presenter *presenter);

// "tilePatch": 1 or 0 (0 for null).
int mw_tile_supports_near_copies(mw_tile_presenter *presenter);
// "motionScreens" for a capture of width × height: 3 or 0 (0 for null).
int mw_tile_supports_kept_screens(mw_tile_presenter *presenter, uint32_t width, uint32_t height);
