/*
 * Records drawing as a list of move, line, curve and close elements, and replays that list into
 * cairo. The shape builders reduce to moveTo, lineTo, curveTo and close, so arcs, ellipses and
 * quadratic curves are stored as cubics. The drawing calls keep the current point and the start of
 * the open subpath in step with the list, because quadTo and close read them. A first line or
 * curve on an empty path puts a move in front, so a list built here begins with a move.
 */
#include "platform/ui/path.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace mw::ui {

void Path::moveTo(Point p) {
    elements_.push_back({Op::move, {p, {}, {}}});
    current_ = start_ = p;
}

void Path::lineTo(Point p) {
    if (elements_.empty()) return moveTo(p);
    elements_.push_back({Op::line, {p, {}, {}}});
    current_ = p;
}

// With no current point the curve starts at its own first control point, so a caller that needs
// another start must move there first.
void Path::curveTo(Point c1, Point c2, Point end) {
    if (elements_.empty()) moveTo(c1);
    elements_.push_back({Op::curve, {c1, c2, end}});
    current_ = end;
}

// Raises the quadratic to an equal cubic: each control point lies two thirds of the way from an
// end to c. From (0,0) by (3,3) to (6,0), the controls are (2,2) and (4,2).
void Path::quadTo(Point c, Point end) {
    Point p0 = current_;
    Point c1{p0.x + 2.0 / 3.0 * (c.x - p0.x), p0.y + 2.0 / 3.0 * (c.y - p0.y)};
    Point c2{end.x + 2.0 / 3.0 * (c.x - end.x), end.y + 2.0 / 3.0 * (c.y - end.y)};
    curveTo(c1, c2, end);
}

// The current point returns to the subpath's start, so a line added after closing leaves from
// there.
void Path::close() {
    if (elements_.empty()) return;
    elements_.push_back({Op::close, {}});
    current_ = start_;
}

void Path::addRect(const Rect &r) {
    moveTo({r.minX(), r.minY()});
    lineTo({r.maxX(), r.minY()});
    lineTo({r.maxX(), r.maxY()});
    lineTo({r.minX(), r.maxY()});
    close();
}

void Path::addRoundedRect(const Rect &r, double radius) {
    addRoundedRect(r, radius, radius);
}

void Path::addRoundedRect(const Rect &r, double rx, double ry) {
    // Each radius is held to half of its own side, so a 20 by 8 rectangle asked for radius 6 gets
    // rx 6 and ry 4. A zero or negative radius falls back to square corners.
    rx = std::min(std::max(0.0, rx), r.width() / 2);
    ry = std::min(std::max(0.0, ry), r.height() / 2);
    if (!(rx > 0) || !(ry > 0)) return addRect(r);
    // Quarter ellipses as cubic curves; k is the usual circle constant.
    const double k = 0.5522847498307936;
    double x0 = r.minX(), x1 = r.maxX(), y0 = r.minY(), y1 = r.maxY();
    moveTo({x0 + rx, y0});
    lineTo({x1 - rx, y0});
    curveTo({x1 - rx + k * rx, y0}, {x1, y0 + ry - k * ry}, {x1, y0 + ry});
    lineTo({x1, y1 - ry});
    curveTo({x1, y1 - ry + k * ry}, {x1 - rx + k * rx, y1}, {x1 - rx, y1});
    lineTo({x0 + rx, y1});
    curveTo({x0 + rx - k * rx, y1}, {x0, y1 - ry + k * ry}, {x0, y1 - ry});
    lineTo({x0, y0 + ry});
    curveTo({x0, y0 + ry - k * ry}, {x0 + rx - k * rx, y0}, {x0 + rx, y0});
    close();
}

// Four quarter curves starting at the largest x and going first towards larger y. The opening move
// keeps the ellipse apart from whatever the path already holds.
void Path::addEllipse(const Rect &r) {
    const double k = 0.5522847498307936;
    double cx = r.midX(), cy = r.midY(), rx = r.width() / 2, ry = r.height() / 2;
    moveTo({cx + rx, cy});
    curveTo({cx + rx, cy + k * ry}, {cx + k * rx, cy + ry}, {cx, cy + ry});
    curveTo({cx - k * rx, cy + ry}, {cx - rx, cy + k * ry}, {cx - rx, cy});
    curveTo({cx - rx, cy - k * ry}, {cx - k * rx, cy - ry}, {cx, cy - ry});
    curveTo({cx + k * rx, cy - ry}, {cx + rx, cy - k * ry}, {cx + rx, cy});
    close();
}

