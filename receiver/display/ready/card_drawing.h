// The ready window's card: laid out for a drawable in pixels and drawn crop by crop into
// ARGB32 bitmaps (premultiplied, y down). The card is designed in points on a 400-point-wide
// card and scaled whole to fit the drawable, centred. The same walk measures (no context) and
// draws (a context and a selected crop), so both always agree.
#pragma once

#include "receiver/display/ready/ready_texts.h"

#include <stdint.h>

typedef struct _cairo cairo_t;

enum {
    MW_CARD_READY = 1, // the kind of the ready card: idle screen 1
    MW_CARD_CROPS = 6,
    MW_CARD_BANDS = 5,
};

struct mw_card_rect {
    float x, y, w, h; // pixels of the drawable
};

struct mw_card_geometry {
    int crop_count;
    mw_card_rect crop[MW_CARD_CROPS]; // whole pixels inside the drawable
    float band_top[MW_CARD_BANDS];    // pixels of the drawable, across crop 0
    float band_height[MW_CARD_BANDS];
    float scale; // pixels per point
    float origin_x, origin_y;
    float height_pt;
    int lines;
    mw_card_rect pill;     // the connection pill (zero size without the cable)
    mw_card_rect line_box; // the status line, grown and rounded outward
    mw_card_rect pill_box; // the connection text or pill, grown and rounded outward
    mw_card_rect install;  // the install button (zero size without one)
    // The name row, for the row's rule that the name never overlaps its label.
    mw_card_rect name_label;
    mw_card_rect name;
    int name_cut; // the computer name was cut with "…"
};

// The number of crops (0 when kind is not MW_CARD_READY or a size is not positive), filling g.
int mw_card_layout(int kind, int width, int height, const mw_ready_texts *t, mw_card_geometry *g);
// Draws crop `crop` into cr, whose origin is the crop's top-left pixel. 0, or -1 when nothing
// could be drawn.
int mw_card_draw_crop(cairo_t *cr, int kind, int crop, const mw_ready_texts *t,
                      const mw_card_geometry *g);
// Draws crop `crop` into a zeroed premultiplied ARGB32 bitmap of the crop's size (rows of
// stride bytes, B G R A in memory). 0 or -1.
int mw_card_render_crop(uint8_t *pixels, int stride, int kind, int crop, const mw_ready_texts *t,
                        const mw_card_geometry *g);
// Card height in points: 263 + 16 a line, + 18 while updating, + 40 with an install button.
double mw_card_height(const mw_ready_texts *t);
// Lines of the status line at 13 points over 356 points: 1 to 3.
int mw_card_line_count(const mw_ready_texts *t);
// Adds a rounded rectangle to cr's path (radius clamped to half the smaller side, not below 0;
// 0 gives a plain rectangle).
void mw_card_round_rect_path(cairo_t *cr, double x, double y, double w, double h, double r);
// The iMac with a sunrise, 160 x 150 units from (x, y) at scale pixels a unit, y down.
void mw_card_illustration(cairo_t *cr, uint32_t fill, uint32_t line, double x, double y,
                          double scale);
