// A rectangle of a picture's pixels, (x, y) its top-left corner.
#pragma once

#include <cstdint>

struct mw_pixel_rect {
    uint32_t x = 0, y = 0, w = 0, h = 0;
};
