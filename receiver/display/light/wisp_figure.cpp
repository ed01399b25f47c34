/*
 * Computes the outline of a plant from a single stage number, from a seed in a mound through a
 * leafy stem to a tree with a crown, and fills it as an image in one colour. Building gives
 * polygons, leaves and circles in model units, with the ground at 0 and heights counted upward.
 * Placing turns the figure's top and the scene height into a scale in points. Rendering calls
 * both, makes paths of the outlines, boxes them and fills them with the palette's wisp_fill. No
 * state is kept between calls, so a stage gives the same figure each time.
 */
#include "receiver/display/light/wisp_figure.h"

#include "platform/ui/canvas.h"
#include "platform/ui/path.h"
#include "platform/ui/surface.h"
#include "receiver/display/light/relight_model.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace {

using mw::ui::Point;
using mw::ui::Rect;

constexpr double kPi = std::numbers::pi;
constexpr int kMaxBitmapSide = 16384;

// In a table x must rise from knot to knot: lin takes the first knot at or beyond the value and
// divides by the gap to the one before.
struct Knot {
    double x, y;
};

// Linear through the knots, holding the end values outside them.
template <size_t N> double lin(const Knot (&k)[N], double x) {
    if (x <= k[0].x) return k[0].y;
    for (size_t i = 1; i < N; ++i) {
        // For kHeight at stage 1.5 the knots are (1.25, 6) and (2, 16), which gives 6 + 10 * 0.25
        // / 0.75 = 9.33.
        if (x <= k[i].x)
            return k[i - 1].y + (k[i].y - k[i - 1].y) * (x - k[i - 1].x) / (k[i].x - k[i - 1].x);
    }
    return k[N - 1].y;
}

// Smoothstep, flat at both ends: 0.25 gives 0.1875 - 0.03125 = 0.156. A term smooth((t - start) /
// span) therefore grows from stage start to start + span and holds 0 and 1 outside.
double smooth(double x) {
    x = std::clamp(x, 0.0, 1.0);
    return 3 * x * x - 2 * x * x * x;
}

double radians(double degrees) {
    return degrees * kPi / 180.0;
}

// Trunk height in model units by stage. The 80 at stage 6 is the size for which the branch and
// crown offsets are written; build_crown scales them by h / 80.
constexpr Knot kHeight[] = {{1, 0},  {1.25, 6}, {2, 16}, {3, 30},
                            {4, 44}, {5, 62},   {6, 80}, {7, 83}};
constexpr Knot kBaseHalfWidth[] = {{1, 0.8}, {2, 0.9}, {3, 1.25}, {4, 2.1},
                                   {5, 3.4}, {6, 5.0}, {7, 6.2}};
constexpr Knot kFlare[] = {{4, 0}, {5, 1.0}, {6, 3.0}, {7, 4.4}};
constexpr Knot kCrownScale[] = {{3, 0.8}, {6, 1.0}, {7, 1.06}};
// Falls as the plant grows, so a young one is drawn larger than its model size: at stage 2 a
// height of 16 counts as 38.4.
constexpr Knot kScaleFactor[] = {{1, 2.7},  {2, 2.4}, {3, 1.9}, {4, 1.5},
                                 {5, 1.22}, {6, 1.0}, {7, 0.98}};

// p is the fraction of the trunk height where the grown branch sits. The tip and control offsets
// count from that point, the half widths run from base to tip, and start is the stage at which
// growth begins.
struct Branch {
    double p, tip_dx, tip_dy, control_dx, control_dy, base_hw, tip_hw, start;
};
constexpr Branch kBranches[5] = {
    {0.5, -27, 23, -13, 7, 2.3, 0.9, 3.5}, {0.55, 26, 19, 12, 5, 2.2, 0.9, 3.7},
    {0.76, -16, 23, -8, 9, 1.5, 0.7, 4.2}, {0.8, 17, 20, 8, 8, 1.5, 0.7, 4.4},
    {0.42, 20, 11, 9, 2, 1.3, 0.6, 5.2},
};

