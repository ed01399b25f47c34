#include "platform/ui/render.h"

#include "platform/ui/canvas.h"
#include "platform/ui/layer.h"
#include "platform/ui/surface.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace mw::ui {
namespace {

void upsample(const unsigned char *src, int w, int h, int srcStride, unsigned char *dst,
              int dstStride, int f);

double clamp01(double v) {
    return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0;
}

Path boundsPath(const LayerProperties &p) {
    double r = std::max(0.0, p.cornerRadius);
    return r > 0 ? Path::roundedRect(p.bounds, r) : Path::rect(p.bounds);
}

Rect gravityRect(const LayerProperties &p, Size natural) {
    const Rect &b = p.bounds;
    if (natural.width <= 0 || natural.height <= 0) return b;
    double sx = b.width() / natural.width, sy = b.height() / natural.height;
    auto centred = [&](double s) {
        double w = natural.width * s, h = natural.height * s;
        return Rect::make(b.midX() - w / 2, b.midY() - h / 2, w, h);
    };
    double w = natural.width, h = natural.height;
    switch (p.contentsGravity) {
    case ContentsGravity::resize:
        return b;
    case ContentsGravity::resizeAspect:
        return centred(std::min(sx, sy));
    case ContentsGravity::resizeAspectFill:
        return centred(std::max(sx, sy));
    case ContentsGravity::center:
        return centred(1);
    case ContentsGravity::top:
        return Rect::make(b.midX() - w / 2, b.maxY() - h, w, h);
    case ContentsGravity::bottom:
        return Rect::make(b.midX() - w / 2, b.minY(), w, h);
    case ContentsGravity::left:
        return Rect::make(b.minX(), b.midY() - h / 2, w, h);
    case ContentsGravity::right:
        return Rect::make(b.maxX() - w, b.midY() - h / 2, w, h);
    case ContentsGravity::topLeft:
        return Rect::make(b.minX(), b.maxY() - h, w, h);
    case ContentsGravity::topRight:
        return Rect::make(b.maxX() - w, b.maxY() - h, w, h);
    case ContentsGravity::bottomLeft:
        return Rect::make(b.minX(), b.minY(), w, h);
    case ContentsGravity::bottomRight:
        return Rect::make(b.maxX() - w, b.minY(), w, h);
    }
    return b;
}

void renderTree(const Layer &layer, Canvas &canvas, double time, bool shadows);

std::vector<GradientStop> gradientStops(const LayerProperties &p) {
    const size_t n = p.colors.size();
    bool given = p.locations.size() == n;
    for (size_t i = 0; given && i < n; ++i)
        given = std::isfinite(p.locations[i]);
    std::vector<GradientStop> stops;
    stops.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        double at = given ? p.locations[i] : n > 1 ? double(i) / double(n - 1) : 0;
        stops.push_back({std::clamp(at, 0.0, 1.0), p.colors[i]});
    }
    return stops;
}

// Fills the bounds with the layer's gradient; a gradient with no length or no radius is all
// its last colour, as every point lies beyond its end.
void drawGradient(Canvas &canvas, const LayerProperties &p) {
    if (p.colors.empty()) return;
    const Rect &b = p.bounds;
    auto unit = [&](Point u) {
        return Point{b.minX() + u.x * b.width(), b.minY() + u.y * b.height()};
    };
    Point s = unit(p.startPoint), e = unit(p.endPoint);
    std::vector<GradientStop> stops = gradientStops(p);
    Path area = Path::rect(b);
    if (p.gradient == GradientKind::axial) {
        if (s.x == e.x && s.y == e.y) return canvas.fill(area, p.colors.back());
        return canvas.fill(area, Gradient::linear(s, e, std::move(stops)));
    }
    // Radii too small to invert are none at all: the context would refuse the matrix and
    // draw nothing more.
    double rx = std::fabs(e.x - s.x), ry = std::fabs(e.y - s.y);
    if (!(rx > 1e-9) || !(ry > 1e-9) || !std::isfinite(rx) || !std::isfinite(ry))
        return canvas.fill(area, p.colors.back());
    // In a space where the ellipse is the unit circle the gradient is a plain radial one.
    Affine toLayer = Affine::scale(rx, ry).then(Affine::translation(s.x, s.y));
    canvas.save();
    canvas.clip(area);
    canvas.concat(toLayer);
    canvas.fill(Path::rect(toLayer.inverted().apply(b)),
                Gradient::radial({0, 0}, 1, std::move(stops)));
    canvas.restore();
}

