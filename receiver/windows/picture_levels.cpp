#include "receiver/windows/picture_levels.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstdint>

using namespace mw::ui;

namespace {

// Halves stop at this side: below it a picture is a thumbnail and one more level buys nothing.
constexpr int kSmallest = 16;

// A box average of each 2 × 2 block of premultiplied BGRA words (an odd last row or column
// repeats itself).
std::unique_ptr<Surface> halve(const Surface &from) {
    const int w = from.width(), h = from.height();
    auto out = std::make_unique<Surface>((w + 1) / 2, (h + 1) / 2, from.scale() / 2);
    cairo_surface_flush(from.cairo());
    cairo_surface_flush(out->cairo());
    const uint8_t *src = cairo_image_surface_get_data(from.cairo());
    uint8_t *dst = cairo_image_surface_get_data(out->cairo());
    const int ss = cairo_image_surface_get_stride(from.cairo());
    const int ds = cairo_image_surface_get_stride(out->cairo());
    if (!src || !dst) return out;
    for (int y = 0; y < out->height(); y++) {
        const uint8_t *r0 = src + size_t(2 * y) * size_t(ss);
        const uint8_t *r1 = src + size_t(std::min(2 * y + 1, h - 1)) * size_t(ss);
        uint8_t *d = dst + size_t(y) * size_t(ds);
        for (int x = 0; x < out->width(); x++) {
            const size_t a = size_t(2 * x) * 4, b = size_t(std::min(2 * x + 1, w - 1)) * 4;
            for (size_t k = 0; k < 4; k++)
                d[size_t(x) * 4 + k] =
                    static_cast<uint8_t>((r0[a + k] + r0[b + k] + r1[a + k] + r1[b + k] + 2) / 4);
        }
    }
    cairo_surface_mark_dirty(out->cairo());
    return out;
}

} // namespace

IMPictureLevels::IMPictureLevels(Image picture) : picture_(std::move(picture)) {}

const Surface &IMPictureLevels::level(int index) const {
    if (index <= 0 || !picture_.pixels()) return *picture_.pixels();
    while (static_cast<int>(halves_.size()) < index) {
        const Surface &last = halves_.empty() ? *picture_.pixels() : *halves_.back();
        halves_.push_back(halve(last));
    }
    return *halves_[static_cast<size_t>(index) - 1];
}

int IMPictureLevels::levelFor(double width, double height) const {
    const Surface *top = picture_.pixels();
    if (!top || !(width > 0) || !(height > 0)) return 0;
    int index = 0;
    double w = top->width(), h = top->height();
    // The smallest level still at least as large as the picture on the device.
    while (std::ceil(w / 2) >= width && std::ceil(h / 2) >= height &&
           std::min(w, h) / 2 >= kSmallest) {
        w = std::ceil(w / 2);
        h = std::ceil(h / 2);
        index++;
    }
    return index;
}

void IMPictureLevels::draw(Canvas &canvas, const Rect &bounds) const {
    if (!picture_.pixels() || bounds.isEmpty()) return;
    const Affine t = canvas.transform();
    const double width = std::hypot(t.a, t.b) * bounds.width();
    const double height = std::hypot(t.c, t.d) * bounds.height();
    const Surface &s = level(levelFor(width, height));
    canvas.save();
    // Pixels are y-down: the level's top left lands on the bounds' top left.
    canvas.concat(Affine::scale(bounds.width() / s.width(), -bounds.height() / s.height())
                      .then(Affine::translation(bounds.minX(), bounds.maxY())));
    cairo_t *cr = canvas.cairo();
    cairo_set_source_surface(cr, s.cairo(), 0, 0);
    // Never shrunk below half the level: bilinear samples it well enough (and is what a better
    // filter reduces to above three quarters); pad keeps the edges from fading.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_rectangle(cr, 0, 0, s.width(), s.height());
    cairo_fill(cr);
    canvas.restore();
}

bool IMPictureLevels::takeOver(Layer &layer) {
    const LayerProperties &p = layer.model();
    if (!p.contents || !p.contents->pixels() || p.contents->isTemplate() || p.contentsTint ||
        layer.drawHandler() || p.contentsGravity != ContentsGravity::resize)
        return false;
    auto levels = std::make_shared<IMPictureLevels>(*p.contents);
    layer.setContents(std::nullopt);
    layer.setDrawHandler(
        [levels](Canvas &canvas, const Rect &bounds) { levels->draw(canvas, bounds); });
    return true;
}