constexpr int kTrunkLink = -1;
// Marks a clump that stays once grown; it is tested for equality and not used as a stage.
constexpr double kNoFade = -1;
// One clump of the crown: a main circle with smaller ones around it at the angles in sides, in
// degrees. With a branch as link, the clump takes that branch's tip and growth, and position,
// start and fade are not read.
struct Crown {
    int link; // a branch, or kTrunkLink
    double position, offset_x, offset_y, size, start, fade;
    int side_count;
    double sides[3];
};
constexpr Crown kCrown[12] = {
    {0, 0, -1, 2, 15.5, 0, kNoFade, 3, {200, 150, 245}},
    {1, 0, 2, 2, 14.5, 0, kNoFade, 3, {-20, 30, -65}},
    {2, 0, 0, 1, 15.0, 0, kNoFade, 2, {150, 105}},
    {3, 0, 1, 1, 14.5, 0, kNoFade, 2, {30, 75}},
    {kTrunkLink, 1.0, 0.5, 6, 14.0, 2.9, kNoFade, 3, {90, 55, 125}},
    {kTrunkLink, 0.8, -8.5, 2, 13.5, 2.9, kNoFade, 3, {215, 165, 120}},
    {kTrunkLink, 0.88, 9, 3.5, 12.5, 3.05, kNoFade, 3, {-35, 15, 60}},
    {4, 0, -1, 3, 6.6, 0, kNoFade, 2, {150, 75}},
    {4, 0, 6.5, 1.5, 5.6, 0, kNoFade, 2, {-15, 50}},
    {kTrunkLink, 0.7, 7, 0.5, 10.0, 2.95, 4.3, 2, {20, -40}},
    {kTrunkLink, 0.6, -6.5, 0, 9.5, 3.05, 4.1, 2, {160, 215}},
    {kTrunkLink, 0.5, 5.5, 0, 8.0, 3.2, 3.9, 1, {10}},
};

// position is a fraction of the trunk height, angle is in degrees from the positive x axis, and
// start is the stage at which the leaf begins to grow.
struct YoungLeaf {
    double position, angle, length, half_width, start;
};
constexpr YoungLeaf kYoungLeaves[4] = {
    {0.5, 152, 11, 3.6, 2.05},
    {0.63, 30, 12, 3.9, 2.25},
    {0.76, 146, 11, 3.6, 2.5},
    {0.88, 36, 9.5, 3.2, 2.7},
};

double trunk_height(double t) {
    return lin(kHeight, t);
}

// The trunk's centre line at fraction a of the height h: a slight S-bend left and back.
mw_wisp_point centre_line(double h, double a) {
    // Halfway up the offset is 0.01 - 0.055 * 0.75 = -0.031 of the height. At the top the sine
    // vanishes and 0.02 remains, the same x that build_young_stem gives its tip leaves.
    const double cx = 0.02 * a - 0.055 * std::sin(kPi * a) * (1 - 0.5 * a);
    return {h * cx, h * a};
}

// The left normal of a direction; a zero-length direction counts as length 1.
mw_wisp_point left_normal(double dx, double dy) {
    double len = std::hypot(dx, dy);
    if (len == 0) len = 1;
    return {-dy / len, dx / len};
}

void add_leaf(mw_wisp_figure *f, mw_wisp_point p, double angle_deg, double length, double hw) {
    // Two seed leaves, four young leaves and two tip leaves make exactly 8, so one more kind of
    // leaf needs a larger limit or it is dropped without notice.
    if (f->leaf_count >= 8) return;
    const double c = std::cos(radians(angle_deg)), s = std::sin(radians(angle_deg));
    mw_wisp_leaf &leaf = f->leaves[f->leaf_count++];
    leaf.p[0] = p;
    // Points 1 and 3 are the control points of the two sides, not points on the outline. A
    // quadratic curve reaches half its control's offset, so each side bulges by hw / 2 at most.
    leaf.p[1] = {p.x + 0.45 * length * c - hw * s, p.y + 0.45 * length * s + hw * c};
    leaf.p[2] = {p.x + length * c, p.y + length * s};
    leaf.p[3] = {p.x + 0.55 * length * c + hw * s, p.y + 0.55 * length * s - hw * c};
}