void drawShape(Canvas &canvas, const LayerProperties &p) {
    if (!p.path || p.path->isEmpty()) return;
    if (p.fillColor && p.fillColor->a > 0) canvas.fill(*p.path, *p.fillColor);
    if (p.strokeColor && p.strokeColor->a > 0 && p.lineWidth > 0) {
        StrokeStyle style;
        style.width = p.lineWidth;
        style.cap = p.lineCap;
        style.join = p.lineJoin;
        canvas.stroke(*p.path, style, *p.strokeColor);
    }
}

// A layer whose whole look is one paint (a background or a contents image, nothing under or
// over it) can take its opacity in that paint, without a group to fade.
bool onePaint(const Layer &layer, const LayerProperties &p, bool shadows) {
    if (layer.mask() || !layer.sublayers().empty() || layer.drawHandler() || p.text || p.path ||
        p.gradient != GradientKind::none)
        return false;
    if (shadows && p.shadowOpacity > 0 && p.shadowColor.a > 0) return false;
    if (p.borderWidth > 0 && p.borderColor.a > 0) return false;
    bool background = p.backgroundColor.a > 0;
    bool contents = p.contents && !p.contents->isEmpty();
    return background != contents;
}

// Background, gradient, contents, path, drawn content, text, sublayers and border, in layer
// space. `alpha` fades the background and the contents (a one-paint layer's opacity).
void renderBody(const Layer &layer, const LayerProperties &p, Canvas &canvas, double time,
                bool shadows, double alpha = 1) {
    Path shape = boundsPath(p);
    if (p.backgroundColor.a > 0) {
        Colour fill = p.backgroundColor;
        fill.a *= alpha;
        canvas.fill(shape, fill);
    }

    bool content =
        p.contents || layer.drawHandler() || p.text || p.gradient != GradientKind::none || p.path;
    if (content) {
        canvas.save();
        if (p.masksToBounds) canvas.clip(shape);
        if (p.gradient != GradientKind::none) drawGradient(canvas, p);
        if (p.contents && !p.contents->isEmpty()) {
            Size natural = p.contents->size();
            if (p.contentsScale > 0 && p.contents->pixels())
                natural = {p.contents->pixels()->width() / p.contentsScale,
                           p.contents->pixels()->height() / p.contentsScale};
            p.contents->draw(canvas, gravityRect(p, natural), alpha, p.contentsTint);
        }
        drawShape(canvas, p);
        if (layer.drawHandler()) layer.drawHandler()(canvas, p.bounds);
        if (p.text) {
            if (const TextLayout *t = layer.textLayout(p.bounds.width())) t->draw(canvas, p.bounds);
        }
        canvas.restore();
    }

    if (!layer.sublayers().empty()) {
        canvas.save();
        if (p.masksToBounds) canvas.clip(shape);
        if (p.geometryFlipped) canvas.concat(flippedContent(p.bounds));
        for (const LayerRef &sub : layer.sublayersInDrawOrder())
            renderTree(*sub, canvas, time, shadows);
        canvas.restore();
    }

    if (p.borderWidth > 0 && p.borderColor.a > 0) {
        double bw = std::min(p.borderWidth, std::min(p.bounds.width(), p.bounds.height()) / 2);
        Rect inner = p.bounds.insetBy(bw / 2, bw / 2);
        double r = std::max(0.0, p.cornerRadius - bw / 2);
        StrokeStyle s;
        s.width = bw;
        canvas.stroke(r > 0 ? Path::roundedRect(inner, r) : Path::rect(inner), s, p.borderColor);
    }
}

