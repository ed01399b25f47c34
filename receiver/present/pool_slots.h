// The session clean-up of the frame-store pool: a finished session holds no planes, views or
// per-slot records, and the next session starts over from its first whole frame.
#pragma once

struct mw_tile_presenter;

// Forgets every pool slot's frame (its view, colour, ready ticket and pending record, settled),
// the held and latest slot, and releases the intake's planes and frame store once its plane
// writes are done. The caller has quiesced the presenter. When a present or a plane write is
// still on its way after the bounded waits, the planes stay for the next allocation to replace
// (logged), since the GPU may still read them. Main thread. Nothing for null.
void mw_tile_release_pool_slots(mw_tile_presenter *presenter);
