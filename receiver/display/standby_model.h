// The standby scene while the picture window shows no picture: which kind is up and since when,
// the timing of its changes, the base of its layout, the draw list for a moment, the answer
// animation of the ready window's changing lines and the idle cursor's hide rule. Pure: no
// renderer, no window. Main thread. Times are seconds of scene time; a time that is not
// finite counts as 0. Sizes are target pixels.
#pragma once

#include <cstdint>

#include "receiver/display/disp_scene_ops.h"

// The overlay the way in puts under its cover: a fill from one colour towards another, with
// the ready window's bands fading and rising under it.
struct mw_sheet {
    int on;
    float progress; // 0..1
    uint8_t colour_from[3];
    uint8_t colour_to[3];
    float band_alpha[5];
    float band_rise[5]; // whole target pixels
};

// The ready window's lines changing in place.
struct mw_answer {
    int on;
    double start;
    double delay; // seconds
    int ripple;   // a ripple strip was made for this answer
};

struct mw_scene_state {
    int kind; // mw_scene_kind_value
    double since;
    int after_picture; // the dark kind began after a session whose picture took the window
    int arrival_off;   // the arrival animation is off (set when the dark kind begins)
    int calm;          // Reduce Motion on or the scene motion says still; set every pass
    mw_sheet sheet;
    mw_answer answer;
};

struct mw_scene_rect {
    float x, y, w, h;
};

struct mw_scene_band {
    float top, height;
};

enum {
    MW_SCENE_SCREENS = 3,
    MW_SCENE_CROPS = 6,
    MW_SCENE_BANDS = 5,
    MW_SCENE_LIST_CAPACITY = 48,
};

struct mw_scene_layout {
    int width, height; // each at least 1
    float scale;       // of the 1600 x 900 design canvas
    float origin_x, origin_y;
    int dark;
    int crop_count[MW_SCENE_SCREENS];
    int crop_capacity[MW_SCENE_SCREENS];
    mw_scene_rect crop[MW_SCENE_SCREENS][MW_SCENE_CROPS];
    int band_count;                     // the bands count only when this is 5
    mw_scene_band band[MW_SCENE_BANDS]; // of crop 0 of idle screen 1
    float ui_scale;                     // 0 or less means 1
    float pixel_ratio;
    mw_scene_rect new_line1, new_line2; // inside crop 0 of idle screen 1
    mw_scene_rect old_line1, old_line2; // inside crop 0 of idle screen 2
    int ripple_x;
    float ripple_y, ripple_w, ripple_h;
    int ripple_frames;
};

// One fill (id 0) or textured copy (id = texture slot; a crop's slot is 4 + 6 * screen + crop).
struct mw_scene_item {
    uint16_t id;
    uint8_t blend; // 0 over, 1 add
    float x, y, w, h;
    float u, v, uw, vh; // source as fractions of the texture
    float angle;        // degrees about the rect's centre
    float alpha;
    uint8_t r, g, b;
};

struct mw_scene_list {
    mw_scene_item *items;
    int count;
    int capacity;
    float global_alpha;
};

struct mw_answer_values {
    double old_alpha, old_rise; // rises in points
    double new_alpha, new_rise;
    double ripple_progress, ripple_alpha;
    int done;
};

// Appends item unless the list is full, its alpha times the global alpha is below 1/512 or its
// size is not positive; alpha is clamped to 1. 1 when pushed.
int mw_scene_list_push(mw_scene_list *list, const mw_scene_item *item);

// The cubic Bezier timing curve through (0, 0), (x1, y1), (x2, y2), (1, 1) at x.
double mw_ease_bezier(double x1, double y1, double x2, double y2, double x);

void mw_scene_layout_reset(mw_scene_layout *layout, int width, int height, int dark);
// Switches kind (nothing when it is the current one), clearing the answer animation.
void mw_scene_set_kind(mw_scene_state *state, int kind, double now, int after_picture);
// Leaves the dark kind for the requested one once the dark kind has held long enough; the
// current kind.
int mw_scene_tick(mw_scene_state *state, int requested, double now);
int mw_scene_is_still(const mw_scene_state *state, double now);
// 0xRRGGBB.
int mw_scene_kind_colour(int kind, int dark);
// The answer's second line sits on the card: its colour, 0xRRGGBB.
int mw_scene_card_colour(int dark);
// Writes the draw list for now into items (at most capacity); the count written.
int mw_scene_build(const mw_scene_state *state, const mw_scene_layout *layout, mw_scene_item *items,
                   int capacity, double now);
mw_answer_values mw_answer_at(int ripple, int calm, double since_start, double delay);

// The idle cursor hides after 3000 ms without motion in the dark kind when full screen is
// allowed. 1 when the flag changed.
int mw_scene_cursor_hide_update(int *flag, int kind, int fullscreen_allowed,
                                int64_t ms_since_motion);
// Clears the flag; 1 when it was set.
int mw_scene_cursor_hide_reset(int *flag);
// While the picture takes the window or a Mac connects the picture's rule decides, else the flag.
int mw_scene_cursor_hidden(int flag, int picture_or_connecting, int picture_rule);
