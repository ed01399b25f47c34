// The facts of the display the picture window is on, as the picture window reads them and the
// session's profile and the program's glue use them. Sizes are 0 when unknown.
#pragma once

#include <cstdint>

struct mw_disp_info {
    int display_index;                    // the window's display
    uint32_t mode_width, mode_height;     // the desktop mode, in points
    uint32_t window_width, window_height; // the window, in points
    uint32_t pixel_width, pixel_height;   // the panel's pixels
    uint32_t output_width, output_height; // the renderer's output, in pixels
    char name[256];                       // empty: the display service has none
    char colour_space[64];                // empty: it cannot be read
};
