// The screen's four edges found where the lit screen meets the dark bezel, the blur of that
// fall, and the sides that run off the photo.
#pragma once

#include "main/calibration/homography.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace corvex::Calibration {

struct Bezel {
    bool ok = false;
    std::vector<Point> corners;   // top left, top right, bottom right, bottom left
    double blur = 0;              // Gaussian sigma of the edge, pixels
    std::vector<std::string> cut; // "left", "right", "top", "bottom", in the order found
};

// A circle around a marker dot that walks must not cross.
struct Disc {
    double x = 0;
    double y = 0;
    double r = 0;
};

Bezel findScreenEdges(std::int64_t width, std::int64_t height, std::span<const float> lum,
                      std::span<const Disc> discs, Point centre);

} // namespace corvex::Calibration
