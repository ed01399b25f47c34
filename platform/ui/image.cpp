#include "platform/ui/image.h"

#include "platform/ui/canvas.h"
#include "platform/ui/surface.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace mw::ui {

namespace {

// A bitmap whose pixels meet the target's one to one, only moved, lands on whole pixels: it
// stays sharp while it moves, and the copy keeps to the fast road.
void placeOnWholePixels(cairo_t *cr) {
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    constexpr double eps = 1e-9;
    if (std::abs(m.xx - 1) > eps || std::abs(m.yy - 1) > eps || std::abs(m.xy) > eps ||
        std::abs(m.yx) > eps || !std::isfinite(m.x0) || !std::isfinite(m.y0))
        return;
    m.x0 = std::round(m.x0);
    m.y0 = std::round(m.y0);
    cairo_set_matrix(cr, &m);
}

// Narrows the clip to the device pixels that pixel-space `ink` can reach, with the current
// matrix taking pixels to the device. However the bitmap is filtered, a device pixel samples
// no further than its own span in source pixels, plus one: past that every sample is clear,
// and a clear source leaves the target as it was.
void clipToInk(Canvas &canvas, const Rect &ink) {
    cairo_matrix_t m;
    cairo_get_matrix(canvas.cairo(), &m);
    if (cairo_matrix_invert(&m) != CAIRO_STATUS_SUCCESS) return;
    const double span = std::max(std::hypot(m.xx, m.yx), std::hypot(m.xy, m.yy));
    if (!std::isfinite(span)) return;
    const double pad = std::ceil(span) + 2;
    canvas.clipToPixels(canvas.transform().apply(ink.insetBy(-pad, -pad)));
}

} // namespace

Image Image::withInkBounds() const {
    if (!pixels_) return *this;
    cairo_surface_t *s = pixels_->cairo();
    cairo_surface_flush(s);
    const unsigned char *data = cairo_image_surface_get_data(s);
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    if (!data || cairo_image_surface_get_format(s) != CAIRO_FORMAT_ARGB32) return *this;
    Ink ink{w, h, 0, 0};
    for (int y = 0; y < h; ++y) {
        const auto *row =
            reinterpret_cast<const uint32_t *>(data + static_cast<size_t>(y) * stride);
        int first = 0;
        while (first < w && row[first] == 0)
            ++first;
        if (first == w) continue;
        int last = w - 1;
        while (row[last] == 0)
            --last;
        ink.x0 = std::min(ink.x0, first);
        ink.x1 = std::max(ink.x1, last + 1);
        ink.y0 = std::min(ink.y0, y);
        ink.y1 = y + 1;
    }
    if (ink.x1 <= ink.x0) ink = {};
    Image img = *this;
    img.ink_ = ink;
    return img;
}

Image Image::fromSurface(std::shared_ptr<const Surface> pixels) {
    Image img;
    if (!pixels) return img;
    img.size_ = pixels->sizeInPoints();
    img.pixels_ = std::move(pixels);
    return img;
}

std::optional<Image> Image::loadPng(const std::string &path, double scale) {
    cairo_surface_t *png = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(png) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(png);
        return std::nullopt;
    }
    int w = cairo_image_surface_get_width(png), h = cairo_image_surface_get_height(png);
    auto out = std::make_shared<Surface>(w, h, scale);
    cairo_t *cr = cairo_create(out->cairo());
    cairo_set_source_surface(cr, png, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(png);
    return fromSurface(std::move(out));
}

Image Image::drawn(Size size, DrawHandler handler) {
    Image img;
    img.size_ = size;
    img.handler_ = std::make_shared<const DrawHandler>(std::move(handler));
    return img;
}

Image Image::asTemplate(bool isTemplate) const {
    Image img = *this;
    img.template_ = isTemplate;
    return img;
}

Image Image::withAccessibilityDescription(std::string text) const {
    return withAccessibilityDescription([text = std::move(text)] { return text; });
}

Image Image::withAccessibilityDescription(std::function<std::string()> text) const {
    Image img = *this;
    img.description_ = std::move(text);
    return img;
}

void Image::draw(Canvas &canvas, const Rect &dest, double alpha, std::optional<Colour> tint) const {
    if (isEmpty() || dest.isEmpty() || size_.width <= 0 || size_.height <= 0) return;
    if (!(alpha > 0)) return;
    // All clear: nothing to draw.
    if (ink_ && ink_->x1 <= ink_->x0) return;
    cairo_t *cr = canvas.cairo();
    canvas.save();
    // The image's own space: its bounds at the origin, y-up, stretched onto dest.
    canvas.concat(Affine::scale(dest.width() / size_.width, dest.height() / size_.height)
                      .then(Affine::translation(dest.minX(), dest.minY())));
    Rect own = Rect::make(0, 0, size_.width, size_.height);
    // The group need be no larger than the image on the target.
    canvas.clipToPixels(canvas.transform().apply(own));
    // A plain bitmap is painted straight and faded in the paint: no group at all.
    const bool direct = pixels_ && !template_;
    if (!direct) canvas.beginGroup();
    if (pixels_) {
        // Pixels are y-down: turn them within the image's bounds.
        canvas.concat(flippedContent(own));
        double s = pixels_->scale();
        cairo_scale(cr, 1 / s, 1 / s);
        if (direct) placeOnWholePixels(cr);
        if (ink_)
            clipToInk(canvas,
                      Rect::make(ink_->x0, ink_->y0, ink_->x1 - ink_->x0, ink_->y1 - ink_->y0));
        cairo_set_source_surface(cr, pixels_->cairo(), 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        // Pad, so scaling up does not fade the image's own edges into transparency.
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_rectangle(cr, 0, 0, pixels_->width(), pixels_->height());
        if (direct) {
            cairo_clip(cr);
            cairo_paint_with_alpha(cr, std::min(1.0, alpha));
            canvas.restore();
            return;
        }
        cairo_fill(cr);
    } else {
        canvas.clip(Path::rect(own));
        (*handler_)(canvas, own);
    }
    if (direct) {
        canvas.restore();
        return;
    }
    cairo_pattern_t *content = cairo_pop_group(cr);
    if (template_) {
        // Only the alpha counts: the tint shows through it.
        canvas.beginGroup();
        setSourceColour(cr, tint.value_or(Colour{0, 0, 0, 1}));
        cairo_mask(cr, content);
        canvas.endGroup(alpha);
    } else {
        cairo_set_source(cr, content);
        cairo_paint_with_alpha(cr, std::min(1.0, alpha));
    }
    cairo_pattern_destroy(content);
    canvas.restore();
}

} // namespace mw::ui
