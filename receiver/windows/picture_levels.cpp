#include "receiver/windows/picture_levels.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstdint>
#include <memory>

using namespace mw::ui;

namespace {

// Halves stop at this side: below it a picture is a thumbnail and one more level buys nothing.
constexpr int kSmallest = 16;

// A box average of each 2 × 2 block of premultiplied BGRA words (an odd last row or column
// repeats itself); without alpha when every word of `from` is opaque.
SurfaceHandle halve(cairo_surface_t *from) {
    cairo_surface_flush(from);
    const int w = cairo_image_surface_get_width(from), h = cairo_image_surface_get_height(from);
    const uint8_t *src = cairo_image_surface_get_data(from);
    const int ss = cairo_image_surface_get_stride(from);
    bool opaque = cairo_image_surface_get_format(from) == CAIRO_FORMAT_RGB24;
    if (!opaque && src) {
        opaque = true;
        for (int y = 0; y < h && opaque; y++)
            for (int x = 0; x < w && opaque; x++)
                opaque = src[size_t(y) * size_t(ss) + size_t(x) * 4 + 3] == 255;
    }
    SurfaceHandle out(cairo_image_surface_create(opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32,
                                                 (w + 1) / 2, (h + 1) / 2));
    cairo_surface_flush(out.get());
    uint8_t *dst = cairo_image_surface_get_data(out.get());
    const int ds = cairo_image_surface_get_stride(out.get());
    if (!src || !dst) return out;
    const int ow = cairo_image_surface_get_width(out.get());
    for (int y = 0; y < cairo_image_surface_get_height(out.get()); y++) {
        const uint8_t *r0 = src + size_t(2 * y) * size_t(ss);
        const uint8_t *r1 = src + size_t(std::min(2 * y + 1, h - 1)) * size_t(ss);
        uint8_t *d = dst + size_t(y) * size_t(ds);
        for (int x = 0; x < ow; x++) {
            const size_t a = size_t(2 * x) * 4, b = size_t(std::min(2 * x + 1, w - 1)) * 4;
            for (size_t k = 0; k < 4; k++)
                d[size_t(x) * 4 + k] =
                    static_cast<uint8_t>((r0[a + k] + r0[b + k] + r1[a + k] + r1[b + k] + 2) / 4);
        }
    }
    cairo_surface_mark_dirty(out.get());
    return out;
}

} // namespace

IMPictureLevels::IMPictureLevels(Image picture) : picture_(std::move(picture)) {}

cairo_surface_t *IMPictureLevels::level(int index) const {
    if (index <= 0) return picture_.pixels()->cairo();
    while (static_cast<int>(halves_.size()) < index)
        halves_.push_back(
            halve(halves_.empty() ? picture_.pixels()->cairo() : halves_.back().get()));
    return halves_[static_cast<size_t>(index) - 1].get();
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
    draw(canvas, bounds, {bounds});
}

void IMPictureLevels::draw(Canvas &canvas, const Rect &bounds,
                           const std::vector<Rect> &parts) const {
    if (!picture_.pixels() || bounds.isEmpty()) return;
    const Affine t = canvas.transform();
    const double width = std::hypot(t.a, t.b) * bounds.width();
    const double height = std::hypot(t.c, t.d) * bounds.height();
    cairo_surface_t *s = level(levelFor(width, height));
    const int sw = cairo_image_surface_get_width(s), sh = cairo_image_surface_get_height(s);
    cairo_t *cr = canvas.cairo();
    canvas.save();
    cairo_new_path(cr);
    for (const Rect &r : parts)
        cairo_rectangle(cr, r.minX(), r.minY(), r.width(), r.height());
    // Pixels are y-down: the level's top left lands on the bounds' top left.
    canvas.concat(Affine::scale(bounds.width() / sw, -bounds.height() / sh)
                      .then(Affine::translation(bounds.minX(), bounds.maxY())));
    cairo_set_source_surface(cr, s, 0, 0);
    // Never shrunk below half the level: bilinear samples it well enough (and is what a better
    // filter reduces to above three quarters); pad keeps the edges from fading.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_fill(cr);
    canvas.restore();
}

std::shared_ptr<IMPictureLevels> IMPictureLevels::take(Layer &layer) {
    const LayerProperties &p = layer.model();
    if (!p.contents || !p.contents->pixels() || p.contents->isTemplate() || p.contentsTint ||
        layer.drawHandler() || p.contentsGravity != ContentsGravity::resize)
        return nullptr;
    auto levels = std::make_shared<IMPictureLevels>(*p.contents);
    layer.setContents(std::nullopt);
    return levels;
}

bool IMPictureLevels::takeOver(Layer &layer) {
    std::shared_ptr<IMPictureLevels> levels = take(layer);
    if (!levels) return false;
    layer.setDrawHandler(
        [levels](Canvas &canvas, const Rect &bounds) { levels->draw(canvas, bounds); });
    return true;
}