void add_circle(mw_wisp_figure *f, double x, double y, double r, int main) {
    // kCrown gives at most 12 main and 28 side circles, 40 in all. Circles beyond the limit are
    // dropped without notice, so check the sum when adding to the table.
    if (f->circle_count >= 43) return;
    f->circles[f->circle_count++] = {x, y, r, main};
}

void build_trunk(mw_wisp_figure *f, double t, double h, double w0) {
    // The floor keeps a thin stem visible: at stage 1, 0.2 * 0.8 = 0.16 becomes 0.45.
    const double top_hw = std::max(0.2 * w0, 0.45);
    const double flare = t <= 4 ? 0.0 : lin(kFlare, t);
    for (int i = 0; i <= 18; ++i) {
        const double u = i / 18.0;
        mw_wisp_point c = centre_line(h, u);
        // Sinks the foot 1.2 units below the ground line. Only the drawn point moves; the
        // direction is still taken from the unshifted centre line.
        if (i == 0) c.y = -1.2;
        // The direction is the difference between points 0.01 to either side; the clamps make it
        // one-sided at foot and top.
        const mw_wisp_point a = centre_line(h, std::max(u - 0.01, 0.0));
        const mw_wisp_point b = centre_line(h, std::min(u + 0.01, 1.0));
        const mw_wisp_point n = left_normal(b.x - a.x, b.y - a.y);
        // The flare is confined to the lowest 13 % of the height: sections 0, 1 and 2 take 1, 0.33
        // and 0.02 of it, the others none.
        const double edge = std::max(0.0, 1 - u / 0.13);
        const double hw = w0 + (top_hw - w0) * std::pow(u, 0.85) + flare * edge * edge;
        // The left side fills 0 to 18 upward and the right side 37 down to 19, so reading the
        // array in order walks once round the outline.
        f->trunk[i] = {c.x + hw * n.x, c.y + hw * n.y};
        f->trunk[37 - i] = {c.x - hw * n.x, c.y - hw * n.y};
    }
    f->trunk_count = 38;
}

