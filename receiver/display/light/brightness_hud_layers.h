// The brightness panel as layers: a dark rounded square with the sun glyph and a row of 16
// segments, lit as far as the level fills. Built once on the picture view's layer, updated on
// every brightness message that asks for it, hidden by the caller 1.5 s after the last. Every
// change is made with implicit actions off, so nothing animates. Main thread.
#pragma once

#include "platform/ui/layer.h"
#include "platform/ui/path.h"

// The sun (glyph 6) in a square box, y up: a circle of radius 3.75 at the centre and eight rays
// 1.75 long from radius 5.5, every 45 degrees from the top, in a 24-unit design scaled to the box.
mw::ui::Path mw_hud_sun_path(const mw::ui::Rect &box);

// The "tb.brightness.hud" layer for a host of these bounds, hidden (opacity 0); the caller adds
// it to its host.
mw::ui::LayerRef mw_hud_create(const mw::ui::Rect &host_bounds);
// Centres the panel for the bounds, lights the segments for the level and shows the panel.
void mw_hud_update(const mw::ui::LayerRef &hud, double level, const mw::ui::Rect &host_bounds);
// Hides the panel; nothing without one.
void mw_hud_hide(const mw::ui::LayerRef &hud);