// A radial gradient's pixels at one placement on the device, kept by its layer. The gradient is
// worked out pixel by pixel, far dearer than painting it again, so a large glow whose only change
// is its opacity is drawn once and then painted with that opacity.
struct KeptGradient {
    // What its pixels depend on.
    Affine placed; // layer space → the bitmap's pixels
    Rect bounds;
    ColourList colors;
    NumberList locations;
    Point start, end;
    double cornerRadius = 0;
    bool masksToBounds = false;
    // Its place on the device and its pixels, made when the same look comes a second time.
    double x0 = 0, y0 = 0;
    int width = 0, height = 0;
    cairo_surface_t *surface = nullptr;

    KeptGradient(const Affine &a, const LayerProperties &p)
        : placed(a), bounds(p.bounds), colors(p.colors), locations(p.locations),
          start(p.startPoint), end(p.endPoint), cornerRadius(p.cornerRadius),
          masksToBounds(p.masksToBounds) {}
    KeptGradient(const KeptGradient &) = delete;
    KeptGradient &operator=(const KeptGradient &) = delete;
    ~KeptGradient() {
        if (surface) cairo_surface_destroy(surface);
    }
    bool same(const Affine &a, const LayerProperties &p) const {
        return a == placed && p.bounds == bounds && p.colors == colors &&
               p.locations == locations && p.startPoint == start && p.endPoint == end &&
               p.cornerRadius == cornerRadius && p.masksToBounds == masksToBounds;
    }
};

constexpr double kKeptGradientPixels = double(1 << 24);

// A layer whose whole look is its radial gradient: what renderBody draws of it is the gradient.
bool gradientAlone(const Layer &layer, const LayerProperties &p, bool shadows) {
    return p.gradient == GradientKind::radial && !p.colors.empty() && !layer.mask() &&
           layer.sublayers().empty() && !layer.drawHandler() && !p.text && !p.path &&
           !(p.backgroundColor.a > 0) && !(p.contents && !p.contents->isEmpty()) &&
           !(shadows && p.shadowOpacity > 0 && p.shadowColor.a > 0) &&
           !(p.borderWidth > 0 && p.borderColor.a > 0);
}

// Paints a lone radial gradient from the bitmap its layer keeps, the opacity in the paint; false
// when the caller is to draw it. A look seen for the first time is drawn directly, so one that
// changes every frame (an animated colour, a layer on the move) never pays for a bitmap.
bool paintKeptGradient(const Layer &layer, const LayerProperties &p, Canvas &canvas, double time,
                       double opacity, bool shadows) {
    std::shared_ptr<void> &cache = layer.renderCache();
    if (!gradientAlone(layer, p, shadows)) {
        cache.reset();
        return false;
    }
    const Affine toDevice = canvas.transform();
    const Rect device = toDevice.apply(p.bounds);
    const double x0 = std::floor(device.minX()), y0 = std::floor(device.minY());
    const double w = std::ceil(device.maxX()) - x0, h = std::ceil(device.maxY()) - y0;
    if (!std::isfinite(x0 + y0 + w + h) || !(w >= 1) || !(h >= 1) || w > 16384 || h > 16384 ||
        w * h > kKeptGradientPixels) {
        cache.reset();
        return false;
    }
    const Affine placed = toDevice.then(Affine::translation(-x0, -y0));
    auto kept = std::static_pointer_cast<KeptGradient>(cache);
    if (!kept || !kept->same(placed, p)) {
        cache = std::make_shared<KeptGradient>(placed, p);
        return false;
    }
    if (!kept->surface) {
        cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w), int(h));
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(s);
            return false;
        }
        cairo_t *m = cairo_create(s);
        {
            Canvas mc(m);
            mc.setTransform(placed);
            renderBody(layer, p, mc, time, false);
        }
        cairo_destroy(m);
        cairo_surface_flush(s);
        kept->surface = s;
        kept->x0 = x0;
        kept->y0 = y0;
        kept->width = int(w);
        kept->height = int(h);
    }
    cairo_t *cr = canvas.cairo();
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_rectangle(cr, kept->x0, kept->y0, kept->width, kept->height);
    cairo_clip(cr);
    cairo_set_source_surface(cr, kept->surface, kept->x0, kept->y0);
    if (opacity >= 1)
        cairo_paint(cr);
    else
        cairo_paint_with_alpha(cr, opacity);
    cairo_restore(cr);
    return true;
}

