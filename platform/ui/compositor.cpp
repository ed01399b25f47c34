/*
 * Composes windows over a desktop colour into one surface and then applies the layer effects that
 * need the pixels beneath them. For each window, in the order given, its backing is drawn first;
 * then its layer tree is searched for effect layers, and each one is drawn alone into a scratch
 * surface and merged into the output by direct pixel access. Output and scratch have the same size
 * and transform, so one pixel index serves both. What an effect reads as its backdrop is therefore
 * all that was composed before it, earlier windows and effects included.
 */
#include "platform/ui/compositor.h"

#include "platform/ui/animation.h"
#include "platform/ui/canvas.h"
#include "platform/ui/image.h"
#include "platform/ui/layer.h"
#include "platform/ui/render.h"
#include "platform/ui/view.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>

namespace mw::ui {

namespace {

struct Effect {
    const Layer *layer;
    double opacity; // the ancestors' share
};

// Walks the tree depth first in draw order, so an effect sees the results of those before it.
// Hidden or fully transparent layers drop their whole subtree, and the walk does not go below an
// effect layer. The stored opacity leaves out the layer's own: under a parent at 0.5, a layer at
// 0.8 is stored with 0.5 and drawn by drawSource at 0.4.
void collectEffects(const Layer &l, double now, double opacity, std::vector<Effect> &out) {
    LayerProperties p = l.presentation(l.parentTimeAtMedia(now));
    if (p.hidden || !(p.opacity > 0)) return;
    if (l.hasCompositorEffect()) {
        out.push_back({&l, opacity});
        return;
    }
    for (const LayerRef &s : l.sublayersInDrawOrder())
        collectEffects(*s, now, opacity * p.opacity, out);
}

// From the layer's superlayer space to the root's superlayer space.
Affine superSpace(const Layer &l, double now) {
    const Layer *up = l.superlayer();
    if (!up) return {};
    // The presentation values at `now` are used, so the result follows running animations. When
    // the superlayer's geometry is flipped, the flip within its bounds acts first and the way up
    // to the root after it.
    Affine a = up->transformTo(nullptr, now).value_or(Affine{});
    if (up->model().geometryFlipped)
        a = flippedContent(up->presentation(up->parentTimeAtMedia(now)).bounds).then(a);
    return a;
}

struct Rgb {
    double r = 0, g = 0, b = 0;
};

// Reads the colour bytes as they stand and drops alpha: opaque pixels give plain colours, others
// give premultiplied ones.
Rgb unpack(uint32_t px) {
    return {((px >> 16) & 0xff) / 255.0, ((px >> 8) & 0xff) / 255.0, (px & 0xff) / 255.0};
}

uint8_t byteOf(double v) {
    // Negative and NaN values give 0; above that the value is capped at 1 and rounded, so 0.5
    // becomes 128.
    if (!(v > 0)) return 0;
    return static_cast<uint8_t>(std::lround(std::min(1.0, v) * 255));
}

// Alpha is written as full, which keeps the composed surface opaque.
uint32_t pack(Rgb c) {
    return 0xff000000u | uint32_t(byteOf(c.r)) << 16 | uint32_t(byteOf(c.g)) << 8 |
           uint32_t(byteOf(c.b));
}

template <class F> Rgb each(Rgb c, F f) {
    return {f(c.r), f(c.g), f(c.b)};
}

// Three box passes each way over one plane of doubles, close to a Gaussian of `sigma` pixels.
void blurPlane(std::vector<double> &v, int w, int h, double sigma) {
    int r = static_cast<int>(std::lround(std::sqrt(12 * sigma * sigma / 3 + 1) / 2));
    if (r <= 0 || w <= 0 || h <= 0) return;
    std::vector<double> tmp(v.size());
    // Averages a window of 2r + 1 samples along each line, repeating the end samples beyond the
    // edges. The sum slides by one sample per step, so the cost does not grow with r. With r = 1
    // the line {0, 0, 9} becomes {0, 3, 6}.
    auto pass = [&](int n, int count, auto at) {
        for (int line = 0; line < count; ++line) {
            double sum = 0;
            for (int i = -r; i <= r; ++i)
                sum += at(line, std::clamp(i, 0, n - 1));
            for (int i = 0; i < n; ++i) {
                // Results go to `tmp` first because the sliding sum still has to subtract original
                // samples behind the current position.
                tmp[size_t(i)] = sum / (2 * r + 1);
                sum += at(line, std::min(i + r + 1, n - 1)) - at(line, std::max(i - r, 0));
            }
            for (int i = 0; i < n; ++i)
                at(line, i) = tmp[size_t(i)];
        }
    };
    for (int k = 0; k < 3; ++k) {
        pass(w, h, [&](int y, int x) -> double & { return v[size_t(y) * size_t(w) + size_t(x)]; });
        pass(h, w, [&](int x, int y) -> double & { return v[size_t(y) * size_t(w) + size_t(x)]; });
    }
}

// The backdrop under a box of pixels through one filter.
void applyFilter(const Filter &f, FilterDrawing drawing, std::vector<Rgb> &px, int w, int h,
                 double scale) {
    if (drawing == FilterDrawing::ignored) return;
    // Whatever the filter's type, the whole box turns white.
    if (drawing == FilterDrawing::mangled) {
        std::fill(px.begin(), px.end(), Rgb{1, 1, 1});
        return;
    }
    // For linear drawing the pixels are converted before the filter and back after it, so the
    // filter's arithmetic runs on linear light.
    const bool linear = drawing == FilterDrawing::honouredLinear;
    if (linear)
        for (Rgb &c : px)
            c = each(c, srgbToLinear);
    switch (f.type) {
    case FilterType::multiplyColor:
        for (Rgb &c : px)
            c = {c.r * f.colour.r, c.g * f.colour.g, c.b * f.colour.b};
        break;
    case FilterType::colorMatrix:
        for (Rgb &c : px) {
            const auto &m = f.matrix;
            Rgb in = c;
            // Each output channel uses a row of five: three colour weights and two terms added
            // whole, as for an input alpha of 1. Results are clamped to 0…1.
            auto row = [&](int k) {
                return std::clamp(m[k * 5] * in.r + m[k * 5 + 1] * in.g + m[k * 5 + 2] * in.b +
                                      m[k * 5 + 3] + m[k * 5 + 4],
                                  0.0, 1.0);
            };
            c = {row(0), row(1), row(2)};
        }
        break;
    case FilterType::gaussianBlur: {
        std::vector<double> plane(px.size());
        for (double Rgb::*ch : {&Rgb::r, &Rgb::g, &Rgb::b}) {
            for (size_t i = 0; i < px.size(); ++i)
                plane[i] = px[i].*ch;
            // The radius is in points and serves as the sigma; the scale turns it into pixels.
            blurPlane(plane, w, h, f.radius * scale);
            for (size_t i = 0; i < px.size(); ++i)
                px[i].*ch = plane[i];
        }
        break;
    }
    default: // a blend mode does nothing to a backdrop
        break;
    }
    // A filter may have left values outside 0…1, so they are clamped before being encoded again.
    if (linear)
        for (Rgb &c : px)
            c = each(c, [](double v) { return linearToSrgb(std::clamp(v, 0.0, 1.0)); });
}

// The layer alone, as plain drawing would show it, into `scratch` (cleared), in the same
// device space as the composed surface; for a backdrop layer only where it covers (its mask,
// shape and opacity), as opaque white.
void drawSource(const Layer &l, double opacity, const Affine &toDevice, const Window &w,
                Surface &scratch, double now) {
    // The changes below are made to a snapshot, so the live layer keeps its sublayers, filters and
    // contents.
    LayerRef copy = l.snapshot();
    // Iterates over a copy of the list, because removing a sublayer changes the list itself.
    for (const LayerRef &s : std::vector<LayerRef>(copy->sublayers()))
        s->removeFromSuperlayer();
    LayerProperties p = l.presentation(l.parentTimeAtMedia(now));
    copy->setOpacity(opacity * p.opacity);
    // The effects are taken off the copy so that renderLayer treats it as an ordinary layer;
    // applyEffect does their work afterwards.
    copy->setBackdrop(false);
    copy->setFilters({});
    copy->setCompositingFilter(std::nullopt);
    if (l.isBackdrop()) {
        copy->setContents(std::nullopt);
        copy->setDrawHandler({});
        copy->setBorderWidth(0);
        copy->setBackgroundColor({1, 1, 1, 1});
    }
    scratch.clear();
    Canvas canvas(scratch);
    // The transform added last acts first: a point goes from the layer's superlayer space to the
    // root's, then to the window's content position, then to device pixels.
    canvas.setTransform(toDevice);
    canvas.concat(Affine::translation(w.contentRect().minX(), w.contentRect().minY()));
    canvas.concat(superSpace(l, now));
    renderLayer(*copy, canvas, l.parentTimeAtMedia(now));
}

struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// The pixels of `scratch` that are not clear.
Box inkOf(const Surface &s) {
    // Starts inside out, so a surface without ink gives an empty box. The far edges are exclusive:
    // a single inked pixel at (3, 5) gives 3, 5, 4, 6.
    Box b{s.width(), s.height(), 0, 0};
    cairo_surface_flush(s.cairo());
    const unsigned char *data = cairo_image_surface_get_data(s.cairo());
    int stride = cairo_image_surface_get_stride(s.cairo());
    for (int y = 0; y < s.height(); ++y) {
        auto *row = reinterpret_cast<const uint32_t *>(data + size_t(y) * size_t(stride));
        for (int x = 0; x < s.width(); ++x) {
            if (!(row[x] >> 24)) continue;
            b.x0 = std::min(b.x0, x);
            b.x1 = std::max(b.x1, x + 1);
            b.y0 = std::min(b.y0, y);
            b.y1 = std::max(b.y1, y + 1);
        }
    }
    return b;
}

// Merges one effect layer into `out`, touching only pixels where the layer's own drawing has
// alpha. No canvas may be drawing on `out` meanwhile, since the pixels are changed behind Cairo's
// back between the flush and the mark-dirty call.
void applyEffect(const Effect &e, const Window &w, Surface &out, Surface &scratch,
                 const Affine &toDevice, const CompositorTable &table, double now) {
    const Layer &l = *e.layer;
    drawSource(l, e.opacity, toDevice, w, scratch, now);
    Box box = inkOf(scratch);
    if (box.empty()) return;
    cairo_surface_flush(out.cairo());
    unsigned char *dst = cairo_image_surface_get_data(out.cairo());
    const unsigned char *src = cairo_image_surface_get_data(scratch.cairo());
    const int ds = cairo_image_surface_get_stride(out.cairo());
    const int ss = cairo_image_surface_get_stride(scratch.cairo());
    auto dstAt = [&](int x, int y) -> uint32_t & {
        return reinterpret_cast<uint32_t *>(dst + size_t(y) * size_t(ds))[x];
    };
    auto srcAt = [&](int x, int y) {
        return reinterpret_cast<const uint32_t *>(src + size_t(y) * size_t(ss))[x];
    };
    const int bw = box.x1 - box.x0, bh = box.y1 - box.y0;

    if (l.isBackdrop()) {
        if (!table.backdropLayers) return; // no such layer here: it shows nothing
        // The filters work on a copy of the box, so a blur does not read pixels already merged.
        // Nothing outside the box is sampled.
        std::vector<Rgb> f(size_t(bw) * size_t(bh));
        for (int y = 0; y < bh; ++y)
            for (int x = 0; x < bw; ++x)
                f[size_t(y) * size_t(bw) + size_t(x)] = unpack(dstAt(box.x0 + x, box.y0 + y));
        // Filters run in list order, each on the result of the one before.
        for (const Filter &filter : l.filters())
            applyFilter(filter, table.drawing(filter.type), f, bw, bh, out.scale());
        for (int y = 0; y < bh; ++y)
            for (int x = 0; x < bw; ++x) {
                // The layer was drawn as white, so its alpha is the coverage that mixes filtered
                // with unfiltered pixels: 0.2 below and 0.8 filtered at half coverage give 0.5.
                double a = (srcAt(box.x0 + x, box.y0 + y) >> 24) / 255.0;
                if (a <= 0) continue;
                uint32_t &d = dstAt(box.x0 + x, box.y0 + y);
                Rgb under = unpack(d), over = f[size_t(y) * size_t(bw) + size_t(x)];
                d = pack({under.r + (over.r - under.r) * a, under.g + (over.g - under.g) * a,
                          under.b + (over.b - under.b) * a});
            }
    } else {
        // An effect layer that is not a backdrop must have a compositing filter, as it is
        // dereferenced without a test.
        const Filter &filter = *l.compositingFilter();
        // Filter types other than multiply blends are drawn as plain source over.
        FilterDrawing drawing =
            isMultiplyBlend(filter.type) ? table.drawing(filter.type) : FilterDrawing::ignored;
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x) {
                uint32_t s = srcAt(x, y);
                double a = (s >> 24) / 255.0;
                if (a <= 0) continue;
                uint32_t &d = dstAt(x, y);
                Rgb under = unpack(d), c = unpack(s); // c premultiplied
                Rgb r;
                switch (drawing) {
                case FilterDrawing::honouredEncoded:
                    // The layer's colour already contains `a`, so it is not multiplied in again.
                    // With 0.5 below and a colour of 0.4 at half alpha, c is 0.2 and the result is
                    // 0.25 + 0.1 = 0.35.
                    r = {under.r * (1 - a) + c.r * under.r, under.g * (1 - a) + c.g * under.g,
                         under.b * (1 - a) + c.b * under.b};
                    break;
                case FilterDrawing::honouredLinear: {
                    // The transfer curve is not linear, so alpha must be divided out before the
                    // conversion and multiplied back after it. Rounding in the 8-bit pixels can
                    // push the quotient past 1, hence the cap.
                    Rgb lc =
                        each(c, [&](double v) { return srgbToLinear(std::min(1.0, v / a)) * a; });
                    Rgb lu = each(under, srgbToLinear);
                    r = {lu.r * (1 - a) + lc.r * lu.r, lu.g * (1 - a) + lc.g * lu.g,
                         lu.b * (1 - a) + lc.b * lu.b};
                    r = each(r, linearToSrgb);
                    break;
                }
                case FilterDrawing::ignored:
                    r = {c.r + under.r * (1 - a), c.g + under.g * (1 - a), c.b + under.b * (1 - a)};
                    break;
                case FilterDrawing::mangled:
                    // The layer's colour is ignored and the pixel moves towards white by its
                    // alpha: 0.2 at half alpha becomes 0.6.
                    r = each(under, [&](double v) { return v * (1 - a) + a; });
                    break;
                }
                d = pack(r);
            }
    }
    cairo_surface_mark_dirty(out.cairo());
}

} // namespace

