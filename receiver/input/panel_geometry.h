// The panel geometry the display profile reports: the desktop mode in points and the panel in
// pixels. HiDPI only when both pixel sides are at least twice the point sides.
#pragma once

#include <cstdint>

struct mw_panel_geom {
    uint32_t panel_width, panel_height; // pixels; also the capture size
    uint32_t mode_width, mode_height;   // points: the mode when HiDPI, else the panel
    bool hidpi;
};

// 0, or -1 when a pixel side is 0 (no profile then).
int mw_panel_geometry(uint32_t mode_width, uint32_t mode_height, uint32_t pixel_width,
                      uint32_t pixel_height, mw_panel_geom *out);