// The extent in layer space that the layer and its unclipped sublayers cover.
Rect coverage(const Layer &layer, const LayerProperties &p, double time) {
    Rect r = p.bounds;
    if (p.masksToBounds) return r;
    for (const LayerRef &sub : layer.sublayers()) {
        LayerProperties sp = sub->presentation(time);
        if (sp.hidden) continue;
        Affine toMe = sp.toSuperlayer();
        if (p.geometryFlipped) toMe = toMe.then(flippedContent(p.bounds));
        r = r.unionWith(toMe.apply(coverage(*sub, sp, sub->localTime(time))));
    }
    return r;
}

// The device-space extent of everything the layer and its sublayers can draw, its shadows
// included, or none when that is not known beforehand (drawn content or text, which may reach
// past the bounds, or a cross-fade). A group pushed for the layer need be no larger.
std::optional<Rect> inkExtent(const Layer &layer, const LayerProperties &p, double time,
                              const Affine &toDevice) {
    if (layer.drawHandler() || p.text || layer.fadeAt(time)) return std::nullopt;
    // A layer that only holds others paints nothing of its own bounds: a screen-sized container
    // of a small figure needs no screen-sized group.
    const bool paintsBounds = p.backgroundColor.a > 0 || p.gradient != GradientKind::none ||
                              (p.borderWidth > 0 && p.borderColor.a > 0);
    Rect own = paintsBounds || p.masksToBounds ? p.bounds : Rect{};
    if (!p.masksToBounds) {
        if (p.contents && !p.contents->isEmpty()) {
            Size natural = p.contents->size();
            if (p.contentsScale > 0 && p.contents->pixels())
                natural = {p.contents->pixels()->width() / p.contentsScale,
                           p.contents->pixels()->height() / p.contentsScale};
            own = own.unionWith(gravityRect(p, natural));
        }
        if (p.path && !p.path->isEmpty()) {
            // A stroke reaches half its width out, a mitred corner up to five widths.
            const double grow = 5 * std::max(0.0, p.lineWidth) + 1;
            own = own.unionWith(p.path->controlBounds().insetBy(-grow, -grow));
        }
    }
    Rect ink = toDevice.apply(own);
    if (!p.masksToBounds) {
        for (const LayerRef &sub : layer.sublayers()) {
            LayerProperties sp = sub->presentation(time);
            if (sp.hidden) continue;
            Affine toMe = sp.toSuperlayer();
            if (p.geometryFlipped) toMe = toMe.then(flippedContent(p.bounds));
            std::optional<Rect> r = inkExtent(*sub, sp, sub->localTime(time), toMe.then(toDevice));
            if (!r) return std::nullopt;
            ink = ink.unionWith(*r);
        }
    }
    if (p.shadowOpacity > 0 && p.shadowColor.a > 0) {
        // As drawShadow finds it: the blur's margin round the covered area, moved by the offset,
        // and the up to three pixels its scaled-down plane is rounded up by.
        const double scale =
            std::sqrt(std::fabs(toDevice.a * toDevice.d - toDevice.b * toDevice.c));
        const double margin = std::ceil(3 * std::max(0.0, p.shadowRadius) * scale) + 2 + 4;
        Rect area =
            toDevice.apply(p.shadowPath ? p.shadowPath->controlBounds() : coverage(layer, p, time));
        const double ox = toDevice.a * p.shadowOffset.width + toDevice.c * p.shadowOffset.height;
        const double oy = toDevice.b * p.shadowOffset.width + toDevice.d * p.shadowOffset.height;
        ink = ink.unionWith(area.offsetBy(ox, oy).insetBy(-margin, -margin));
    }
    return ink;
}

