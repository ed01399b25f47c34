// A rectangle of a picture's pixels, (x, y) its top-left corner.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

struct mw_pixel_rect {
    uint32_t x = 0, y = 0, w = 0, h = 0;
};

// More than `capacity` rectangles become the one around them all: each rectangle put costs a
// request, and past a handful one larger put is cheaper.
inline void mw_pixel_rects_cap(std::vector<mw_pixel_rect> &rects, size_t capacity) {
    if (rects.size() <= capacity || rects.empty()) return;
    mw_pixel_rect around = rects.front();
    uint32_t right = around.x + around.w, bottom = around.y + around.h;
    for (const mw_pixel_rect &r : rects) {
        around.x = std::min(around.x, r.x);
        around.y = std::min(around.y, r.y);
        right = std::max(right, r.x + r.w);
        bottom = std::max(bottom, r.y + r.h);
    }
    around.w = right - around.x;
    around.h = bottom - around.y;
    rects.assign(1, around);
}