void build_crown(mw_wisp_figure *f, double t, double h, double w0) {
    const double reach = 0.82 + 0.18 * smooth((t - 3) / 2.5);
    const double k = t <= 3 ? 0.8 : lin(kCrownScale, t);
    // Branch thickness follows the trunk's: at stage 6 w0 is 5 and the factor is 1.
    const double bw = std::clamp(w0 / 5, 0.3, 1.3);
    const double unit = h / 80;

    double growth[5];
    mw_wisp_point tips[5];
    for (int b = 0; b < 5; ++b) {
        const Branch &br = kBranches[b];
        const double g = smooth((t - br.start) / 1.4);
        // The length lags behind the growth: g = 0.5 gives q = 0.41.
        const double q = std::pow(g, 1.3);
        // A branch leaves the trunk at 0.78 of its height and slides to its own place as it grows:
        // for p = 0.5 and g = 0.5 it sits at 0.64.
        const mw_wisp_point a = centre_line(h, 0.78 + (br.p - 0.78) * g);
        const mw_wisp_point tip = {a.x + br.tip_dx * reach * unit * q, a.y + br.tip_dy * unit * q};
        const mw_wisp_point ctl = {a.x + br.control_dx * reach * unit * q,
                                   a.y + br.control_dy * unit * q};
        // Growth and tip are stored before the skip below, because the clumps linked to this
        // branch read them even while it is too small to draw.
        growth[b] = g;
        tips[b] = tip;
        f->branch_count[b] = 0;
        if (g <= 0.02) continue;
        for (int j = 0; j <= 10; ++j) {
            const double u = j / 10.0, v = 1 - u;
            const mw_wisp_point p = {v * v * a.x + 2 * v * u * ctl.x + u * u * tip.x,
                                     v * v * a.y + 2 * v * u * ctl.y + u * u * tip.y};
            // The derivative of the quadratic curve, needed for the normal that sets the two edges
            // apart.
            const double dx = 2 * v * (ctl.x - a.x) + 2 * u * (tip.x - ctl.x);
            const double dy = 2 * v * (ctl.y - a.y) + 2 * u * (tip.y - ctl.y);
            const mw_wisp_point n = left_normal(dx, dy);
            const double hw =
                (br.base_hw + (br.tip_hw - br.base_hw) * std::pow(u, 0.9)) * (0.55 * g + 0.45) * bw;
            f->branches[b][j] = {p.x + hw * n.x, p.y + hw * n.y};
            f->branches[b][21 - j] = {p.x - hw * n.x, p.y - hw * n.y};
        }
        f->branch_count[b] = 22;
    }

    for (const Crown &c : kCrown) {
        double g, offset_growth;
        mw_wisp_point v;
        if (c.link != kTrunkLink) {
            g = growth[c.link];
            v = tips[c.link];
            offset_growth = g;
        } else {
            g = smooth((t - c.start) / 1.4);
            // The fade multiplies the growth, so a clump with fade 3.9 shrinks from there and is
            // gone at stage 4.8.
            if (c.fade != kNoFade) g *= 1 - smooth((t - c.fade) / 0.9);
            v = centre_line(h, c.position);
            // The offset runs ahead of the size and is complete at a quarter of the growth.
            offset_growth = std::min(4 * g, 1.0);
        }
        if (g <= 0) continue;
        // The first factor brings the radius up from zero; without it a clump would appear at once
        // at 42 % of its size. At g = 0.25 the radius is already at 0.58 * 0.5 + 0.42 = 71 %.
        const double r = smooth(g / 0.14) * (0.58 * std::sqrt(g) + 0.42) * c.size * unit * k;
        const double x = v.x + offset_growth * c.offset_x * reach * unit;
        const double y = v.y + offset_growth * c.offset_y * unit;
        add_circle(f, x, y, r, 1);
        for (int s = 0; s < c.side_count; ++s) {
            const double a = radians(c.sides[s]);
            // A side circle lies 0.74 r out with radius 0.4 r, so it overlaps the main one and
            // stands out to 1.14 r.
            add_circle(f, x + 0.74 * r * std::cos(a), y + 0.74 * r * std::sin(a), 0.4 * r, 0);
        }
    }
}

void build_young_stem(mw_wisp_figure *f, double t, double h) {
    // The pair of seed leaves opens between stages 1.02 and 1.37 and shrinks away between 2.35 and
    // 2.85.
    const double v = smooth((t - 1.02) / 0.35) * (1 - smooth((t - 2.35) * 2));
    if (v > 0.02) {
        const double then = trunk_height(std::min(t, 2.0));
        // Pins the seed leaves to the height the trunk had at stage 2 while it grows on above
        // them: at stage 2.5 they sit at 16 / 23 = 0.70 of it.
        const double at = h == 0 ? 1.0 : std::min(1.0, then / h);
        const mw_wisp_point base = centre_line(h, at);
        // The pair starts nearly upright at 74 degrees and folds out to 24; the second leaf
        // mirrors the first.
        const double angle = 74 - 50 * smooth((t - 1.1) / 0.7);
        add_leaf(f, base, angle, 6.6 * v, 2.5 * v);
        add_leaf(f, base, 180 - angle, 6.6 * v, 2.5 * v);
    }
    for (const YoungLeaf &y : kYoungLeaves) {
        const double g = smooth((t - y.start) / 0.45) * (1 - smooth((t - 3.1) / 0.4));
        if (g <= 0.02) continue;
        add_leaf(f, centre_line(h, y.position), y.angle, y.length * g, y.half_width * g);
    }
    // The two leaves at the tip come between stages 1.8 and 2.1 and go between 3.26 and 3.61, as
    // the crown takes over.
    const double b = smooth((t - 1.8) / 0.3) * (1 - smooth((t - 3.26) / 0.35));
    if (b > 0.02) {
        const double grown = smooth((t - 2.55) / 0.45);
        const mw_wisp_point tip = {0.02 * h, h};
        add_leaf(f, tip, 62 + 18 * grown, (6.5 - 1.1 * grown) * b, 2.3 * b);
        add_leaf(f, tip, 118 + 36 * grown, 6.5 * b, 2.3 * b);
    }
}

