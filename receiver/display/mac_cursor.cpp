/*
 * Maps the stored cursor point from its reference size onto the fitted picture, picks a size from
 * the output width and draws one shape from a constant table. Outlines are turned into pixel
 * points by place, then filled and traced; rectangle shapes go straight through fill_rects. Both
 * paths scale grid units with mw_cursor_unit, so shadow, white and black layers round alike and
 * stay aligned. The table never changes, and the renderer's colour and blend mode are borrowed for
 * the drawing and put back.
 */
#include "receiver/display/mac_cursor.h"

#include "receiver/display/picture_fit.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

namespace {

// Coordinates are relative to the cursor point, hence the negative values and no hot spot. Each
// inner rectangle lies one unit inside its outer one, which leaves the white rim.
constexpr mw_cursor_rect kIbeamOuter[] = {{-8, -14, 8, -10}, {-8, 10, 8, 14}, {-2, -12, 2, 12}};
constexpr mw_cursor_rect kIbeamInner[] = {{-7, -13, 7, -11}, {-7, 11, 7, 13}, {-1, -11, 1, 11}};
// The four arms stop two units from the centre, so the white and black layers leave the point
// itself uncovered.
constexpr mw_cursor_rect kCrossOuter[] = {
    {-15, -2, -2, 2}, {2, -2, 15, 2}, {-2, -15, 2, -2}, {-2, 2, 2, 15}};
constexpr mw_cursor_rect kCrossInner[] = {
    {-14, -1, -3, 1}, {3, -1, 14, 1}, {-1, -14, 1, -3}, {-1, 3, 1, 14}};

// Outlines are measured from the shape's own corner, and the hot spot in kShapes shifts them. Here
// it is (10, 0), the first outer point.
constexpr mw_cursor_point kHandOuter[] = {
    {10, 0},  {13, 2},  {13, 11}, {17, 11}, {17, 15}, {16, 17}, {16, 20}, {14, 22},
    {14, 24}, {11, 27}, {5, 27},  {1, 20},  {0, 16},  {3, 13},  {7, 11},  {7, 2}};
constexpr mw_cursor_point kHandInner[] = {
    {10, 2},  {12, 3},  {12, 11}, {15, 12}, {15, 14}, {14, 17}, {14, 19}, {12, 21},
    {12, 23}, {10, 25}, {6, 25},  {3, 19},  {2, 16},  {4, 14},  {8, 12},  {8, 3}};
constexpr mw_cursor_point kLrOuter[] = {{2, 16},  {8, 10},  {8, 13},  {24, 13}, {24, 10},
                                        {30, 16}, {24, 22}, {24, 19}, {8, 19},  {8, 22}};
constexpr mw_cursor_point kLrInner[] = {{5, 16},  {8, 12},  {8, 15},  {24, 15}, {24, 12},
                                        {27, 16}, {24, 20}, {24, 17}, {8, 17},  {8, 20}};
constexpr mw_cursor_point kUdOuter[] = {{16, 2},  {22, 8},  {19, 8},  {19, 24}, {22, 24},
                                        {16, 30}, {10, 24}, {13, 24}, {13, 8},  {10, 8}};
constexpr mw_cursor_point kUdInner[] = {{16, 5},  {20, 8},  {17, 8},  {17, 24}, {20, 24},
                                        {16, 27}, {12, 24}, {15, 24}, {15, 8},  {12, 8}};
constexpr mw_cursor_point kDiag1Outer[] = {{4, 4},   {12, 4},  {10, 7},  {22, 19}, {28, 20},
                                           {28, 28}, {20, 28}, {22, 25}, {10, 13}, {4, 12}};
constexpr mw_cursor_point kDiag1Inner[] = {{7, 7},   {12, 7},  {10, 9},  {21, 20}, {25, 20},
                                           {25, 25}, {20, 25}, {22, 23}, {11, 12}, {7, 12}};
constexpr mw_cursor_point kDiag2Outer[] = {{28, 4}, {20, 4},  {22, 7},  {10, 19}, {4, 20},
                                           {4, 28}, {12, 28}, {10, 25}, {22, 13}, {28, 12}};
constexpr mw_cursor_point kDiag2Inner[] = {{25, 7}, {20, 7},  {22, 9},  {11, 20}, {7, 20},
                                           {7, 25}, {12, 25}, {10, 23}, {21, 12}, {25, 12}};
constexpr mw_cursor_point kArrowOuter[] = {{0, 0},   {0, 33},  {7, 25}, {13, 38},
                                           {20, 35}, {14, 22}, {24, 22}};
constexpr mw_cursor_point kArrowInner[] = {{3, 5},   {3, 27},  {8, 21}, {14, 34},
                                           {16, 33}, {11, 20}, {19, 20}};

template <size_t N, size_t M>
constexpr mw_cursor_shape poly(mw_cursor_point hot, const mw_cursor_point (&o)[N],
                               const mw_cursor_point (&i)[M]) {
    return {1, hot, o, i, static_cast<int>(N), static_cast<int>(M), nullptr, nullptr, 0};
}
// One N for both arrays makes the compiler reject tables of different length, since a single
// rect_count serves both.
template <size_t N>
constexpr mw_cursor_shape rects(const mw_cursor_rect (&o)[N], const mw_cursor_rect (&i)[N]) {
    return {0, {0, 0}, nullptr, nullptr, 0, 0, o, i, static_cast<int>(N)};
}

// The index is the shape number, so the order must not change.
const mw_cursor_shape kShapes[9] = {
    poly({0, 0}, kArrowOuter, kArrowInner),   // 0: any unknown number, the arrow
    rects(kIbeamOuter, kIbeamInner),          // 1
    poly({10, 0}, kHandOuter, kHandInner),    // 2
    poly({16, 16}, kLrOuter, kLrInner),       // 3
    poly({16, 16}, kUdOuter, kUdInner),       // 4
    poly({0, 0}, kArrowOuter, kArrowInner),   // 5
    rects(kCrossOuter, kCrossInner),          // 6
    poly({16, 16}, kDiag1Outer, kDiag1Inner), // 7
    poly({16, 16}, kDiag2Outer, kDiag2Inner), // 8
};

constexpr int kMaxCrossings = 16;
// The hand outlines use all 16 points. A longer one would be cut short by place, and kMaxCrossings
// must grow with this, as a row can cross every edge once.
constexpr int kMaxPoints = 16;

// Fills a polygon of pixel points by scan lines through pixel centres.
void fill_polygon(SDL_Renderer *r, const SDL_Point *p, int n) {
    // Needs at least one point, as p[0] is read before any check of n.
    int top = p[0].y, bottom = p[0].y;
    for (int i = 1; i < n; ++i) {
        top = std::min(top, p[i].y);
        bottom = std::max(bottom, p[i].y);
    }
    for (int y = top; y < bottom; ++y) {
        double yc = y + 0.5;
        double xs[kMaxCrossings];
        int count = 0;
        for (int i = 0; i < n && count < kMaxCrossings; ++i) {
            const SDL_Point &a = p[i];
            const SDL_Point &b = p[(i + 1) % n];
            // A level edge has no single crossing and would divide by zero below.
            if (a.y == b.y) continue;
            double lo = std::min(a.y, b.y), hi = std::max(a.y, b.y);
            // Corners are whole numbers and yc ends in .5, so a row never runs through a corner
            // and the crossings of a closed outline come in pairs.
            if (yc < lo || yc >= hi) continue;
            xs[count++] = a.x + (yc - a.y) * (b.x - a.x) / static_cast<double>(b.y - a.y);
        }
        std::sort(xs, xs + count);
        for (int i = 0; i + 1 < count; i += 2) {
            // Only pixels whose centre lies between the two crossings are drawn. Crossings at 3.2
            // and 7.8 give 3 to 7; at 3.6 and 4.4 they give 4 and 3, so nothing is drawn.
            int x0 = static_cast<int>(std::ceil(xs[i] - 0.5));
            int x1 = static_cast<int>(std::floor(xs[i + 1] - 0.5));
            if (x1 >= x0) SDL_RenderDrawLine(r, x0, y, x1, y);
        }
    }
}

// Adds the border pixels that the centre rule in fill_polygon leaves out; the modulo closes the
// last edge back to the first point.
void outline_polygon(SDL_Renderer *r, const SDL_Point *p, int n) {
    for (int i = 0; i < n; ++i)
        SDL_RenderDrawLine(r, p[i].x, p[i].y, p[(i + 1) % n].x, p[(i + 1) % n].y);
}

// Scales the hot spot by the same rounding as the points, so it lands exactly on (px, py). At size
// 24 the hand's hot x of 10 becomes 8 and its point (13, 11) becomes (10, 8), drawn at px + 2, py
// + 8. `out` must hold kMaxPoints entries.
int place(const mw_cursor_point *src, int n, int s, mw_cursor_point hot, int px, int py, int dx,
          int dy, SDL_Point *out) {
    n = std::min(n, kMaxPoints);
    int hx = mw_cursor_unit(s, hot.x), hy = mw_cursor_unit(s, hot.y);
    for (int i = 0; i < n; ++i)
        out[i] = {px - hx + mw_cursor_unit(s, src[i].x) + dx,
                  py - hy + mw_cursor_unit(s, src[i].y) + dy};
    return n;
}

void fill_rects(SDL_Renderer *r, const mw_cursor_rect *rects, int n, int s, int px, int py, int dx,
                int dy) {
    for (int i = 0; i < n; ++i) {
        int x0 = mw_cursor_unit(s, rects[i].x0), y0 = mw_cursor_unit(s, rects[i].y0);
        int x1 = mw_cursor_unit(s, rects[i].x1), y1 = mw_cursor_unit(s, rects[i].y1);
        // The minimum of 1 keeps a thin bar from vanishing after rounding. At size 24 the I-beam's
        // stem gets white columns -1 to 1 and black column 0.
        SDL_Rect rc{px + x0 + dx, py + y0 + dy, std::max(1, x1 - x0), std::max(1, y1 - y0)};
        SDL_RenderFillRect(r, &rc);
    }
}

} // namespace

