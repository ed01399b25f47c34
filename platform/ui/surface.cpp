/*
 * Owns a cairo ARGB32 image and converts between its premultiplied pixels and plain colour bytes.
 * Surfaces come from a pixel size, a size in points or a BGRA buffer, and these ways all end in
 * the constructor, which clamps the size. Reads go through `pixel`, which undoes the
 * premultiplication; the point-based reads first turn y-up points into y-down pixels. Code that
 * touches the bytes directly flushes cairo first, and marks the surface dirty after writing.
 */
#include "platform/ui/surface.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace mw::ui {

void SurfaceDeleter::operator()(cairo_surface_t *s) const {
    cairo_surface_destroy(s);
}

namespace {
constexpr int kMaxSide = 16384;
}

// A scale that is zero, negative or not finite becomes 1, so `sizeInPoints` can divide by it.
Surface::Surface(int widthPx, int heightPx, double scale)
    : width_(std::clamp(widthPx, 1, kMaxSide)), height_(std::clamp(heightPx, 1, kMaxSide)),
      scale_(scale > 0 && std::isfinite(scale) ? scale : 1) {
    surface_.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_));
}

Surface Surface::ofPoints(Size points, double scale) {
    if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
    auto px = [scale](double v) {
        // The small subtraction keeps rounding noise from adding a pixel: 110 points at 1.1 come
        // out a hair above 121 and would otherwise give 122. A size that is not finite counts as
        // one point.
        double n = std::ceil((std::isfinite(v) ? v : 1) * scale - 1e-9);
        return static_cast<int>(std::clamp(n, 1.0, static_cast<double>(kMaxSide)));
    };
    return Surface(px(points.width), px(points.height), scale);
}

Surface Surface::fromBgra(const uint8_t *pixels, int widthPx, int heightPx, size_t stride,
                          double scale) {
    const bool fits = pixels && widthPx >= 1 && heightPx >= 1 && widthPx <= kMaxSide &&
                      heightPx <= kMaxSide && stride >= static_cast<size_t>(widthPx) * 4;
    // When the input does not fit, `pixels` is not read at all and the single pixel keeps the word
    // 0, which becomes opaque black below.
    Surface s(fits ? widthPx : 1, fits ? heightPx : 1, scale);
    cairo_surface_t *cs = s.surface_.get();
    cairo_surface_flush(cs);
    unsigned char *data = cairo_image_surface_get_data(cs);
    const int pitch = cairo_image_surface_get_stride(cs);
    for (int y = 0; y < s.height_; y++) {
        auto *row = reinterpret_cast<uint32_t *>(data + static_cast<size_t>(y) * pitch);
        for (int x = 0; x < s.width_; x++) {
            uint32_t word = 0;
            if (fits) {
                const uint8_t *p = pixels + static_cast<size_t>(y) * stride + x * 4;
                // Hex bytes 10 20 30 give the word 302010, with blue lowest. Full alpha means the
                // premultiplied and straight values are the same.
                word = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
            }
            row[x] = 0xFF000000u | word; // cairo's native-endian ARGB32, opaque
        }
    }
    cairo_surface_mark_dirty(cs);
    return s;
}

void Surface::clear() {
    cairo_t *cr = cairo_create(surface_.get());
    // Painting a transparent colour with the default operator would change nothing, so the clear
    // operator is needed.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_destroy(cr);
}

Pixel Surface::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return {};
    cairo_surface_flush(surface_.get());
    const unsigned char *data = cairo_image_surface_get_data(surface_.get());
    int stride = cairo_image_surface_get_stride(surface_.get());
    uint32_t v = *reinterpret_cast<const uint32_t *>(data + y * stride + x * 4);
    uint8_t a = v >> 24;
    if (a == 0) return {};
    // Divides the alpha back out, rounding to nearest: a stored 64 at alpha 128 gives (16320 + 64)
    // / 128 = 128. Alpha 0 has returned already, so there is no division by zero.
    auto un = [a](uint32_t c) { return static_cast<uint8_t>((c * 255 + a / 2) / a); };
    return {un((v >> 16) & 0xFF), un((v >> 8) & 0xFF), un(v & 0xFF), a};
}

Pixel Surface::pixelAt(Point p) const {
    Point d = yUpToDevice(sizeInPoints().height, scale_).apply(p);
    // Floor rather than a plain cast: -0.3 must become -1, outside the surface, and not pixel 0.
    return pixel(static_cast<int>(std::floor(d.x)), static_cast<int>(std::floor(d.y)));
}

Colour Surface::colourAt(Point p) const {
    Pixel px = pixelAt(p);
    return {px.r / 255.0, px.g / 255.0, px.b / 255.0, px.a / 255.0};
}

std::string Surface::rgbaBytes() const {
    std::string out;
    out.reserve(static_cast<size_t>(width_) * height_ * 4);
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) {
            Pixel p = pixel(x, y);
            out.push_back(static_cast<char>(p.r));
            out.push_back(static_cast<char>(p.g));
            out.push_back(static_cast<char>(p.b));
            out.push_back(static_cast<char>(p.a));
        }
    return out;
}

bool Surface::writePng(const std::string &path) const {
    cairo_surface_flush(surface_.get());
    return cairo_surface_write_to_png(surface_.get(), path.c_str()) == CAIRO_STATUS_SUCCESS;
}

} // namespace mw::ui