void build_ground(mw_wisp_figure *f, double t) {
    // The mound is whole up to stage 1 and flat at 1.5. At 1.25 u is 0.5, giving half widths of
    // 10.4 across and 1.6 up.
    const double u = 1 - smooth((t - 1) * 2);
    if (u > 0.02) {
        f->has_mound = 1;
        f->mound_rx = 13 * (0.6 + 0.4 * u);
        f->mound_ry = 3.2 * u;
    }
    if (t < 1) {
        // The seed keeps its full size up to stage 0.8 and shrinks to nothing by stage 1, where
        // the trunk begins.
        const double v = 1 - smooth((t - 0.8) / 0.2);
        if (v > 0.02) {
            f->has_seed = 1;
            f->seed_x = 0;
            f->seed_y = 2.6;
            f->seed_rx = 4.3 * v;
            f->seed_ry = 2.9 * v;
            f->seed_angle = 25;
            f->seed_visibility = v;
        }
    }
}

// The paths of every outline in model units, in drawing order.
std::vector<mw::ui::Path> figure_paths(const mw_wisp_figure &f) {
    std::vector<mw::ui::Path> paths;
    auto polygon = [&](const mw_wisp_point *pts, int count) {
        // Parts that have not grown have a count of 0 and give no path.
        if (count < 2) return;
        mw::ui::Path p;
        p.moveTo({pts[0].x, pts[0].y});
        for (int i = 1; i < count; ++i)
            p.lineTo({pts[i].x, pts[i].y});
        p.close();
        paths.push_back(std::move(p));
    };
    polygon(f.trunk, f.trunk_count);
    for (int b = 0; b < 5; ++b)
        polygon(f.branches[b], f.branch_count[b]);
    for (int i = 0; i < f.leaf_count; ++i) {
        const mw_wisp_leaf &l = f.leaves[i];
        mw::ui::Path p;
        p.moveTo({l.p[0].x, l.p[0].y});
        p.quadTo({l.p[1].x, l.p[1].y}, {l.p[2].x, l.p[2].y});
        p.quadTo({l.p[3].x, l.p[3].y}, {l.p[0].x, l.p[0].y});
        p.close();
        paths.push_back(std::move(p));
    }
    for (int i = 0; i < f.circle_count; ++i) {
        const mw_wisp_circle &c = f.circles[i];
        paths.push_back(mw::ui::Path::ellipse(
            Rect::make(c.x - c.radius, c.y - c.radius, 2 * c.radius, 2 * c.radius)));
    }
    if (f.has_mound) {
        // The upper half: counter-clockwise from the right end over the top to the left end.
        mw::ui::Path p;
        p.addArc({0, 0}, 1, 0, kPi);
        p.close();
        paths.push_back(p.transformed(mw::ui::Affine::scale(f.mound_rx, f.mound_ry)));
    }
    if (f.has_seed) {
        // The order matters: the unit circle is stretched first, then turned, then moved. Turning
        // before the stretch would have no effect on a circle and leave the seed level.
        const mw::ui::Affine turn = mw::ui::Affine::scale(f.seed_rx, f.seed_ry)
                                        .then(mw::ui::Affine::rotation(radians(f.seed_angle)))
                                        .then(mw::ui::Affine::translation(f.seed_x, f.seed_y));
        paths.push_back(mw::ui::Path::ellipse(Rect::make(-1, -1, 2, 2)).transformed(turn));
    }
    return paths;
}