const mw_cursor_shape *mw_cursor_shape_of(int shape) {
    return shape >= 1 && shape <= 8 ? &kShapes[shape] : &kShapes[0];
}

int mw_cursor_size_px(int output_width, int large) {
    // A width of 3840 gives 24 or 44 pixels, 5120 gives 32 or 58.
    if (output_width < 5000) return large ? 44 : 24;
    return large ? 58 : 32;
}

// Adding 16, half of 32, rounds positive values to the nearest pixel. Negative ones are cut
// towards zero: at size 24, 13 gives 10 but -13 gives -9.
int mw_cursor_unit(int s, int v) {
    return (s * v + 16) / 32;
}

void mw_cursor_position(const mw_disp_cursor *c, int out_w, int out_h, int *x, int *y) {
    // The product is taken in 64 bits so that it cannot overflow an int, and a missing reference
    // size counts as 1 to avoid dividing by zero. For example, x 960 of 1920 on a width of 2560
    // gives 1280.
    int64_t rw = c->ref_width > 0 ? c->ref_width : 1, rh = c->ref_height > 0 ? c->ref_height : 1;
    int64_t px = static_cast<int64_t>(c->x) * out_w / rw;
    int64_t py = static_cast<int64_t>(c->y) * out_h / rh;
    *x = static_cast<int>(std::clamp<int64_t>(px, -static_cast<int64_t>(out_w), 2ll * out_w));
    *y = static_cast<int>(std::clamp<int64_t>(py, -static_cast<int64_t>(out_h), 2ll * out_h));
}

