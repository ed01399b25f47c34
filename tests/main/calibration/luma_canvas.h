// Hand-drawn luma planes for the calibration tests: a lit field with dark shapes.
#pragma once

#include "main/calibration/planes.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace calibtest {

struct LumaCanvas {
    std::int64_t width;
    std::int64_t height;
    std::vector<float> lum;

    LumaCanvas(std::int64_t w, std::int64_t h, float value)
        : width(w), height(h), lum(static_cast<std::size_t>(w * h), value) {}

    float &at(std::int64_t x, std::int64_t y) {
        return lum[static_cast<std::size_t>(y * width + x)];
    }

    // Inclusive rectangle, clipped to the plane.
    void fill(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, float value) {
        for (std::int64_t y = std::max<std::int64_t>(0, y0); y <= std::min(height - 1, y1); ++y) {
            for (std::int64_t x = std::max<std::int64_t>(0, x0); x <= std::min(width - 1, x1);
                 ++x) {
                at(x, y) = value;
            }
        }
    }

    // A disc of pixels whose centres lie within r of (cx, cy).
    void disc(double cx, double cy, double r, float value) {
        for (std::int64_t y = 0; y < height; ++y) {
            for (std::int64_t x = 0; x < width; ++x) {
                const double dx = static_cast<double>(x) - cx;
                const double dy = static_cast<double>(y) - cy;
                if (dx * dx + dy * dy <= r * r) at(x, y) = value;
            }
        }
    }

    corvex::Calibration::Planes planes() const {
        corvex::Calibration::Planes p;
        p.width = width;
        p.height = height;
        p.lum = lum;
        return p;
    }
};

} // namespace calibtest
