/*
 * Turns drawing calls in y-up points into calls on a Cairo context that the canvas holds a
 * reference to. A fill, stroke or clip starts a new path, applies the given path and sets what it
 * needs before it acts, so no path left on the context leaks into the next call. Transform and
 * clip live in the context and stay in force until changed or restored. Colours and gradient stops
 * pass through clamp01 on their way to Cairo. Saves and restores, like group begins and ends, must
 * be paired and properly nested.
 */
#include "platform/ui/canvas.h"

#include "platform/ui/surface.h"

#include <cairo.h>

#include <cmath>

namespace mw::ui {
namespace {

cairo_fill_rule_t cairoRule(FillRule r) {
    return r == FillRule::evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING;
}

// NaN and both infinities give 0, so +infinity does not become 1; 1.7 gives 1 and -0.2 gives 0.
double clamp01(double v) {
    return std::isfinite(v) ? std::min(1.0, std::max(0.0, v)) : 0;
}

// The caller owns the returned pattern and must destroy it. A negative or NaN radius becomes 0.
cairo_pattern_t *makePattern(const Gradient &g) {
    cairo_pattern_t *p =
        g.kind == Gradient::Kind::linear
            ? cairo_pattern_create_linear(g.start.x, g.start.y, g.end.x, g.end.y)
            : cairo_pattern_create_radial(g.start.x, g.start.y, std::max(0.0, g.startRadius),
                                          g.end.x, g.end.y, std::max(0.0, g.endRadius));
    for (const GradientStop &s : g.stops)
        cairo_pattern_add_color_stop_rgba(p, clamp01(s.offset), clamp01(s.colour.r),
                                          clamp01(s.colour.g), clamp01(s.colour.b),
                                          clamp01(s.colour.a));
    cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
    return p;
}

} // namespace

void setSourceColour(cairo_t *cr, Colour c) {
    cairo_set_source_rgba(cr, clamp01(c.r), clamp01(c.g), clamp01(c.b), clamp01(c.a));
}

Gradient Gradient::linear(Point start, Point end, std::vector<GradientStop> stops) {
    Gradient g;
    g.start = start;
    g.end = end;
    g.stops = std::move(stops);
    return g;
}

Gradient Gradient::radial(Point centre, double radius, std::vector<GradientStop> stops) {
    Gradient g;
    g.kind = Kind::radial;
    g.start = g.end = centre;
    g.endRadius = radius;
    g.stops = std::move(stops);
    return g;
}

Canvas::Canvas(Surface &surface) : cr_(cairo_create(surface.cairo())) {
    // Cairo starts with y pointing down and one unit per pixel; this replaces that matrix, so it
    // must come before any drawing.
    setTransform(yUpToDevice(surface.sizeInPoints().height, surface.scale()));
}

Canvas::Canvas(cairo_t *cr) : cr_(cairo_reference(cr)) {}

Canvas::~Canvas() {
    cairo_destroy(cr_);
}

void Canvas::save() {
    cairo_save(cr_);
}
void Canvas::restore() {
    cairo_restore(cr_);
}

void Canvas::concat(const Affine &t) {
    // Cairo's matrix fields run xx, yx, xy, yy, x0, y0, which is the order a, b, c, d, tx, ty;
    // transform() reads them back the same way.
    cairo_matrix_t m{t.a, t.b, t.c, t.d, t.tx, t.ty};
    cairo_transform(cr_, &m);
}

Affine Canvas::transform() const {
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    return {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
}

void Canvas::setTransform(const Affine &t) {
    cairo_matrix_t m{t.a, t.b, t.c, t.d, t.tx, t.ty};
    // Cairo puts a context into a lasting error state when given a singular matrix, and later
    // drawing would then do nothing; identity keeps it usable.
    if (!t.invertible()) m = {1, 0, 0, 1, 0, 0};
    cairo_set_matrix(cr_, &m);
}

void Canvas::fill(const Path &path, Colour colour, FillRule rule) {
    cairo_new_path(cr_);
    path.apply(cr_);
    cairo_set_fill_rule(cr_, cairoRule(rule));
    setSourceColour(cr_, colour);
    cairo_fill(cr_);
}

void Canvas::fill(const Path &path, const Gradient &gradient, FillRule rule) {
    cairo_new_path(cr_);
    path.apply(cr_);
    cairo_set_fill_rule(cr_, cairoRule(rule));
    cairo_pattern_t *p = makePattern(gradient);
    // The gradient's points are read in the transform in force here. The context takes its own
    // reference, so the pattern can be released after the fill.
    cairo_set_source(cr_, p);
    cairo_fill(cr_);
    cairo_pattern_destroy(p);
}

void Canvas::fillRect(const Rect &r, Colour colour) {
    fill(Path::rect(r), colour);
}

void Canvas::stroke(const Path &path, const StrokeStyle &s, Colour colour) {
    // Written as a negated test so that a NaN width is refused too.
    if (!(s.width > 0)) return;
    cairo_new_path(cr_);
    path.apply(cr_);
    cairo_set_line_width(cr_, s.width);
    cairo_set_line_cap(cr_, s.cap == LineCap::round    ? CAIRO_LINE_CAP_ROUND
                            : s.cap == LineCap::square ? CAIRO_LINE_CAP_SQUARE
                                                       : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr_, s.join == LineJoin::round   ? CAIRO_LINE_JOIN_ROUND
                             : s.join == LineJoin::bevel ? CAIRO_LINE_JOIN_BEVEL
                                                         : CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr_, s.miterLimit);
    // One negative or non-finite length drops the whole pattern and the line is drawn solid: {4,
    // -1} is not shortened to {4}.
    bool dashOk = !s.dash.empty();
    for (double d : s.dash)
        dashOk = dashOk && d >= 0 && std::isfinite(d);
    cairo_set_dash(cr_, dashOk ? s.dash.data() : nullptr,
                   dashOk ? static_cast<int>(s.dash.size()) : 0, s.dashPhase);
    setSourceColour(cr_, colour);
    cairo_stroke(cr_);
    // The dash belongs to the context, which others may share through cairo(), so it is cleared
    // after the stroke.
    cairo_set_dash(cr_, nullptr, 0, 0);
}

void Canvas::clip(const Path &path, FillRule rule) {
    cairo_new_path(cr_);
    path.apply(cr_);
    cairo_set_fill_rule(cr_, cairoRule(rule));
    cairo_clip(cr_);
}

void Canvas::clipToPixels(const Rect &device) {
    const double x0 = std::floor(device.minX()), y0 = std::floor(device.minY());
    const double x1 = std::ceil(device.maxX()), y1 = std::ceil(device.maxY());
    // The sum is non-finite as soon as one edge is, so a single test covers all four.
    if (!std::isfinite(x0 + y0 + x1 + y1)) return;
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    // With the identity matrix the rectangle is taken as device pixels: edges 10.2 and 20.5 clip
    // to 10 and 21. Cairo keeps the clip in device space, so putting the matrix back afterwards
    // does not move it.
    cairo_identity_matrix(cr_);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, x0, y0, x1 - x0, y1 - y0);
    cairo_clip(cr_);
    cairo_set_matrix(cr_, &m);
}

void Canvas::beginGroup() {
    // Cairo also saves its state here and restores it when the group is popped, so a transform or
    // clip set inside the group ends with it.
    cairo_push_group(cr_);
}

void Canvas::endGroup(double alpha) {
    cairo_pop_group_to_source(cr_);
    cairo_paint_with_alpha(cr_, clamp01(alpha));
}

void Canvas::paint(Colour colour) {
    setSourceColour(cr_, colour);
    cairo_paint(cr_);
}

} // namespace mw::ui