void Path::addArc(Point c, double radius, double start, double end, bool clockwise) {
    // Whole turns are added until the sweep has the sign the direction asks for: from 3π/2 to π/2
    // is -π, which becomes +π when not clockwise. A sweep that already has that sign is kept, even
    // beyond a full turn.
    double sweep = end - start;
    if (!clockwise) {
        while (sweep < 0)
            sweep += 2 * M_PI;
    } else {
        while (sweep > 0)
            sweep -= 2 * M_PI;
    }
    Point first{c.x + radius * std::cos(start), c.y + radius * std::sin(start)};
    // On a path in progress a straight line joins the current point to the arc's start.
    if (elements_.empty())
        moveTo(first);
    else
        lineTo(first);
    // A cubic follows a circle closely only over a short arc, so no piece exceeds a quarter turn;
    // a half turn takes two. An empty sweep still makes one piece, which avoids dividing by zero.
    int pieces = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / (M_PI / 2))));
    double step = sweep / pieces;
    double a = start;
    for (int i = 0; i < pieces; ++i) {
        double b = a + step;
        // The handle length carries the sign of the step, so the same control point formulas serve
        // both directions.
        double k = 4.0 / 3.0 * std::tan((b - a) / 4);
        Point p0{c.x + radius * std::cos(a), c.y + radius * std::sin(a)};
        Point p3{c.x + radius * std::cos(b), c.y + radius * std::sin(b)};
        Point c1{p0.x - k * radius * std::sin(a), p0.y + k * radius * std::cos(a)};
        Point c2{p3.x + k * radius * std::sin(b), p3.y - k * radius * std::cos(b)};
        curveTo(c1, c2, p3);
        a = b;
    }
}

namespace {

// Cubic pieces of the unit circle from `start` through `sweep` radians (any sign), mapped by t.
void addUnitArc(Path &path, double start, double sweep, const Affine &t) {
    // The small allowance keeps a quarter turn that rounding pushed slightly over from being split
    // in two.
    int pieces =
        std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / (std::numbers::pi / 2) - 1e-9)));
    pieces = std::min(pieces, 8);
    double step = sweep / pieces;
    double k = 4.0 / 3.0 * std::tan(step / 4);
    double a = start;
    for (int i = 0; i < pieces; ++i) {
        double b = a + step;
        Point p0{std::cos(a), std::sin(a)};
        Point p3{std::cos(b), std::sin(b)};
        // On the unit circle the tangent at (x, y) is (-y, x), so the points give their own handle
        // directions.
        Point c1{p0.x - k * p0.y, p0.y + k * p0.x};
        Point c2{p3.x + k * p3.y, p3.y - k * p3.x};
        // An affine map of the control points maps the whole curve exactly. No start point is
        // emitted: the path must already stand at the arc's beginning.
        path.curveTo(t.apply(c1), t.apply(c2), t.apply(p3));
        a = b;
    }
}

} // namespace