void mw_disp_draw_cursor(mw_disp *d) {
    if (!d || !d->renderer) return;
    const mw_disp_cursor &c = d->cursor;
    if (!c.visible || c.ref_width <= 0 || c.ref_height <= 0) return;
    int ow = 0, oh = 0;
    if (SDL_GetRendererOutputSize(d->renderer, &ow, &oh) != 0 || ow <= 0 || oh <= 0) return;
    // The cursor lies on the picture, which keeps its proportions within the output.
    const mw_fit_rect fit = d->texture ? mw_picture_fit(d->texture_width, d->texture_height, ow, oh)
                                       : mw_fit_rect{0, 0, ow, oh};
    int px = 0, py = 0;
    mw_cursor_position(&c, fit.w, fit.h, &px, &py);
    px += fit.x;
    py += fit.y;
    // Uses the whole output's width, not the fitted picture's, so bars beside the picture do not
    // shrink the cursor.
    int s = mw_cursor_size_px(ow, c.large);
    const mw_cursor_shape *shape = mw_cursor_shape_of(c.shape);

    SDL_Renderer *r = d->renderer;
    SDL_BlendMode old_blend = SDL_BLENDMODE_NONE;
    Uint8 cr = 0, cg = 0, cb = 0, ca = 0;
    SDL_GetRenderDrawBlendMode(r, &old_blend);
    SDL_GetRenderDrawColor(r, &cr, &cg, &cb, &ca);
    SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);

    if (shape->polygon) {
        SDL_Point pts[kMaxPoints];
        int n = place(shape->outer, shape->outer_count, s, shape->hot, px, py, 2, 3, pts);
        // The shadow is filled but not outlined: it is translucent, and lines over the fill would
        // darken its edge by blending twice.
        SDL_SetRenderDrawColor(r, 0, 0, 0, 70);
        fill_polygon(r, pts, n);
        n = place(shape->outer, shape->outer_count, s, shape->hot, px, py, 0, 0, pts);
        SDL_SetRenderDrawColor(r, 255, 255, 255, 255);
        fill_polygon(r, pts, n);
        outline_polygon(r, pts, n);
        n = place(shape->inner, shape->inner_count, s, shape->hot, px, py, 0, 0, pts);
        SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
        fill_polygon(r, pts, n);
        outline_polygon(r, pts, n);
    } else {
        SDL_SetRenderDrawColor(r, 0, 0, 0, 70);
        fill_rects(r, shape->outer_rects, shape->rect_count, s, px, py, 1, 2);
        SDL_SetRenderDrawColor(r, 255, 255, 255, 255);
        fill_rects(r, shape->outer_rects, shape->rect_count, s, px, py, 0, 0);
        SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
        fill_rects(r, shape->inner_rects, shape->rect_count, s, px, py, 0, 0);
    }

    // Later drawing with this renderer would otherwise inherit the cursor's black and its blend
    // mode.
    SDL_SetRenderDrawColor(r, cr, cg, cb, ca);
    SDL_SetRenderDrawBlendMode(r, old_blend);
}
