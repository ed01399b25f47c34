// Paths in points, recorded as elements so they can be transformed, measured and replayed on
// any drawing context.
#pragma once

#include "platform/ui/geometry.h"

#include <vector>

typedef struct _cairo cairo_t;

namespace mw::ui {

enum class FillRule { nonZero, evenOdd };

class Path {
  public:
    enum class Op { move, line, curve, close };
    struct Element {
        Op op;
        Point p[3];
    };

    void moveTo(Point p);
    void lineTo(Point p);
    void curveTo(Point c1, Point c2, Point end);
    void quadTo(Point c, Point end);
    void close();
    void addRect(const Rect &r);
    // Corner radii are clamped to half the shorter side.
    void addRoundedRect(const Rect &r, double radius);
    void addRoundedRect(const Rect &r, double rx, double ry);
    void addEllipse(const Rect &r);
    // An arc around `centre` from `start` to `end` radians, counter-clockwise in y-up space
    // when `clockwise` is false.
    void addArc(Point centre, double radius, double start, double end, bool clockwise = false);
    // An SVG elliptical arc from `from` to `end` (endpoint parameters, converted to centre
    // form as SVG 1.1 does): radii scaled up when too small for the chord, the centre on the
    // side the flags choose, rotation in degrees. A zero or non-finite radius, or an arc that
    // ends where it starts, adds a straight line instead.
    void addSvgArc(Point from, Point end, double rx, double ry, double rotationDegrees,
                   bool largeArc, bool sweep);
    void addPath(const Path &other);

    static Path rect(const Rect &r);
    static Path roundedRect(const Rect &r, double radius);
    static Path ellipse(const Rect &r);

    bool isEmpty() const { return elements_.empty(); }
    const std::vector<Element> &elements() const { return elements_; }
    Point currentPoint() const { return current_; }
    // The box of every point and control point.
    Rect controlBounds() const;
    Path transformed(const Affine &t) const;

    // Replays the path into a cairo context (in its current user space).
    void apply(cairo_t *cr) const;

  private:
    std::vector<Element> elements_;
    Point current_;
    Point start_;
};

} // namespace mw::ui
