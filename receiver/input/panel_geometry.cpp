/*
 * Picks the reported desktop mode, comparing in 64 bits because doubling a 32-bit side could wrap.
 */
#include "receiver/input/panel_geometry.h"

int mw_panel_geometry(uint32_t mode_width, uint32_t mode_height, uint32_t pixel_width,
                      uint32_t pixel_height, mw_panel_geom *out) {
    *out = mw_panel_geom{};
    if (!pixel_width || !pixel_height) return -1;
    uint64_t a = mode_width, b = mode_height, c = pixel_width, d = pixel_height;
    // 1512 x 982 on 3024 x 1964 passes; 1920 x 1080 on 2880 x 1800 fails, since 2880 is below
    // 3840.
    out->hidpi = a && b && d >= 2 * b && c >= 2 * a;
    out->panel_width = pixel_width;
    out->panel_height = pixel_height;
    out->mode_width = out->hidpi ? mode_width : pixel_width;
    out->mode_height = out->hidpi ? mode_height : pixel_height;
    return 0;
}
