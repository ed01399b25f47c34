#include "receiver/intake/cursor_arrow.h"

#include <cmath>

namespace {

struct Pt {
    double x, y;
};

const Pt kOutline[7] = {{0, 0}, {0, 33}, {7, 25}, {13, 38}, {20, 35}, {14, 22}, {24, 22}};
const Pt kInside[7] = {{3, 5}, {3, 27}, {8, 21}, {14, 34}, {16, 33}, {11, 20}, {19, 20}};

// Non-zero winding test of a point against a closed polygon.
bool inside(const Pt *poly, int n, double x, double y) {
    int winding = 0;
    for (int i = 0; i < n; ++i) {
        const Pt a = poly[i], b = poly[(i + 1) % n];
        const double cross = (b.x - a.x) * (y - a.y) - (x - a.x) * (b.y - a.y);
        if (a.y <= y) {
            if (b.y > y && cross > 0) ++winding;
        } else if (b.y <= y && cross < 0) {
            --winding;
        }
    }
    return winding != 0;
}

// Coverage of pixel (px, py) by the polygon scaled by k and moved by (dx, dy) units, from a
// 4 x 4 grid of samples (the smoothing a drawing library gives edges).
double coverage(const Pt *poly, double k, double dx, double dy, uint32_t px, uint32_t py) {
    int hits = 0;
    for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) {
            const double x = (px + (sx + 0.5) / 4.0) / k - dx;
            const double y = (py + (sy + 0.5) / 4.0) / k - dy;
            hits += inside(poly, 7, x, y);
        }
    return hits / 16.0;
}

// Source-over of a premultiplied grey with alpha a (coverage included) onto the pixel.
void over(uint8_t *p, double grey, double a) {
    for (int c = 0; c < 3; ++c) p[c] = uint8_t(std::lround(grey * a * 255 + p[c] * (1 - a)));
    p[3] = uint8_t(std::lround(a * 255 + p[3] * (1 - a)));
}

} // namespace

bool mw_cursor_arrow_image(double size, mw_cursor_image *out) {
    if (!out || !(size > 0) || !std::isfinite(size)) return false;
    const double k = size / 32.0;
    const double w = std::ceil(28 * k), h = std::ceil(42 * k);
    if (w > 4096 || h > 4096) return false;
    out->width = uint32_t(w);
    out->height = uint32_t(h);
    out->rgba.assign(size_t(out->width) * out->height * 4, 0);
    for (uint32_t y = 0; y < out->height; ++y)
        for (uint32_t x = 0; x < out->width; ++x) {
            uint8_t *p = &out->rgba[(size_t(y) * out->width + x) * 4];
            const double shadow = coverage(kOutline, k, 2, 3, x, y);
            if (shadow > 0) over(p, 0.0, shadow * (70.0 / 255.0));
            const double outline = coverage(kOutline, k, 0, 0, x, y);
            if (outline > 0) over(p, 1.0, outline);
            const double in = coverage(kInside, k, 0, 0, x, y);
            if (in > 0) over(p, 0.0, in);
        }
    return true;
}