// Returns null when the table has no backdrop layers, so callers must test the result.
LayerRef makeBackdropLayer(const CompositorTable &table) {
    if (!table.backdropLayers) return nullptr;
    LayerRef l = Layer::make("backdrop");
    l->setActionsEnabled(false);
    l->setBackdrop(true);
    return l;
}

Surface composeWindows(const Rect &region, double scale, const std::vector<Window *> &windows,
                       Colour desktop, const CompositorTable &table) {
    Surface out = Surface::ofPoints(region.size, scale);
    std::optional<Surface> scratch;
    // Read once, so that all effects of a composition are taken at the same moment of their
    // animations.
    const double now = mediaTime();
    Affine toDevice;
    {
        Canvas canvas(out);
        canvas.concat(Affine::translation(-region.minX(), -region.minY()));
        // Maps desktop points to output pixels with the region's origin taken off; later canvases
        // and the scratch drawing reuse it.
        toDevice = canvas.transform();
        // The desktop is forced opaque because the effect code ignores the output's alpha.
        canvas.fillRect(region, desktop.withAlpha(1));
    }
    for (Window *w : windows) {
        // The backing is brought up to date before it is fetched; a window that still has none is
        // skipped along with its effects.
        w->updateBacking();
        const Surface *px = w->backing();
        if (!px) continue;
        Rect c = w->contentRect();
        {
            Canvas canvas(out);
            canvas.setTransform(toDevice);
            // The window keeps its pixels; the image only borrows them for this pass.
            Image pixels =
                Image::fromSurface(std::shared_ptr<const Surface>(px, [](const Surface *) {}));
            if (w->hasShadow()) {
                // The shadow follows the window's own pixels, as a compositor draws it.
                auto shadow = Layer::make();
                shadow->setActionsEnabled(false);
                shadow->setFrame(c);
                // The backing is the shadow layer's contents, so this one render draws both the
                // window and its shadow.
                shadow->setContents(pixels);
                shadow->setShadowColor({0, 0, 0, 1});
                shadow->setShadowOpacity(0.3);
                shadow->setShadowRadius(8);
                shadow->setShadowOffset({0, -4});
                renderLayer(*shadow, canvas, 0);
            } else {
                pixels.draw(canvas, c);
            }
        }
        const Layer *root = w->contentView() ? w->contentView()->layer() : nullptr;
        if (!root) continue;
        std::vector<Effect> effects;
        collectEffects(*root, now, 1, effects);
        for (const Effect &e : effects) {
            // The scratch surface is made at the first effect and reused for the rest; drawSource
            // clears it each time.
            if (!scratch) scratch.emplace(out.width(), out.height(), out.scale());
            applyEffect(e, *w, out, *scratch, toDevice, table, now);
        }
    }
    return out;
}

} // namespace mw::ui