// Works in the ellipse's own axes, where the arc becomes part of a unit circle, then maps that
// circle back. The path is expected to stand at cur already; cur is moved to only when the path is
// empty.
void Path::addSvgArc(Point cur, Point end, double rx, double ry, double rotationDegrees,
                     bool largeArc, bool sweep) {
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    if (!(rx > 0) || !(ry > 0) || !std::isfinite(rx) || !std::isfinite(ry) ||
        (end.x == cur.x && end.y == cur.y)) {
        lineTo(end);
        return;
    }
    double phi = rotationDegrees * std::numbers::pi / 180;
    double cs = std::cos(phi), sn = std::sin(phi);
    double dx = (cur.x - end.x) / 2, dy = (cur.y - end.y) / 2;
    double x1 = cs * dx + sn * dy;
    double y1 = -sn * dx + cs * dy;
    // Above 1, the ellipse is too small to reach both ends. From (0,0) to (10,0) with radius 2,
    // lambda is 6.25, so both radii grow by 2.5 to 5 and the chord becomes a diameter.
    double lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
    if (lambda > 1) {
        rx *= std::sqrt(lambda);
        ry *= std::sqrt(lambda);
    }
    double rx2 = rx * rx, ry2 = ry * ry;
    double den = rx2 * y1 * y1 + ry2 * x1 * x1;
    // After that scaling the numerator should be zero but may round below it; the clamp keeps the
    // square root from giving NaN.
    double c =
        den > 0 ? std::sqrt(std::max(0.0, (rx2 * ry2 - rx2 * y1 * y1 - ry2 * x1 * x1) / den)) : 0;
    if (largeArc == sweep) c = -c;
    double cxp = c * rx * y1 / ry, cyp = -c * ry * x1 / rx;
    double cx = cs * cxp - sn * cyp + (cur.x + end.x) / 2;
    double cy = sn * cxp + cs * cyp + (cur.y + end.y) / 2;
    // Start and end as seen from the centre on the unit circle; the angle between them is the
    // sweep.
    double ux = (x1 - cxp) / rx, uy = (y1 - cyp) / ry;
    double vx = (-x1 - cxp) / rx, vy = (-y1 - cyp) / ry;
    double theta1 = std::atan2(uy, ux);
    // atan2 gives the shorter way round, and the next two lines turn it to the requested
    // direction: -π/2 with sweep set becomes 3π/2.
    double delta = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    if (sweep && delta < 0) delta += 2 * std::numbers::pi;
    if (!sweep && delta > 0) delta -= 2 * std::numbers::pi;
    // Non-finite input, such as an infinite rotation, surfaces here as NaN and degrades to a line.
    if (!std::isfinite(theta1) || !std::isfinite(delta) || !std::isfinite(cx) ||
        !std::isfinite(cy)) {
        lineTo(end);
        return;
    }
    // Without this, curveTo would start an empty path at the first control point and not at cur.
    if (elements_.empty()) moveTo(cur);
    // The order matters: stretch the unit circle to the radii, turn it, then carry it to the
    // centre.
    Affine t = Affine::scale(rx, ry).then(Affine::rotation(phi)).then(Affine::translation(cx, cy));
    addUnitArc(*this, theta1, delta, t);
}

// Elements are copied as they stand, with no joining line. Drawing then continues from the other
// path's end, and close returns to its start.
void Path::addPath(const Path &other) {
    for (const Element &e : other.elements_)
        elements_.push_back(e);
    current_ = other.current_;
    start_ = other.start_;
}

Path Path::rect(const Rect &r) {
    Path p;
    p.addRect(r);
    return p;
}

Path Path::roundedRect(const Rect &r, double radius) {
    Path p;
    p.addRoundedRect(r, radius);
    return p;
}

Path Path::ellipse(const Rect &r) {
    Path p;
    p.addEllipse(r);
    return p;
}

// The box may be larger than the drawn curve: controls at y 4 over ends at y 0 give height 4,
// though the curve peaks at 3. An empty path gives a zero rectangle.
Rect Path::controlBounds() const {
    bool any = false;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (const Element &e : elements_) {
        // Only the slots an op uses are read; a close has none, and counting its zeros would pull
        // the box to the origin.
        int n = e.op == Op::curve ? 3 : (e.op == Op::close ? 0 : 1);
        for (int i = 0; i < n; ++i) {
            const Point &p = e.p[i];
            if (!any) {
                x0 = x1 = p.x;
                y0 = y1 = p.y;
                any = true;
            }
            x0 = std::min(x0, p.x);
            x1 = std::max(x1, p.x);
            y0 = std::min(y0, p.y);
            y1 = std::max(y1, p.y);
        }
    }
    return Rect::make(x0, y0, x1 - x0, y1 - y0);
}

// Unused slots are mapped too, but apply and controlBounds never read them. The current and start
// points move along, so the copy can be drawn on.
Path Path::transformed(const Affine &t) const {
    Path out = *this;
    for (Element &e : out.elements_)
        for (Point &p : e.p)
            p = t.apply(p);
    out.current_ = t.apply(current_);
    out.start_ = t.apply(start_);
    return out;
}

// Adds to whatever path the context already holds, so the caller starts a new one when that is
// unwanted.
void Path::apply(cairo_t *cr) const {
    for (const Element &e : elements_) {
        switch (e.op) {
        case Op::move:
            cairo_move_to(cr, e.p[0].x, e.p[0].y);
            break;
        case Op::line:
            cairo_line_to(cr, e.p[0].x, e.p[0].y);
            break;
        case Op::curve:
            cairo_curve_to(cr, e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y, e.p[2].x, e.p[2].y);
            break;
        case Op::close:
            cairo_close_path(cr);
            break;
        }
    }
}

} // namespace mw::ui
