// A projective transform of the unit square, found from the images of its four corners; the
// calibration's simpler photo reader uses it to find where each map cell was photographed.
#pragma once

#include "main/correction/correction_types.h"

#include <optional>
#include <span>

namespace corvex {

struct Perspective {
    double a = 1, b = 0, c = 0, d = 0, e = 1, f = 0, g = 0, h = 0;

    // corners: the images of (0,0), (1,0), (1,1), (0,1), in that order. None when the corners
    // give no transform (three of them on one line) or fewer than four are given.
    static std::optional<Perspective> init(std::span<const PointD> corners);

    PointD map(double u, double v) const;

    bool operator==(const Perspective &) const = default;
};

} // namespace corvex