// Extends [lo, hi] by the extremes of one axis of a cubic Bezier segment.
void cubic_extent(double p0, double p1, double p2, double p3, double *lo, double *hi) {
    auto take = [&](double u) {
        // Only the inside of the segment is of interest, since path_bounds adds the end points
        // itself.
        if (!(u > 0 && u < 1)) return;
        const double v = 1 - u;
        const double x = v * v * v * p0 + 3 * v * v * u * p1 + 3 * v * u * u * p2 + u * u * u * p3;
        *lo = std::min(*lo, x);
        *hi = std::max(*hi, x);
    };
    // The derivative's roots: a·u² + b·u + c = 0.
    const double a = -p0 + 3 * p1 - 3 * p2 + p3;
    // The common factor 3 is left out, which does not move the roots. For the values 0, 1, 1, 0
    // this gives a = 0, b = -2, c = 1, so u = 0.5 and an extreme of 0.75, not the control value 1.
    const double b = 2 * (p0 - 2 * p1 + p2);
    const double c = p1 - p0;
    // Without a square term the equation is linear; dividing by 2a would blow up.
    if (std::fabs(a) < 1e-12) {
        if (std::fabs(b) > 1e-12) take(-c / b);
        return;
    }
    const double disc = b * b - 4 * a * c;
    if (disc < 0) return;
    const double root = std::sqrt(disc);
    take((-b + root) / (2 * a));
    take((-b - root) / (2 * a));
}

// The tight box of a path (curves by their extremes, not their control points).
Rect path_bounds(const mw::ui::Path &path) {
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    Point cur;
    auto point = [&](Point p) {
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    };
    for (const mw::ui::Path::Element &e : path.elements()) {
        switch (e.op) {
        case mw::ui::Path::Op::move:
        case mw::ui::Path::Op::line:
            point(e.p[0]);
            cur = e.p[0];
            break;
        case mw::ui::Path::Op::curve:
            point(e.p[2]);
            // cur must still be the start of the segment here, so it advances only after both axes
            // are done.
            cubic_extent(cur.x, e.p[0].x, e.p[1].x, e.p[2].x, &x0, &x1);
            cubic_extent(cur.y, e.p[0].y, e.p[1].y, e.p[2].y, &y0, &y1);
            cur = e.p[2];
            break;
        case mw::ui::Path::Op::close:
            break;
        }
    }
    // The limits start inverted, and they stay so when the path gave no point.
    if (x0 > x1) return Rect{};
    return Rect::make(x0, y0, x1 - x0, y1 - y0);
}

} // namespace

int mw_wisp_stage_valid(double stage) {
    return std::isfinite(stage) && stage >= 0 ? 1 : 0;
}

mw_wisp_figure mw_wisp_build(double stage) {
    mw_wisp_figure f{};
    if (!mw_wisp_stage_valid(stage)) return f;
    const double t = stage;
    const double h = trunk_height(t);
    const double w0 = lin(kBaseHalfWidth, t);
    f.top = 0;
    if (t >= 1) {
        build_trunk(&f, t, h, w0);
        f.top = h;
    }
    // Both limits lie just outside the growth they gate: the first clump starts at 2.9 and the
    // last tip leaf is gone at 3.61. In between the two forms overlap.
    if (t >= 2.85) build_crown(&f, t, h, w0);
    if (t < 3.7) build_young_stem(&f, t, h);
    build_ground(&f, t);
    // Once there are circles, the highest circle edge replaces the trunk height as the top.
    if (f.circle_count > 0) {
        double top = -INFINITY;
        for (int i = 0; i < f.circle_count; ++i)
            top = std::max(top, f.circles[i].y + f.circles[i].radius);
        f.top = top;
    }
    return f;
}

double mw_wisp_scale_factor(double stage) {
    // In lin not a number fails each comparison and would end at the last knot, so it is sent to
    // the first here.
    if (std::isnan(stage)) return kScaleFactor[0].y;
    return lin(kScaleFactor, stage);
}

