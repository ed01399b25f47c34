/*
 * Blends the four nearest cells of the grid into one red and blue reduction for a point in 0…1
 * coordinates. sample works out a MapAxis once per direction, and both channels are then read with
 * the same two axes.
 */
#include "main/correction/correction_map.h"

#include <cmath>

namespace corvex {

CorrectionMap CorrectionMap::zeroed() {
    return {std::vector<double>(cells, 0.0), std::vector<double>(cells, 0.0)};
}

bool CorrectionMap::allFinite() const {
    for (const auto *values : {&red, &blue})
        for (double v : *values)
            if (!std::isfinite(v)) return false;
    return true;
}

PointD CorrectionMap::cellCentre(int index) {
    return {(index % columns + 0.5) / columns, (index / columns + 0.5) / rows};
}

MapAxis MapAxis::along(double v, int count) {
    // This inverts cellCentre along one axis: with 48 columns, v = 0.5 gives f = 23.5, hence cells
    // 23 and 24 at weight 0.5.
    double f = v * count - 0.5;
    double last = count - 1;
    if (f <= 0) {
        f = 0;
    } else if (f > last) {
        f = last;
    } else if (!(f == f)) {
        f = 0; // not a number: a caller error, kept inside the grid
    }
    MapAxis a;
    a.i0 = static_cast<int>(std::floor(f));
    // At the last centre both indices name the same cell, so the second read cannot run past the
    // row.
    a.i1 = a.i0 + 1 < count ? a.i0 + 1 : count - 1;
    a.t = f - a.i0;
    return a;
}

double mapLookup(std::span<const double> m, const MapAxis &x, const MapAxis &y) {
    return mapBetweenRows(mapAlongRow(m, y.i0, x), mapAlongRow(m, y.i1, x), y);
}

Reduction CorrectionMap::sample(std::span<const double> red, std::span<const double> blue, double x,
                                double y) {
    if (red.size() != cells || blue.size() != cells) return {};
    MapAxis ax = MapAxis::along(x, columns);
    MapAxis ay = MapAxis::along(y, rows);
    return {mapLookup(red, ax, ay), mapLookup(blue, ax, ay)};
}

} // namespace corvex
