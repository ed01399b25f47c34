// The Mac's cursor drawn by SDL's software renderer, checked against a raster computed here
// with an even-odd point-in-polygon test on pixel centres.
#include "receiver/display/disp.h"
#include "receiver/display/mac_cursor.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace {

struct P {
    double x, y;
};

// The shapes as the cursor's drawing promises them, written out again here.
struct TestShape {
    int number;
    bool polygon;
    P hot;
    std::vector<P> outer, inner;
    std::vector<std::array<int, 4>> outer_rects, inner_rects;
};

std::vector<TestShape> shapes() {
    return {
        {1,
         false,
         {0, 0},
         {},
         {},
         {{-8, -14, 8, -10}, {-8, 10, 8, 14}, {-2, -12, 2, 12}},
         {{-7, -13, 7, -11}, {-7, 11, 7, 13}, {-1, -11, 1, 11}}},
        {2,
         true,
         {10, 0},
         {{10, 0},
          {13, 2},
          {13, 11},
          {17, 11},
          {17, 15},
          {16, 17},
          {16, 20},
          {14, 22},
          {14, 24},
          {11, 27},
          {5, 27},
          {1, 20},
          {0, 16},
          {3, 13},
          {7, 11},
          {7, 2}},
         {{10, 2},
          {12, 3},
          {12, 11},
          {15, 12},
          {15, 14},
          {14, 17},
          {14, 19},
          {12, 21},
          {12, 23},
          {10, 25},
          {6, 25},
          {3, 19},
          {2, 16},
          {4, 14},
          {8, 12},
          {8, 3}},
         {},
         {}},
        {3,
         true,
         {16, 16},
         {{2, 16},
          {8, 10},
          {8, 13},
          {24, 13},
          {24, 10},
          {30, 16},
          {24, 22},
          {24, 19},
          {8, 19},
          {8, 22}},
         {{5, 16},
          {8, 12},
          {8, 15},
          {24, 15},
          {24, 12},
          {27, 16},
          {24, 20},
          {24, 17},
          {8, 17},
          {8, 20}},
         {},
         {}},
        {4,
         true,
         {16, 16},
         {{16, 2},
          {22, 8},
          {19, 8},
          {19, 24},
          {22, 24},
          {16, 30},
          {10, 24},
          {13, 24},
          {13, 8},
          {10, 8}},
         {{16, 5},
          {20, 8},
          {17, 8},
          {17, 24},
          {20, 24},
          {16, 27},
          {12, 24},
          {15, 24},
          {15, 8},
          {12, 8}},
         {},
         {}},
        {5,
         true,
         {0, 0},
         {{0, 0}, {0, 33}, {7, 25}, {13, 38}, {20, 35}, {14, 22}, {24, 22}},
         {{3, 5}, {3, 27}, {8, 21}, {14, 34}, {16, 33}, {11, 20}, {19, 20}},
         {},
         {}},
        {6,
         false,
         {0, 0},
         {},
         {},
         {{-15, -2, -2, 2}, {2, -2, 15, 2}, {-2, -15, 2, -2}, {-2, 2, 2, 15}},
         {{-14, -1, -3, 1}, {3, -1, 14, 1}, {-1, -14, 1, -3}, {-1, 3, 1, 14}}},
        {7,
         true,
         {16, 16},
         {{4, 4},
          {12, 4},
          {10, 7},
          {22, 19},
          {28, 20},
          {28, 28},
          {20, 28},
          {22, 25},
          {10, 13},
          {4, 12}},
         {{7, 7},
          {12, 7},
          {10, 9},
          {21, 20},
          {25, 20},
          {25, 25},
          {20, 25},
          {22, 23},
          {11, 12},
          {7, 12}},
         {},
         {}},
        {8,
         true,
         {16, 16},
         {{28, 4},
          {20, 4},
          {22, 7},
          {10, 19},
          {4, 20},
          {4, 28},
          {12, 28},
          {10, 25},
          {22, 13},
          {28, 12}},
         {{25, 7},
          {20, 7},
          {22, 9},
          {11, 20},
          {7, 20},
          {7, 25},
          {12, 25},
          {10, 23},
          {21, 12},
          {25, 12}},
         {},
         {}},
    };
}

int unit(int s, double v) {
    return (s * static_cast<int>(v) + 16) / 32;
}

std::vector<P> to_pixels(const std::vector<P> &pts, int s, P hot, int cx, int cy, int dx, int dy) {
    std::vector<P> out;
    for (const P &p : pts)
        out.push_back({static_cast<double>(cx - unit(s, hot.x) + unit(s, p.x) + dx),
                       static_cast<double>(cy - unit(s, hot.y) + unit(s, p.y) + dy)});
    return out;
}

