// Points, sizes, rectangles and affine transforms in points.
//
// The interface is y-up: the origin of a rectangle is its lower-left corner and y grows
// upwards, as the apps' own arithmetic is written. Pixels are y-down; the one conversion
// happens where a surface's pixels are made (`yUpToDevice`).
#pragma once

#include <algorithm>
#include <cmath>

namespace mw::ui {

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point &, const Point &) = default;
};

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size &, const Size &) = default;
};

struct Rect {
    Point origin;
    Size size;

    static Rect make(double x, double y, double w, double h) { return Rect{{x, y}, {w, h}}; }
    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }
    double width() const { return size.width; }
    double height() const { return size.height; }
    bool isEmpty() const { return !(size.width > 0) || !(size.height > 0); }
    bool contains(Point p) const {
        return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
    }
    // Grows (positive) or shrinks (negative) every side by d.
    Rect insetBy(double dx, double dy) const {
        return make(origin.x + dx, origin.y + dy, size.width - 2 * dx, size.height - 2 * dy);
    }
    Rect offsetBy(double dx, double dy) const {
        return make(origin.x + dx, origin.y + dy, size.width, size.height);
    }
    Rect unionWith(const Rect &o) const;
    Rect intersection(const Rect &o) const;
    friend bool operator==(const Rect &, const Rect &) = default;
};

// x' = a·x + c·y + tx, y' = b·x + d·y + ty.
struct Affine {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static Affine identity() { return {}; }
    static Affine translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static Affine scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static Affine rotation(double radians);

    Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    // The bounding box of the transformed rectangle.
    Rect apply(const Rect &r) const;
    // This transform followed by `next`.
    Affine then(const Affine &next) const;
    bool invertible() const { return std::fabs(a * d - b * c) > 1e-12; }
    // The identity when not invertible.
    Affine inverted() const;
    bool isIdentity() const { return *this == Affine{}; }
    friend bool operator==(const Affine &, const Affine &) = default;
};

// Maps y-up points of a surface `heightPoints` high onto y-down pixels at `scale` pixels a
// point: the one place where the y axis turns.
Affine yUpToDevice(double heightPoints, double scale);

// Inside a flipped view or layer the y axis runs downwards from the top of its bounds; this is
// the transform from its flipped content space to its own (y-up) space.
Affine flippedContent(const Rect &bounds);

// Linear interpolation helpers shared by animations and motion.
inline double lerp(double from, double to, double p) {
    return from + (to - from) * p;
}
inline Point lerp(Point f, Point t, double p) {
    return {lerp(f.x, t.x, p), lerp(f.y, t.y, p)};
}

} // namespace mw::ui
