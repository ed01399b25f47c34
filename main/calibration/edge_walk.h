// Walking one line of the luma plane to where the lit screen falls to the dark bezel, and the
// straight-line fits through the points found.
#pragma once

#include "main/calibration/homography.h"

#include <cstdint>
#include <optional>
#include <span>

namespace corvex::Calibration {

struct Walk {
    enum class Kind { edge, border, failed };
    Kind kind = Kind::border;
    double position = 0; // line coordinate of the halfway crossing (edge only)
    double width = 0;    // samples from the 80 % to the 20 % level (edge only)

    static Walk edge(double position, double width) { return {Kind::edge, position, width}; }
    static Walk border() { return {Kind::border, 0, 0}; }
    static Walk failed() { return {Kind::failed, 0, 0}; }
};

// Sample k (k ≥ 1) is lum[offset + stride·(start + step·k)]. A line whose samples would leave
// the plane is treated as a line that reaches the photo border.
Walk walkEdge(std::int64_t offset, std::int64_t start, std::int64_t step, std::int64_t limit,
              std::int64_t n, std::int64_t stride, std::span<const float> lum);

struct Line {
    double slope = 0;
    double intercept = 0;
};

// Least squares of y on x; nothing below 6 points or for a vertical or non-finite fit.
std::optional<Line> fitLine(std::span<const Point> points);
// The least-squares line refitted twice without the points beyond three robust deviations.
std::optional<Line> robustLine(std::span<const Point> points);

} // namespace corvex::Calibration
