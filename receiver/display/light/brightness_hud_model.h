// The brightness panel's numbers: how many of its 16 segments a level lights, each segment's
// opacity and frame, and the panel's frame in its host. Host coordinates have the origin at the
// bottom-left, y upward; colour components are 0-255.
#pragma once

#include "platform/ui/geometry.h"

inline constexpr int mw_hud_segments = 16;
inline constexpr double mw_hud_side = 200;
inline constexpr double mw_hud_lift = 144; // above the host's bottom edge
inline constexpr double mw_hud_lit_opacity = 1.0;
inline constexpr double mw_hud_unlit_opacity = 0.18;

struct mw_hud_rgb {
    int r, g, b;
};
inline constexpr mw_hud_rgb mw_hud_segment_colour = {246, 238, 226};
inline constexpr mw_hud_rgb mw_hud_background = {31, 25, 20};
inline constexpr double mw_hud_background_alpha = 0.92;

// 0 for a level not above 0 or not finite; 16 from 1 up; else level × 16 to the nearest whole
// number, halves away from zero.
int mw_hud_lit_count(double level);
// 1 for a lit segment, 0.18 for the others (and for an index outside 0..15).
double mw_hud_segment_opacity(int lit, int index);
// A segment's frame in the panel; empty for an index outside 0..15.
mw::ui::Rect mw_hud_segment_frame(int index);
// The panel centred across the host's bounds, 144 points above their bottom edge.
mw::ui::Rect mw_hud_panel_frame(const mw::ui::Rect &host_bounds);
