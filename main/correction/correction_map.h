// The calibrated per-cell reductions: red and blue over a 48 × 27 grid, index row × 48 +
// column, row 0 at the top, and the bilinear lookup between cell centres.
#pragma once

#include "main/correction/correction_types.h"

#include <span>
#include <vector>

namespace corvex {

struct CorrectionMap {
    static constexpr int columns = 48;
    static constexpr int rows = 27;
    static constexpr int cells = columns * rows;

    std::vector<double> red;
    std::vector<double> blue;

    static CorrectionMap zeroed();
    // Both arrays hold exactly one value a cell.
    bool isComplete() const { return red.size() == cells && blue.size() == cells; }
    bool allFinite() const;

    // Centre of cell index (0…1295) in normalised screen coordinates.
    static PointD cellCentre(int index);
    // Bilinear lookup at (x, y); points outside the cell centres take the nearest border cells.
    // Both arrays must hold one value a cell (anything else gives no reduction); x and y must
    // be finite.
    static Reduction sample(std::span<const double> red, std::span<const double> blue, double x,
                            double y);

    bool operator==(const CorrectionMap &) const = default;
};

// Where a coordinate falls between two neighbouring cell centres along one axis of the map: the
// two cells and the weight of the second. Shared by the point lookup and the field builder so
// both give the same numbers.
struct MapAxis {
    int i0 = 0;
    int i1 = 0;
    double t = 0;
    static MapAxis along(double v, int count);
};

// The bilinear lookup in two stages: along one map row between two cells, then between two
// rows. mapLookup is the two together; the field builder keeps the first stage per map row.
inline double mapAlongRow(std::span<const double> values, int row, const MapAxis &x) {
    const std::size_t at = static_cast<std::size_t>(row) * CorrectionMap::columns;
    return (1 - x.t) * values[at + x.i0] + x.t * values[at + x.i1];
}
inline double mapBetweenRows(double upper, double lower, const MapAxis &y) {
    return (1 - y.t) * upper + y.t * lower;
}
double mapLookup(std::span<const double> values, const MapAxis &x, const MapAxis &y);

} // namespace corvex
