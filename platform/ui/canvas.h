// A drawing context in y-up points over a Cairo context: fills, strokes, clips (even-odd
// included), gradients with pad extend, dashes, transparency groups, images and text.
#pragma once

#include "platform/ui/colour.h"
#include "platform/ui/geometry.h"
#include "platform/ui/path.h"

#include <vector>

typedef struct _cairo cairo_t;

namespace mw::ui {

class Surface;

struct GradientStop {
    double offset = 0;
    Colour colour;
};

// Colours beyond the end stops are padded (the end colours continue).
struct Gradient {
    enum class Kind { linear, radial };
    Kind kind = Kind::linear;
    Point start, end;                      // linear: the axis; radial: the two centres
    double startRadius = 0, endRadius = 0; // radial only
    std::vector<GradientStop> stops;

    static Gradient linear(Point start, Point end, std::vector<GradientStop> stops);
    static Gradient radial(Point centre, double radius, std::vector<GradientStop> stops);
};

enum class LineCap { butt, round, square };
enum class LineJoin { miter, round, bevel };

struct StrokeStyle {
    double width = 1;
    LineCap cap = LineCap::butt;
    LineJoin join = LineJoin::miter;
    double miterLimit = 10;
    std::vector<double> dash; // on, off, … lengths in points; empty: solid
    double dashPhase = 0;
};

class Canvas {
  public:
    // Draws onto a whole surface: points y-up, the surface's scale applied.
    explicit Canvas(Surface &surface);
    // Draws with an existing context whose current matrix already maps this canvas's points
    // to device pixels; the canvas adds a reference and releases it at the end.
    explicit Canvas(cairo_t *cr);
    ~Canvas();
    Canvas(const Canvas &) = delete;
    Canvas &operator=(const Canvas &) = delete;

    cairo_t *cairo() const { return cr_; }

    void save();
    void restore();
    // Applies `t` before the current transform (it maps the new space into the current one).
    void concat(const Affine &t);
    // The current transform from these points to device pixels.
    Affine transform() const;
    void setTransform(const Affine &userToDevice);

    void fill(const Path &path, Colour colour, FillRule rule = FillRule::nonZero);
    void fill(const Path &path, const Gradient &gradient, FillRule rule = FillRule::nonZero);
    void fillRect(const Rect &r, Colour colour);
    void stroke(const Path &path, const StrokeStyle &style, Colour colour);
    // Narrows the clip to the path.
    void clip(const Path &path, FillRule rule = FillRule::nonZero);
    // Narrows the clip to the whole device pixels a device-space rectangle touches: nothing
    // drawn inside it changes, and a group begun afterwards is only that large. Nothing for a
    // rectangle that is not finite.
    void clipToPixels(const Rect &device);
    // Everything drawn until `endGroup` is composited at once with `alpha`.
    void beginGroup();
    void endGroup(double alpha = 1);
    // Fills the whole clip with a colour (source over).
    void paint(Colour colour);

  private:
    cairo_t *cr_;
};

// Sets a straight-alpha colour as the context's source.
void setSourceColour(cairo_t *cr, Colour c);

} // namespace mw::ui
