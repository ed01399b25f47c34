// The wisp: the young tree at the bottom centre of every relight, grown to the Mac's stage
// (0 to 7, fractions allowed). Its outlines in model units (x right, y up, the trunk's base at
// the origin; 83 units high at stage 7), its size and glow for a screen height, and its
// silhouette as one bitmap. A stage that is negative, not a number or infinite means no figure.
#pragma once

#include "platform/ui/geometry.h"
#include "platform/ui/image.h"

#include <optional>

struct mw_relight_palette;

struct mw_wisp_point {
    double x, y;
};

struct mw_wisp_circle {
    double x, y, radius;
    int main; // 1 for a main crown cluster, 0 for a side cluster
};

// Base, first control, tip, second control: two quadratic curves, out and back.
struct mw_wisp_leaf {
    mw_wisp_point p[4];
};

struct mw_wisp_figure {
    // Closed: 19 points up the left side, then 19 down the right side.
    mw_wisp_point trunk[54];
    int trunk_count;
    // Closed: 11 points out along one side, 11 back along the other; 0 when not drawn.
    mw_wisp_point branches[5][54];
    int branch_count[5];
    mw_wisp_circle circles[43];
    int circle_count;
    mw_wisp_leaf leaves[8];
    int leaf_count;
    // The upper half of an ellipse centred at the origin.
    int has_mound;
    double mound_rx, mound_ry;
    // A tilted ellipse.
    int has_seed;
    double seed_x, seed_y, seed_rx, seed_ry, seed_angle, seed_visibility;
    // The highest y: the top of the highest circle, else the trunk's height.
    double top;
};

// In points for a screen height H.
struct mw_wisp_placement {
    double scale;             // points per model unit
    double height;            // top × scale
    double ground_half_width; // 0.07 × H
    double ground_height;     // 0.006 × H
    double glow_radius;
    double glow_height; // the glow's centre above the bottom edge
};

// 1 for a stage that shows a figure: finite and not negative.
int mw_wisp_stage_valid(double stage);
// The figure for a stage; an empty one (nothing drawn, top 0) when there is none.
mw_wisp_figure mw_wisp_build(double stage);
// 2.7 up to stage 1, down to 0.98 at 7 and above.
double mw_wisp_scale_factor(double stage);
// All zero when there is no figure or H is not a finite number above 0.
mw_wisp_placement mw_wisp_place(double stage, double h);

struct mw_wisp_image {
    mw::ui::Image image;
    mw::ui::Rect rect; // in points, y up, origin at the trunk's base
};

// The silhouette in the colour set's wisp fill on its ground ellipse, at `screen_scale` pixels a
// point (not above 0 counts as 1). Nothing for no figure, no colour set, or a bitmap that
// cannot be made (over 16384 pixels a side).
std::optional<mw_wisp_image> mw_wisp_render(const mw_relight_palette *colours, double stage,
                                            double h, double screen_scale);
