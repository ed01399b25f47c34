/*
 * Joins and intersects rectangles, and builds, chains and inverts affine transforms. Degenerate
 * input gives a plain result and no error: rectangles that do not overlap give the zero rectangle,
 * and a matrix without an inverse gives the identity.
 */
#include "platform/ui/geometry.h"

namespace mw::ui {

Rect Rect::unionWith(const Rect &o) const {
    // An empty rectangle adds nothing; otherwise its origin alone would stretch the union.
    if (isEmpty()) return o;
    if (o.isEmpty()) return *this;
    double x0 = std::min(minX(), o.minX()), y0 = std::min(minY(), o.minY());
    double x1 = std::max(maxX(), o.maxX()), y1 = std::max(maxY(), o.maxY());
    return make(x0, y0, x1 - x0, y1 - y0);
}

Rect Rect::intersection(const Rect &o) const {
    double x0 = std::max(minX(), o.minX()), y0 = std::max(minY(), o.minY());
    double x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
    // Rectangles that only share an edge do not overlap.
    if (!(x1 > x0) || !(y1 > y0)) return {};
    return make(x0, y0, x1 - x0, y1 - y0);
}

Affine Affine::rotation(double radians) {
    double c = std::cos(radians), s = std::sin(radians);
    return {c, s, -s, c, 0, 0};
}

Rect Affine::apply(const Rect &r) const {
    // Any corner may become the extreme after a rotation: the unit square turned by 45 degrees
    // spans x from about -0.707 to 0.707.
    Point p[4] = {apply(Point{r.minX(), r.minY()}), apply(Point{r.maxX(), r.minY()}),
                  apply(Point{r.minX(), r.maxY()}), apply(Point{r.maxX(), r.maxY()})};
    double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (const Point &q : p) {
        x0 = std::min(x0, q.x);
        x1 = std::max(x1, q.x);
        y0 = std::min(y0, q.y);
        y1 = std::max(y1, q.y);
    }
    return Rect::make(x0, y0, x1 - x0, y1 - y0);
}

Affine Affine::then(const Affine &n) const {
    // Order matters: moving by 10 and then scaling by 2 takes 0 to 20, the other way round to 10.
    return {a * n.a + b * n.c, a * n.b + b * n.d,          c * n.a + d * n.c,
            c * n.b + d * n.d, tx * n.a + ty * n.c + n.tx, tx * n.b + ty * n.d + n.ty};
}

Affine Affine::inverted() const {
    double det = a * d - b * c;
    if (std::fabs(det) <= 1e-12) return {};
    return {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
}

Affine yUpToDevice(double heightPoints, double scale) {
    // With a height of 100 and a scale of 2, y = 100 maps to 0 and y = 0 to 200.
    return {scale, 0, 0, -scale, 0, heightPoints * scale};
}

Affine flippedContent(const Rect &bounds) {
    // y' = minY + maxY - y keeps the bounds in place and turns the axis.
    return {1, 0, 0, -1, 0, bounds.minY() + bounds.maxY()};
}

} // namespace mw::ui