bool inside(const std::vector<P> &poly, double x, double y) {
    bool in = false;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const P &a = poly[i], &b = poly[j];
        if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) in = !in;
    }
    return in;
}

double edge_distance(const std::vector<P> &poly, double x, double y) {
    double best = 1e9;
    for (size_t i = 0; i < poly.size(); ++i) {
        const P &a = poly[i], &b = poly[(i + 1) % poly.size()];
        double vx = b.x - a.x, vy = b.y - a.y, len2 = vx * vx + vy * vy;
        double t = len2 > 0 ? std::clamp(((x - a.x) * vx + (y - a.y) * vy) / len2, 0.0, 1.0) : 0;
        best = std::min(best, std::hypot(x - (a.x + t * vx), y - (a.y + t * vy)));
    }
    return best;
}

bool in_rects(const std::vector<std::array<int, 4>> &rects, int s, int cx, int cy, int dx, int dy,
              int px, int py) {
    for (const auto &r : rects) {
        int x0 = cx + unit(s, r[0]) + dx, y0 = cy + unit(s, r[1]) + dy;
        int w = std::max(1, unit(s, r[2]) - unit(s, r[0]));
        int h = std::max(1, unit(s, r[3]) - unit(s, r[1]));
        if (px >= x0 && px < x0 + w && py >= y0 && py < y0 + h) return true;
    }
    return false;
}

enum Expect { BACK, SHADOW, WHITE, BLACK, SKIP };

class Canvas {
  public:
    Canvas(int w, int h) : w_(w), h_(h) {
        surface_ = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
        renderer_ = SDL_CreateSoftwareRenderer(surface_);
        d_.renderer = renderer_;
    }
    ~Canvas() {
        SDL_DestroyRenderer(renderer_);
        SDL_FreeSurface(surface_);
    }
    void draw(int x, int y, int shape, int large) {
        SDL_SetRenderDrawColor(renderer_, 128, 128, 128, 255);
        SDL_RenderClear(renderer_);
        d_.cursor = mw_disp_cursor{x, y, w_, h_, 1, shape, large};
        mw_disp_draw_cursor(&d_);
        SDL_RenderPresent(renderer_);
    }
    int grey(int x, int y) const {
        auto *row = static_cast<const uint32_t *>(surface_->pixels) + y * (surface_->pitch / 4);
        return static_cast<int>(row[x] & 255);
    }
    std::vector<uint32_t> pixels() const {
        auto *p = static_cast<const uint32_t *>(surface_->pixels);
        return {p, p + static_cast<size_t>(w_) * h_};
    }
    mw_disp d_{};

  private:
    int w_, h_;
    SDL_Surface *surface_ = nullptr;
    SDL_Renderer *renderer_ = nullptr;
};

struct Size {
    int out_w, large, s;
};