void drawShadow(const Layer &layer, const LayerProperties &p, Canvas &canvas, double time) {
    cairo_t *cr = canvas.cairo();
    Affine toDevice = canvas.transform(); // layer space → device
    double scale = std::sqrt(std::fabs(toDevice.a * toDevice.d - toDevice.b * toDevice.c));
    double sigma = std::max(0.0, p.shadowRadius) * scale;
    double margin = std::ceil(3 * sigma) + 2;

    Rect area =
        toDevice.apply(p.shadowPath ? p.shadowPath->controlBounds() : coverage(layer, p, time));
    area = area.insetBy(-margin, -margin);
    double cx0, cy0, cx1, cy1;
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
    cairo_restore(cr);
    Point off = {toDevice.a * p.shadowOffset.width + toDevice.c * p.shadowOffset.height,
                 toDevice.b * p.shadowOffset.width + toDevice.d * p.shadowOffset.height};
    // Only the part that can land inside the clip, once moved by the offset, is worth blurring.
    Rect clip = Rect::make(cx0 - off.x - margin, cy0 - off.y - margin, cx1 - cx0 + 2 * margin,
                           cy1 - cy0 + 2 * margin);
    area = area.intersection(clip);
    if (area.isEmpty()) return;
    // Soft shadows are blurred at a lower resolution and scaled back up: the result is the
    // same to the eye and the work falls with the square of the factor.
    int f = sigma >= 12 ? 4 : sigma >= 3 ? 2 : 1;
    int x0 = static_cast<int>(std::floor(area.minX())),
        y0 = static_cast<int>(std::floor(area.minY()));
    int w = (static_cast<int>(std::ceil(area.maxX())) - x0 + f - 1) / f;
    int h = (static_cast<int>(std::ceil(area.maxY())) - y0 + f - 1) / f;
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return;

    int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, w);
    thread_local std::vector<unsigned char> plane;
    plane.assign(static_cast<size_t>(stride) * static_cast<size_t>(h), 0);
    cairo_surface_t *mask =
        cairo_image_surface_create_for_data(plane.data(), CAIRO_FORMAT_A8, w, h, stride);
    {
        cairo_t *m = cairo_create(mask);
        Canvas mc(m);
        mc.setTransform(
            toDevice.then(Affine::translation(-x0, -y0)).then(Affine::scale(1.0 / f, 1.0 / f)));
        if (p.shadowPath)
            mc.fill(*p.shadowPath, Colour{0, 0, 0, 1});
        else
            renderBody(layer, p, mc, time, false);
        cairo_destroy(m);
    }
    cairo_surface_flush(mask);
    cairo_surface_destroy(mask);
    blurAlpha(plane.data(), w, h, stride, sigma / f);

    // Back to full resolution by hand: pixman's own scaled masks take the slow road.
    int fullW = w * f, fullH = h * f;
    int fullStride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, fullW);
    thread_local std::vector<unsigned char> full;
    if (f > 1) {
        full.resize(static_cast<size_t>(fullStride) * static_cast<size_t>(fullH));
        upsample(plane.data(), w, h, stride, full.data(), fullStride, f);
    }
    unsigned char *shadow = f > 1 ? full.data() : plane.data();
    cairo_surface_t *big = cairo_image_surface_create_for_data(shadow, CAIRO_FORMAT_A8, fullW,
                                                               fullH, f > 1 ? fullStride : stride);

    cairo_save(cr);
    cairo_identity_matrix(cr);
    Colour c = p.shadowColor;
    c.a = clamp01(c.a) * clamp01(p.shadowOpacity);
    setSourceColour(cr, c);
    // Whole device pixels keep the composite on its fast path.
    cairo_mask_surface(cr, big, std::round(x0 + off.x), std::round(y0 + off.y));
    cairo_restore(cr);
    cairo_surface_destroy(big);
}

