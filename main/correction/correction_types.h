// Small value types of the correction's arithmetic.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace corvex {

// A point; on the screen in normalised coordinates (x 0 at the left edge to 1 at the right,
// y 0 at the top to 1 at the bottom), in a photo in pixels.
struct PointD {
    double x = 0;
    double y = 0;
    bool operator==(const PointD &) const = default;
};

// How much red and blue to take away: 0 leaves the channel, 1 removes it. Green is never
// reduced.
struct Reduction {
    double red = 0;
    double blue = 0;
    bool operator==(const Reduction &) const = default;
};

// Reductions over a grid of cells, index row × columns + column, row 0 at the top.
struct CorrectionField {
    int columns = 0;
    int rows = 0;
    std::vector<double> red;
    std::vector<double> blue;
    bool operator==(const CorrectionField &) const = default;
};

// A reduction as it may become a pixel, mask or gain: a stored record can hold any number, and
// converting one outside 0…1 (or not finite) to an integer component is undefined. Values
// outside 0…1 are clamped; one that is not finite counts as no reduction.
inline double clampedReduction(double v) {
    return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
}

} // namespace corvex