TEST(MacCursor, ShapesAgainstAnIndependentRaster) {
    const Size sizes[] = {{1000, 0, 24}, {5120, 0, 32}, {1000, 1, 44}, {5120, 1, 58}};
    for (const Size &size : sizes) {
        ASSERT_EQ(mw_cursor_size_px(size.out_w, size.large), size.s);
        Canvas canvas(size.out_w, 200);
        const int cx = size.out_w / 2, cy = 90;
        for (const TestShape &shape : shapes()) {
            SCOPED_TRACE("shape " + std::to_string(shape.number) + " at s " +
                         std::to_string(size.s));
            canvas.draw(cx, cy, shape.number, size.large);
            int s = size.s, checked = 0, drawn_black = 0;
            int min_x = 1 << 30, max_x = -1, min_y = 1 << 30, max_y = -1;
            std::vector<P> outer, inner, shadow;
            if (shape.polygon) {
                outer = to_pixels(shape.outer, s, shape.hot, cx, cy, 0, 0);
                inner = to_pixels(shape.inner, s, shape.hot, cx, cy, 0, 0);
                shadow = to_pixels(shape.outer, s, shape.hot, cx, cy, 2, 3);
            }
            for (int py = 0; py < 200; ++py)
                for (int px = cx - 80; px < cx + 80; ++px) {
                    Expect want;
                    double fx = px + 0.5, fy = py + 0.5;
                    if (shape.polygon) {
                        double near =
                            std::min({edge_distance(outer, fx, fy), edge_distance(inner, fx, fy),
                                      edge_distance(shadow, fx, fy)});
                        if (near < 1.5)
                            want = SKIP;
                        else if (inside(inner, fx, fy))
                            want = BLACK;
                        else if (inside(outer, fx, fy))
                            want = WHITE;
                        else if (inside(shadow, fx, fy))
                            want = SHADOW;
                        else
                            want = BACK;
                    } else {
                        if (in_rects(shape.inner_rects, s, cx, cy, 0, 0, px, py))
                            want = BLACK;
                        else if (in_rects(shape.outer_rects, s, cx, cy, 0, 0, px, py))
                            want = WHITE;
                        else if (in_rects(shape.outer_rects, s, cx, cy, 1, 2, px, py))
                            want = SHADOW;
                        else
                            want = BACK;
                    }
                    int g = canvas.grey(px, py);
                    if (g == 0) ++drawn_black;
                    if (g != 128) {
                        min_x = std::min(min_x, px);
                        max_x = std::max(max_x, px);
                        min_y = std::min(min_y, py);
                        max_y = std::max(max_y, py);
                    }
                    if (want == SKIP) continue;
                    ++checked;
                    switch (want) {
                    case BACK:
                        ASSERT_EQ(g, 128) << px - cx << "," << py - cy;
                        break;
                    case SHADOW:
                        ASSERT_TRUE(g >= 40 && g <= 100)
                            << g << " at " << px - cx << "," << py - cy;
                        break;
                    case WHITE:
                        ASSERT_EQ(g, 255) << px - cx << "," << py - cy;
                        break;
                    case BLACK:
                        ASSERT_EQ(g, 0) << px - cx << "," << py - cy;
                        break;
                    case SKIP:
                        break;
                    }
                }
            EXPECT_GT(drawn_black, 0);
            EXPECT_GT(checked, 1000);
            // Extents: the outer shape and its shadow, within a pixel.
            double ex0 = 1e9, ex1 = -1e9, ey0 = 1e9, ey1 = -1e9;
            if (shape.polygon) {
                for (const P &p : outer) {
                    ex0 = std::min(ex0, p.x);
                    ey0 = std::min(ey0, p.y);
                }
                for (const P &p : shadow) {
                    ex1 = std::max(ex1, p.x);
                    ey1 = std::max(ey1, p.y);
                }
            } else {
                for (const auto &r : shape.outer_rects) {
                    ex0 = std::min<double>(ex0, cx + unit(s, r[0]));
                    ey0 = std::min<double>(ey0, cy + unit(s, r[1]));
                    ex1 = std::max<double>(ex1, cx + unit(s, r[2]) + 1);
                    ey1 = std::max<double>(ey1, cy + unit(s, r[3]) + 2);
                }
            }
            EXPECT_NEAR(min_x, ex0, 1);
            EXPECT_NEAR(min_y, ey0, 1);
            EXPECT_NEAR(max_x + 1, ex1, 1.5);
            EXPECT_NEAR(max_y + 1, ey1, 1.5);
        }
    }
}

TEST(MacCursor, UnknownShapesDrawTheArrow) {
    Canvas canvas(1000, 200);
    canvas.draw(500, 90, 5, 0);
    auto arrow = canvas.pixels();
    for (int shape : {0, 9, -3}) {
        canvas.draw(500, 90, shape, 0);
        EXPECT_EQ(canvas.pixels(), arrow) << shape;
    }
}

TEST(MacCursor, NothingWhenInvisibleOrWithoutSizes) {
    Canvas canvas(300, 100);
    SDL_SetRenderDrawColor(canvas.d_.renderer, 128, 128, 128, 255);
    SDL_RenderClear(canvas.d_.renderer);
    auto before = canvas.pixels();
    canvas.d_.cursor = mw_disp_cursor{10, 10, 300, 100, 0, 5, 0};
    mw_disp_draw_cursor(&canvas.d_);
    canvas.d_.cursor = mw_disp_cursor{10, 10, 0, 100, 1, 5, 0};
    mw_disp_draw_cursor(&canvas.d_);
    SDL_RenderPresent(canvas.d_.renderer);
    EXPECT_EQ(canvas.pixels(), before);
}

TEST(MacCursor, RoundingPositionAndSize) {
    EXPECT_EQ(mw_cursor_unit(24, -8), -5); // C's truncation toward zero
    EXPECT_EQ(mw_cursor_unit(24, 8), 6);
    EXPECT_EQ(mw_cursor_size_px(5120, 0), 32);
    EXPECT_EQ(mw_cursor_size_px(4096, 0), 24);
    EXPECT_EQ(mw_cursor_size_px(4999, 1), 44);
    mw_disp_cursor c{1440, 900, 1440, 900, 1, 5, 0};
    int x = 0, y = 0;
    mw_cursor_position(&c, 2560, 1600, &x, &y);
    EXPECT_EQ(x, 2560); // x equal to the reference width lands on the right edge
    EXPECT_EQ(y, 1600);
    c = {100000, -100000, 10, 10, 1, 5, 0};
    mw_cursor_position(&c, 100, 50, &x, &y);
    EXPECT_EQ(x, 200);
    EXPECT_EQ(y, -50);
}

} // namespace