// `time` is the layer's own local time.
void renderPresented(const Layer &layer, const LayerProperties &p, Canvas &canvas, double time,
                     bool shadows) {
    double opacity = clamp01(p.opacity);
    if (p.hidden || opacity <= 0) return;
    cairo_t *cr = canvas.cairo();
    Affine toSuper = p.toSuperlayer();
    // A layer whose geometry is not finite or collapses to nothing draws nothing, rather than
    // leaving the context in an error state for everything after it.
    if (!std::isfinite(toSuper.a + toSuper.b + toSuper.c + toSuper.d + toSuper.tx + toSuper.ty) ||
        !toSuper.invertible())
        return;
    canvas.save();
    canvas.concat(toSuper);
    if (!canvas.transform().invertible()) {
        canvas.restore();
        return;
    }
    if (p.hole) {
        // The erased share as an alpha pattern: the bounds' shape, through the mask.
        canvas.beginGroup();
        canvas.fill(boundsPath(p), Colour{0, 0, 0, 1});
        cairo_pattern_t *share = cairo_pop_group(cr);
        if (const LayerRef &mask = layer.mask()) {
            canvas.beginGroup();
            renderTree(*mask, canvas, time, shadows);
            cairo_pattern_t *alpha = cairo_pop_group(cr);
            canvas.beginGroup();
            cairo_set_source(cr, share);
            cairo_mask(cr, alpha);
            cairo_pattern_destroy(alpha);
            cairo_pattern_destroy(share);
            share = cairo_pop_group(cr);
        }
        cairo_save(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_DEST_OUT);
        cairo_set_source(cr, share);
        cairo_paint_with_alpha(cr, opacity);
        cairo_restore(cr);
        cairo_pattern_destroy(share);
        canvas.restore();
        return;
    }
    if (paintKeptGradient(layer, p, canvas, time, opacity, shadows)) {
        canvas.restore();
        return;
    }
    // Fading a lone bitmap or fill needs no group: the paint takes it.
    bool fadeInPaint = opacity < 1 && onePaint(layer, p, shadows);
    bool group = (opacity < 1 && !fadeInPaint) || layer.mask();
    if (group) {
        // A group is a new surface the size of the clip: no larger than what the layer draws.
        if (std::optional<Rect> ink = inkExtent(layer, p, time, canvas.transform()))
            canvas.clipToPixels(*ink);
        canvas.beginGroup();
    }
    if (shadows && p.shadowOpacity > 0 && p.shadowColor.a > 0) drawShadow(layer, p, canvas, time);
    renderBody(layer, p, canvas, time, shadows, fadeInPaint ? opacity : 1);
    if (group) {
        cairo_pattern_t *content = cairo_pop_group(cr);
        if (const LayerRef &mask = layer.mask()) {
            canvas.beginGroup();
            renderTree(*mask, canvas, time, shadows);
            cairo_pattern_t *alpha = cairo_pop_group(cr);
            canvas.beginGroup();
            cairo_set_source(cr, content);
            cairo_mask(cr, alpha);
            cairo_pattern_destroy(alpha);
            canvas.endGroup(opacity);
        } else {
            cairo_set_source(cr, content);
            cairo_paint_with_alpha(cr, opacity);
        }
        cairo_pattern_destroy(content);
    }
    canvas.restore();
}

// `time` is the superlayer's time; the layer's body, mask and sublayers use its local time.
void renderTree(const Layer &layer, Canvas &canvas, double time, bool shadows) {
    if (layer.hasCompositorEffect()) return;
    LayerProperties p = layer.presentation(time);
    double local = layer.localTime(time);
    std::optional<Layer::Fade> fade = layer.fadeAt(time);
    if (!fade) return renderPresented(layer, p, canvas, local, shadows);
    // Old and new looks summed in one group, so the cross-fade never dips in the middle.
    cairo_t *cr = canvas.cairo();
    canvas.beginGroup();
    canvas.beginGroup();
    renderTree(*fade->before, canvas, time, shadows);
    canvas.endGroup(1 - fade->progress);
    canvas.beginGroup();
    renderPresented(layer, p, canvas, local, shadows);
    cairo_pop_group_to_source(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_ADD);
    cairo_paint_with_alpha(cr, fade->progress);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    canvas.endGroup(1);
}

