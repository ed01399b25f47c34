// The arrow cursor image, drawn for a size s in a box of 28 x 42 units (a unit s / 32 pixels):
// a 70/255 black shadow of the outline moved (2, 3) units, the outline in white, the inside
// in black. Premultiplied RGBA, rows top to bottom.
#pragma once

#include <cstdint>
#include <vector>

struct mw_cursor_image {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

// false when the size is not a positive number or the bitmap would exceed 4096 pixels a side.
bool mw_cursor_arrow_image(double size, mw_cursor_image *out);
