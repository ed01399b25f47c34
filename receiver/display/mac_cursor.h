// The Mac's cursor drawn over the picture: eight shapes on a 32-unit grid, scaled to the
// output and drawn with the SDL renderer in three passes (shadow, white outer, black inner).
#pragma once

#include "receiver/display/disp.h"

struct mw_cursor_point {
    int x, y;
};
struct mw_cursor_rect {
    int x0, y0, x1, y1;
};

// One shape: either rectangles around the cursor point or polygons placed so that the hot
// spot lies on it. Coordinates are grid units.
struct mw_cursor_shape {
    int polygon; // 1 polygon, 0 rectangles
    mw_cursor_point hot;
    const mw_cursor_point *outer, *inner;
    int outer_count, inner_count;
    const mw_cursor_rect *outer_rects, *inner_rects;
    int rect_count;
};

// The shape drawn for a shape number (1..8; anything else is the arrow).
const mw_cursor_shape *mw_cursor_shape_of(int shape);
// Cursor size in pixels for an output of that width.
int mw_cursor_size_px(int output_width, int large);
// A grid coordinate at size s, truncated as C divides: (s * v + 16) / 32.
int mw_cursor_unit(int s, int v);
// The cursor point in output pixels, clamped to [-size, 2 * size] on each axis.
void mw_cursor_position(const mw_disp_cursor *c, int out_w, int out_h, int *x, int *y);

// Draws the stored cursor over the current output (nothing when invisible, without sizes or
// before the output size is known). Restores the renderer's blend mode and draw colour.
void mw_disp_draw_cursor(mw_disp *d);