// Bilinear enlargement by an integer factor, sampling at pixel centres: every source row is
// widened once, then output rows blend two widened rows.
void upsample(const unsigned char *src, int w, int h, int srcStride, unsigned char *dst,
              int dstStride, int f) {
    const int W = w * f, H = h * f;
    auto phase = [f](int out, int size, int &lo, int &hi, int &weight) {
        double s = (out + 0.5) / f - 0.5;
        int l = static_cast<int>(std::floor(s));
        weight = static_cast<int>(std::lround((s - l) * 256));
        lo = std::clamp(l, 0, size - 1);
        hi = std::clamp(l + 1, 0, size - 1);
    };
    thread_local std::vector<int> x0, x1, wx;
    thread_local std::vector<uint16_t> wide;
    x0.resize(static_cast<size_t>(W));
    x1.resize(static_cast<size_t>(W));
    wx.resize(static_cast<size_t>(W));
    for (int X = 0; X < W; ++X)
        phase(X, w, x0[static_cast<size_t>(X)], x1[static_cast<size_t>(X)],
              wx[static_cast<size_t>(X)]);
    wide.resize(static_cast<size_t>(W) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
        const unsigned char *in = src + y * srcStride;
        uint16_t *out = wide.data() + static_cast<size_t>(y) * static_cast<size_t>(W);
        for (int X = 0; X < W; ++X) {
            int a = in[x0[static_cast<size_t>(X)]], b = in[x1[static_cast<size_t>(X)]];
            int t = wx[static_cast<size_t>(X)];
            out[X] = static_cast<uint16_t>(a * (256 - t) + b * t);
        }
    }
    for (int Y = 0; Y < H; ++Y) {
        int lo, hi, t;
        phase(Y, h, lo, hi, t);
        const uint16_t *r0 = wide.data() + static_cast<size_t>(lo) * static_cast<size_t>(W);
        const uint16_t *r1 = wide.data() + static_cast<size_t>(hi) * static_cast<size_t>(W);
        unsigned char *out = dst + Y * dstStride;
        for (int X = 0; X < W; ++X)
            out[X] = static_cast<unsigned char>(
                (static_cast<uint32_t>(r0[X]) * static_cast<uint32_t>(256 - t) +
                 static_cast<uint32_t>(r1[X]) * static_cast<uint32_t>(t) + 32768) >>
                16);
    }
}

// Division by a box size as a multiply and shift (exact for sums of up to 2^24 / size).
struct Divider {
    uint64_t mul;
    explicit Divider(int size)
        : mul(((uint64_t{1} << 32) + static_cast<uint64_t>(size) - 1) /
              static_cast<uint64_t>(size)) {}
    unsigned char operator()(uint32_t v) const {
        return static_cast<unsigned char>((v * mul) >> 32);
    }
};

// One box pass of width 2r+1 along each row, from src into dst (both width × height).
void boxRows(const unsigned char *src, unsigned char *dst, int width, int height, int stride,
             int r) {
    const Divider div(2 * r + 1);
    const uint32_t half = static_cast<uint32_t>(r);
    for (int y = 0; y < height; ++y) {
        const unsigned char *in = src + y * stride;
        unsigned char *out = dst + y * stride;
        uint32_t sum = 0;
        for (int i = 0; i <= r && i < width; ++i)
            sum += in[i];
        for (int x = 0; x < width; ++x) {
            out[x] = div(sum + half);
            if (x - r >= 0) sum -= in[x - r];
            if (x + r + 1 < width) sum += in[x + r + 1];
        }
    }
}

// The same down the columns, a whole row at a time so memory is read in order.
void boxColumns(const unsigned char *src, unsigned char *dst, int width, int height, int stride,
                int r, std::vector<uint32_t> &sums) {
    const Divider div(2 * r + 1);
    const uint32_t half = static_cast<uint32_t>(r);
    sums.assign(static_cast<size_t>(width), 0);
    for (int y = 0; y <= r && y < height; ++y)
        for (int x = 0; x < width; ++x)
            sums[static_cast<size_t>(x)] += src[y * stride + x];
    for (int y = 0; y < height; ++y) {
        unsigned char *out = dst + y * stride;
        for (int x = 0; x < width; ++x)
            out[x] = div(sums[static_cast<size_t>(x)] + half);
        if (y - r >= 0) {
            const unsigned char *gone = src + (y - r) * stride;
            for (int x = 0; x < width; ++x)
                sums[static_cast<size_t>(x)] -= gone[x];
        }
        if (y + r + 1 < height) {
            const unsigned char *next = src + (y + r + 1) * stride;
            for (int x = 0; x < width; ++x)
                sums[static_cast<size_t>(x)] += next[x];
        }
    }
}

} // namespace