mw_wisp_placement mw_wisp_place(double stage, double h) {
    mw_wisp_placement p{};
    if (!mw_wisp_stage_valid(stage) || !std::isfinite(h) || !(h > 0)) return p;
    const mw_wisp_figure f = mw_wisp_build(stage);
    // At stage 6 a trunk of 80 units comes to 80 * 0.00235 = 0.188 of the scene height.
    p.scale = mw_wisp_scale_factor(stage) * 0.00235 * h;
    p.height = f.top * p.scale;
    p.ground_half_width = 0.07 * h;
    p.ground_height = 0.006 * h;
    // Before stage 1 the figure's top is 0, so the glow takes a fixed radius instead of vanishing.
    p.glow_radius = stage < 1 ? 0.03 * h : 0.9 * p.height;
    p.glow_height = 0.55 * p.height;
    return p;
}

std::optional<mw_wisp_image> mw_wisp_render(const mw_relight_palette *colours, double stage,
                                            double h, double screen_scale) {
    if (!colours || !mw_wisp_stage_valid(stage) || !std::isfinite(h) || !(h > 0))
        return std::nullopt;
    const double ss = std::isfinite(screen_scale) && screen_scale > 0 ? screen_scale : 1.0;
    const mw_wisp_figure f = mw_wisp_build(stage);
    const mw_wisp_placement place = mw_wisp_place(stage, h);
    const std::vector<mw::ui::Path> paths = figure_paths(f);

    // The ground strip is already in points and centred on the foot, so it is not multiplied by
    // the model scale as the paths are.
    const Rect ground = Rect::make(-place.ground_half_width, -place.ground_height / 2,
                                   2 * place.ground_half_width, place.ground_height);
    Rect rect = ground;
    const mw::ui::Affine to_points = mw::ui::Affine::scale(place.scale, place.scale);
    for (const mw::ui::Path &p : paths) {
        const Rect b = path_bounds(p);
        rect = rect.unionWith(Rect::make(b.minX() * place.scale, b.minY() * place.scale,
                                         b.width() * place.scale, b.height() * place.scale));
    }
    // A negative inset widens the box, here by 4.8 % of the scene height on each side.
    rect = rect.insetBy(-0.048 * h, -0.048 * h);
    // Puts the origin on the pixel grid: at 2 pixels a point, -10.3 becomes floor(-20.6) / 2 =
    // -10.5.
    rect.origin = {std::floor(rect.origin.x * ss) / ss, std::floor(rect.origin.y * ss) / ss};
    rect.size = {std::ceil(rect.size.width * ss) / ss, std::ceil(rect.size.height * ss) / ss};

    const double wpx = std::ceil(rect.width() * ss), hpx = std::ceil(rect.height() * ss);
    // Written as a negated condition so that a size that is not a number is refused as well.
    if (!(wpx >= 1 && hpx >= 1 && wpx <= kMaxBitmapSide && hpx <= kMaxBitmapSide))
        return std::nullopt;
    auto surface =
        std::make_shared<mw::ui::Surface>(static_cast<int>(wpx), static_cast<int>(hpx), ss);
    {
        // The inner block ends the canvas before the surface is handed over to the image.
        mw::ui::Canvas canvas(*surface);
        // Moves the box's minimum corner to the canvas origin; the rect returned with the image
        // tells the caller where the foot lies.
        canvas.concat(mw::ui::Affine::translation(-rect.minX(), -rect.minY()));
        const mw_rl_rgb c = colours->wisp_fill;
        // Full opacity lets the overlapping parts merge into one silhouette with no darker
        // overlaps.
        const mw::ui::Colour fill{c.r / 255.0, c.g / 255.0, c.b / 255.0, 1.0};
        for (const mw::ui::Path &p : paths)
            canvas.fill(p.transformed(to_points), fill);
        canvas.fill(mw::ui::Path::ellipse(ground), fill);
    }
    return mw_wisp_image{mw::ui::Image::fromSurface(std::move(surface)), rect};
}
