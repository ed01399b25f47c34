// From Settings to reductions: the edge bands and their curve, the calibrated map, and the
// field builder over a grid of cells.
#include "main/correction/night_shift_monitor.h"
#include "main/correction/settings.h"

#include <algorithm>
#include <cmath>

namespace corvex {

namespace {

// A field's values become pixel multipliers (1 − reduction); a stored record may hold any
// number, so what leaves the builder is kept to what a multiplier can be. Not a number gives 0.
inline double unitReduction(double v) {
    return NightShiftMonitor::Compensation::unit(v);
}

// What one row of the field needs; the per-column parts are shared by all rows.
struct RowInputs {
    const double *h; // horizontal weight per column
    double lessRed, lessBlue;
    NightShiftMonitor::Compensation warmth;
    std::size_t columns;
};

// The map between two of its rows, already interpolated along each row at every column.
struct RowMap {
    const double *redUpper = nullptr, *redLower = nullptr;
    const double *blueUpper = nullptr, *blueLower = nullptr;
    MapAxis y;
};

// One row at vertical weight v. The map and warmth cases are separate instances so the cell
// loop carries no tests of its own.
template <bool WithMap, bool Warm>
void fillRow(const RowInputs &in, double v, const RowMap &m, double *outRed, double *outBlue) {
    for (std::size_t j = 0; j < in.columns; ++j) {
        double e = std::max(in.h[j], v);
        double keepRed = 1, keepBlue = 1;
        if constexpr (WithMap) {
            keepRed = 1 - mapBetweenRows(m.redUpper[j], m.redLower[j], m.y);
            keepBlue = 1 - mapBetweenRows(m.blueUpper[j], m.blueLower[j], m.y);
        }
        Reduction cell{1 - (1 - e * in.lessRed) * keepRed, 1 - (1 - e * in.lessBlue) * keepBlue};
        if constexpr (Warm) cell = in.warmth.apply(cell.red, cell.blue);
        outRed[j] = unitReduction(cell.red);
        outBlue[j] = unitReduction(cell.blue);
    }
}

using RowFiller = void (*)(const RowInputs &, double, const RowMap &, double *, double *);

RowFiller rowFiller(bool withMap, bool warm) {
    if (withMap) return warm ? fillRow<true, true> : fillRow<true, false>;
    return warm ? fillRow<false, true> : fillRow<false, false>;
}

} // namespace

double Settings::bandWeight(double d, double w) const {
    if (w <= 0 || d >= w) return 0;
    double u = d / w;
    return std::pow(1 - (3 - 2 * u) * u * u, falloff);
}

double Settings::horizontalFalloff(double x, double aspect) const {
    return std::max(bandWeight(x * aspect, left), bandWeight((1 - x) * aspect, right));
}

double Settings::verticalFalloff(double y) const {
    return std::max(bandWeight(y, top), bandWeight(1 - y, bottom));
}

Reduction Settings::reduction(double x, double y, double e) const {
    Reduction m = map ? CorrectionMap::sample(map->red, map->blue, x, y) : Reduction{};
    return {1 - (1 - e * lessRed) * (1 - m.red), 1 - (1 - e * lessBlue) * (1 - m.blue)};
}

CorrectionField Settings::correctionField(int columns, int rows,
                                          const std::optional<NightShiftGains> &gains) const {
    CorrectionField f;
    fillCorrectionField(columns, rows, gains, f);
    return f;
}

void Settings::fillCorrectionField(int columns, int rows,
                                   const std::optional<NightShiftGains> &gains,
                                   CorrectionField &f) const {
    f.columns = std::max(columns, 0);
    f.rows = std::max(rows, 0);
    const std::size_t c = static_cast<std::size_t>(f.columns);
    const std::size_t r = static_cast<std::size_t>(f.rows);
    if (!enabled || c == 0 || r == 0) {
        f.red.assign(c * r, 0.0);
        f.blue.assign(c * r, 0.0);
        return;
    }
    // Every cell is written below; resizing keeps the arrays' storage when the size is the same.
    f.red.resize(c * r);
    f.blue.resize(c * r);

    NightShiftMonitor::Compensation warmth;
    if (warmthEnabled == true && gains && *gains != NightShiftGains::identity())
        warmth = NightShiftMonitor::compensation(*gains);

    const double aspect = static_cast<double>(c) / static_cast<double>(r);
    std::vector<double> xs(c), ys(r), h(c), v(r);
    for (std::size_t j = 0; j < c; ++j) {
        xs[j] = (static_cast<double>(j) + 0.5) / static_cast<double>(c);
        h[j] = horizontalFalloff(xs[j], aspect);
    }
    for (std::size_t i = 0; i < r; ++i) {
        ys[i] = (static_cast<double>(i) + 0.5) / static_cast<double>(r);
        v[i] = verticalFalloff(ys[i]);
    }

    // With a map: each map row interpolated along the row at every column, once per field.
    const bool withMap = map && map->isComplete();
    constexpr int mapRows = CorrectionMap::rows;
    std::vector<double> alongRed, alongBlue;
    if (withMap) {
        alongRed.resize(mapRows * c);
        alongBlue.resize(mapRows * c);
        for (std::size_t j = 0; j < c; ++j) {
            MapAxis mx = MapAxis::along(xs[j], CorrectionMap::columns);
            for (int row = 0; row < mapRows; ++row) {
                alongRed[row * c + j] = mapAlongRow(map->red, row, mx);
                alongBlue[row * c + j] = mapAlongRow(map->blue, row, mx);
            }
        }
    }

    const RowInputs in{h.data(), lessRed, lessBlue, warmth, c};
    const RowFiller fill = rowFiller(withMap, warmth.active);
    // Without a map a row depends on its vertical weight alone, and most rows lie outside the
    // top and bottom bands: those are one row, filled once and copied.
    std::size_t firstPlain = r;
    for (std::size_t i = 0; i < r; ++i) {
        double *outRed = f.red.data() + i * c;
        double *outBlue = f.blue.data() + i * c;
        RowMap rowMap;
        if (withMap) {
            rowMap.y = MapAxis::along(ys[i], mapRows);
            rowMap.redUpper = alongRed.data() + rowMap.y.i0 * c;
            rowMap.redLower = alongRed.data() + rowMap.y.i1 * c;
            rowMap.blueUpper = alongBlue.data() + rowMap.y.i0 * c;
            rowMap.blueLower = alongBlue.data() + rowMap.y.i1 * c;
        } else if (v[i] == 0 && firstPlain < i) {
            std::copy_n(f.red.data() + firstPlain * c, c, outRed);
            std::copy_n(f.blue.data() + firstPlain * c, c, outBlue);
            continue;
        }
        fill(in, v[i], rowMap, outRed, outBlue);
        if (!withMap && v[i] == 0 && firstPlain == r) firstPlain = i;
    }
}

CorrectionField Settings::coverageField(int columns, int rows) const {
    Settings plain = *this;
    plain.lessRed = 1;
    plain.lessBlue = 1;
    plain.falloff = 1;
    return plain.correctionField(columns, rows, std::nullopt);
}

} // namespace corvex