void blurAlpha(unsigned char *data, int width, int height, int stride, double sigma) {
    if (!data || width <= 0 || height <= 0 || !(sigma > 0.3) || !std::isfinite(sigma)) return;
    // Three boxes whose variances add up to sigma² (the usual split between two odd widths).
    const int passes = 3;
    double ideal = std::sqrt(12 * sigma * sigma / passes + 1);
    int wl = static_cast<int>(std::floor(ideal));
    if (wl % 2 == 0) --wl;
    int wu = wl + 2;
    double mIdeal = (12 * sigma * sigma - passes * wl * wl - 4.0 * passes * wl - 3.0 * passes) /
                    (-4.0 * wl - 4);
    int m = static_cast<int>(std::lround(mIdeal));
    thread_local std::vector<unsigned char> scratch;
    thread_local std::vector<uint32_t> sums;
    scratch.resize(static_cast<size_t>(stride) * static_cast<size_t>(height));
    for (int pass = 0; pass < passes; ++pass) {
        int r = ((pass < m ? wl : wu) - 1) / 2;
        if (r <= 0) continue;
        boxRows(data, scratch.data(), width, height, stride, r);
        boxColumns(scratch.data(), data, width, height, stride, r, sums);
    }
}

void renderLayer(const Layer &layer, Canvas &canvas, double time) {
    renderTree(layer, canvas, time, true);
}

namespace {

// Whether the root paints every pixel of the surface opaquely by itself (its background, square,
// axis-aligned and past every edge), so nothing of what was there before can show.
bool coversOpaquely(const Layer &root, const Surface &surface, double time) {
    if (root.fadeAt(time) || root.mask()) return false;
    LayerProperties p = root.presentation(time);
    if (p.hidden || p.hole || !(p.opacity >= 1) || !(p.backgroundColor.a >= 1) ||
        p.cornerRadius > 0)
        return false;
    Affine t = p.toSuperlayer();
    if (t.b != 0 || t.c != 0) return false;
    Rect r = t.apply(p.bounds);
    Size s = surface.sizeInPoints();
    return r.minX() <= 0 && r.minY() <= 0 && r.maxX() >= s.width && r.maxY() >= s.height;
}

} // namespace

void renderLayerTree(const Layer &root, Surface &surface, double time) {
    if (!coversOpaquely(root, surface, time)) surface.clear();
    Canvas canvas(surface);
    renderLayer(root, canvas, time);
}

double renderLayerTreeWithoutRootOpacity(const Layer &root, Surface &surface, double time) {
    surface.clear();
    Canvas canvas(surface);
    if (root.fadeAt(time)) {
        renderTree(root, canvas, time, true);
        return 1;
    }
    LayerProperties p = root.presentation(time);
    const double opacity = clamp01(p.opacity);
    if (p.hidden || opacity <= 0) return 0;
    p.opacity = 1;
    renderPresented(root, p, canvas, root.localTime(time), true);
    return opacity;
}

void fillWithShadow(Canvas &canvas, const Path &path, Colour fill, Colour shadow, Size offset,
                    double blurRadius) {
    Rect box = path.controlBounds();
    if (!box.isEmpty() && shadow.a > 0) {
        auto layer = Layer::make();
        layer->setActionsEnabled(false);
        layer->setFrame(box);
        layer->setShadowPath(path.transformed(Affine::translation(-box.minX(), -box.minY())));
        layer->setShadowColor(shadow);
        layer->setShadowOpacity(1);
        layer->setShadowRadius(std::max(0.0, blurRadius) / 2);
        layer->setShadowOffset(offset);
        renderLayer(*layer, canvas, 0);
    }
    canvas.fill(path, fill);
}

} // namespace mw::ui
