/*
 * Renders a shadow once into a small bitmap, leaves out the part under the hidden rectangle and
 * returns the rest as up to four image layers. The work goes from points (y-up) to bitmap pixels
 * (y-down) and back to points for the layer frames. Each band gets a copy of its pixels, so the
 * full bitmap can go when the function returns.
 */
#include "receiver/windows/card_shadow.h"

#include "platform/ui/image.h"
#include "platform/ui/render.h"
#include "platform/ui/surface.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstring>
#include <memory>

using namespace mw::ui;

namespace {

constexpr double kPointsPerPixel = 8;

// The pixels [x0, x1) × [y0, y1) (y-down) of a surface as a surface of their own.
std::shared_ptr<Surface> crop(const Surface &from, int x0, int y0, int x1, int y1) {
    // The rectangle is not checked here: it must lie inside the source, which the clamps in
    // mw_card_shadow_bands ensure.
    auto out = std::make_shared<Surface>(x1 - x0, y1 - y0, from.scale());
    // Cairo needs pending drawing flushed before its pixels are touched directly, and the surface
    // marked dirty after they are written. Rows are copied singly because the two strides can
    // differ.
    cairo_surface_flush(from.cairo());
    cairo_surface_flush(out->cairo());
    const uint8_t *src = cairo_image_surface_get_data(from.cairo());
    uint8_t *dst = cairo_image_surface_get_data(out->cairo());
    if (!src || !dst) return out;
    const int ss = cairo_image_surface_get_stride(from.cairo());
    const int ds = cairo_image_surface_get_stride(out->cairo());
    for (int y = y0; y < y1; y++)
        memcpy(dst + size_t(y - y0) * size_t(ds), src + size_t(y) * size_t(ss) + size_t(x0) * 4,
               size_t(x1 - x0) * 4);
    cairo_surface_mark_dirty(out->cairo());
    return out;
}

} // namespace

std::vector<LayerRef> mw_card_shadow_bands(const Path &shape, double radius, Size offset,
                                           const Rect &hidden) {
    const double g = kPointsPerPixel;
    // Everything the blur reaches, on whole pixels of the kept bitmap.
    const double reach = 3 * radius + 2 * g;
    const Rect around =
        shape.controlBounds().offsetBy(offset.width, offset.height).insetBy(-reach, -reach);
    const int w = static_cast<int>(std::ceil(around.width() / g));
    const int h = static_cast<int>(std::ceil(around.height() / g));
    if (w <= 0 || h <= 0 || w > 4096 || h > 4096) return {};
    // Rounding up to whole pixels adds room on the right and at the bottom, while the left and top
    // edges stay: 500 points of width become 63 pixels, so 504 points.
    const Rect e = Rect::make(around.minX(), around.maxY() - h * g, w * g, h * g);

    Surface whole(w, h, 1 / g);
    {
        LayerRef caster = Layer::make("card shadow");
        caster->setActionsEnabled(false);
        caster->setFrame(Rect::make(0, 0, e.width(), e.height()));
        caster->setShadowPath(shape.transformed(Affine::translation(-e.minX(), -e.minY())));
        caster->setShadowColor({0, 0, 0, 1});
        caster->setShadowOpacity(1);
        caster->setShadowRadius(radius);
        caster->setShadowOffset(offset);
        renderLayerTree(*caster, whole, 0);
    }

    // The hidden part on whole pixels, shrunk inwards (y-down pixel rows from the top).
    auto clampX = [w](double v) { return std::clamp(static_cast<int>(v), 0, w); };
    auto clampY = [h](double v) { return std::clamp(static_cast<int>(v), 0, h); };
    // A pixel that is only partly covered stays in the bands. With edges 20 and 100 points from
    // the left, 2.5 goes up to 3 and 12.5 down to 12, so columns 3 to 11 are left out.
    int hx0 = clampX(std::ceil((hidden.minX() - e.minX()) / g));
    int hx1 = clampX(std::floor((hidden.maxX() - e.minX()) / g));
    int hy0 = clampY(std::ceil((e.maxY() - hidden.maxY()) / g));
    int hy1 = clampY(std::floor((e.maxY() - hidden.minY()) / g));
    struct Band {
        int x0, y0, x1, y1;
    };
    // The top and bottom bands take the full width and the side bands only the rows between them,
    // so no pixel is drawn twice where they meet.
    std::vector<Band> bands;
    if (hx1 <= hx0 || hy1 <= hy0)
        bands = {{0, 0, w, h}}; // nothing hidden: the whole shadow
    else
        bands = {{0, 0, w, hy0}, {0, hy1, w, h}, {0, hy0, hx0, hy1}, {hx1, hy0, w, hy1}};
    std::vector<LayerRef> out;
    for (const Band &b : bands) {
        if (b.x1 <= b.x0 || b.y1 <= b.y0) continue;
        LayerRef band = Layer::make("card shadow band");
        // Rows count downwards, so the band's last row edge, y1, gives the frame's lower edge.
        band->setFrame(Rect::make(e.minX() + b.x0 * g, e.maxY() - b.y1 * g, (b.x1 - b.x0) * g,
                                  (b.y1 - b.y0) * g));
        band->setContents(Image::fromSurface(crop(whole, b.x0, b.y0, b.x1, b.y1)));
        band->setContentsGravity(ContentsGravity::resize);
        out.push_back(std::move(band));
    }
    return out;
}
