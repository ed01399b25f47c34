// What the photo says about each cell of the correction grid: a 7 × 7 pattern of points per
// cell, each a 3 × 3 pixel average, reduced by a robust quadratic surface to the tint at the
// cell's centre, with the noise, clipping and coverage that decide how far to trust it.
#pragma once

#include "main/calibration/homography.h"
#include "main/correction/settings.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corvex::Calibration {

// One entry per grid cell, index row × 48 + column.
struct Cells {
    std::vector<double> tintR; // ln(R / G) at the cell centre; NaN without good points
    std::vector<double> tintB; // ln(B / G)
    std::vector<double> needR; // ln(1 − applied red) − ln(R / G): total red gain still needed
    std::vector<double> needB;
    std::vector<double> g;       // median green of the good points; NaN without
    std::vector<double> level;   // median green of every point inside the photo; NaN without
    std::vector<double> spreadR; // robust spread of ln(R / G) about its surface
    std::vector<double> spreadB;
    std::vector<double> spreadG;      // robust spread of green over its median, usable points
    std::vector<double> clipped;      // share of inside points touching a clipped pixel
    std::vector<std::int64_t> count;  // good points, 0 … 49
    std::vector<std::int64_t> window; // points inside the photo, 0 … 49
    std::vector<bool> safe; // false when the window had to be widened past what blur allows
    // How firmly the good points fix the cell's centre value, 0 … 1: the variance a full
    // pattern leaves there over the variance these points leave. About the share of points
    // kept when they lie all round the centre; far less when the marker keep-out leaves
    // them on one side, as the centre is then extrapolated.
    std::vector<double> support;
};

inline constexpr std::size_t samplePoints = 49;

// Per point: (1, ox, oy, ox², oy², ox·oy) at the 7 × 7 offsets −1 … 1.
using SurfaceBasis = std::array<std::array<double, 6>, samplePoints>;
const SurfaceBasis &surfaceBasis();

// Least squares of value on the basis over the masked points; nothing with fewer than 12
// points or a system too close to singular.
std::optional<std::array<double, 6>> fitQuadraticSurface(std::span<const double> values,
                                                         const std::vector<bool> &mask,
                                                         const SurfaceBasis &basis);

// The support (see Cells) of the surface fitted through the good points.
double centreSupport(const std::vector<bool> &good, const SurfaceBasis &basis);

struct SurfaceLevel {
    double level = 0;  // the surface at the cell centre
    double spread = 0; // robust spread of the values about it
};

// A surface fit, a second fit without the points beyond 3 robust deviations; the median when
// too few points allow a surface. (NaN, 0) without any point.
SurfaceLevel robustSurfaceLevel(std::span<const double> values, const std::vector<bool> &mask,
                                const SurfaceBasis &basis);

// The reduction the overlay really showed at (x, y): what the settings ask, kept within what a
// multiply layer can do and below a full cut, whose logarithm would be infinite.
Reduction appliedReduction(const Settings &settings, double x, double y, double aspect);

// rgba: 4 bytes a pixel; top: the brightest channel of each pixel; h: test-screen fractions to
// photo pixels; blur in pixels; margin: keep-out radius around the marker dots in screen
// heights. Frames shorter than width × height pixels give cells with nothing inside.
Cells sampleCells(std::int64_t width, std::int64_t height, std::span<const std::uint8_t> rgba,
                  std::span<const std::uint8_t> top, const Homography &h, const Settings &settings,
                  double aspect, double blur, double margin);

} // namespace corvex::Calibration
