// ARGB32 pixel surfaces that everything is drawn into, with the pixel reads that tests and
// window code need.
#pragma once

#include "platform/ui/colour.h"
#include "platform/ui/geometry.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

typedef struct _cairo_surface cairo_surface_t;

namespace mw::ui {

struct SurfaceDeleter {
    void operator()(cairo_surface_t *s) const;
};
using SurfaceHandle = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// One pixel with straight alpha, 0…255 each.
struct Pixel {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const Pixel &, const Pixel &) = default;
};

class Surface {
  public:
    // widthPx × heightPx pixels at `scale` pixels a point, cleared to transparent. Sizes are
    // clamped to 1…16384.
    Surface(int widthPx, int heightPx, double scale = 1);
    // A surface covering `points` at `scale` (pixel sizes rounded up).
    static Surface ofPoints(Size points, double scale = 1);
    // An opaque copy of BGRA8 words (rows of `stride` bytes, the fourth byte not read), as a
    // window's picture holds them; a size that does not fit the surface's limits gives a 1 × 1
    // black one.
    static Surface fromBgra(const uint8_t *pixels, int widthPx, int heightPx, size_t stride,
                            double scale = 1);

    Surface(Surface &&) noexcept = default;
    Surface &operator=(Surface &&) noexcept = default;

    int width() const { return width_; }
    int height() const { return height_; }
    double scale() const { return scale_; }
    Size sizeInPoints() const { return {width_ / scale_, height_ / scale_}; }
    cairo_surface_t *cairo() const { return surface_.get(); }

    void clear();
    // y-down pixel coordinates; outside the surface gives a transparent pixel.
    Pixel pixel(int x, int y) const;
    // The pixel under a y-up point (in points).
    Pixel pixelAt(Point p) const;
    Colour colourAt(Point p) const;
    // Unpremultiplied RGBA rows, y-down (for windows and files).
    std::string rgbaBytes() const;
    bool writePng(const std::string &path) const;

  private:
    SurfaceHandle surface_;
    int width_ = 0;
    int height_ = 0;
    double scale_ = 1;
};

} // namespace mw::ui
