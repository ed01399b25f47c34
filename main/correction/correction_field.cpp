// From Settings to reductions: the edge bands and their curve, the calibrated map, and the
// field builder over a grid of cells.
#include "main/correction/night_shift_monitor.h"
#include "main/correction/settings.h"

#include <algorithm>
#include <cmath>

namespace corvex {

namespace {

// A field's values become pixel multipliers (1 − reduction); a stored record may hold any
// number, so what leaves the builder is kept to what a multiplier can be.
double unitReduction(double v) {
    if (!(v > 0)) return 0;
    return v > 1 ? 1 : v;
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
    f.columns = std::max(columns, 0);
    f.rows = std::max(rows, 0);
    const std::size_t c = static_cast<std::size_t>(f.columns);
    const std::size_t r = static_cast<std::size_t>(f.rows);
    f.red.assign(c * r, 0.0);
    f.blue.assign(c * r, 0.0);
    if (!enabled || c == 0 || r == 0) return f;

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

    const bool withMap = map && map->isComplete();
    std::vector<MapAxis> mx, my;
    if (withMap) {
        mx.resize(c);
        my.resize(r);
        for (std::size_t j = 0; j < c; ++j)
            mx[j] = MapAxis::along(xs[j], CorrectionMap::columns);
        for (std::size_t i = 0; i < r; ++i)
            my[i] = MapAxis::along(ys[i], CorrectionMap::rows);
    }

    for (std::size_t i = 0; i < r; ++i) {
        double *outRed = f.red.data() + i * c;
        double *outBlue = f.blue.data() + i * c;
        for (std::size_t j = 0; j < c; ++j) {
            double e = std::max(h[j], v[i]);
            double keepRed = 1, keepBlue = 1;
            if (withMap) {
                keepRed = 1 - mapLookup(map->red, mx[j], my[i]);
                keepBlue = 1 - mapLookup(map->blue, mx[j], my[i]);
            }
            Reduction cell{1 - (1 - e * lessRed) * keepRed, 1 - (1 - e * lessBlue) * keepBlue};
            if (warmth.active) cell = warmth.apply(cell.red, cell.blue);
            outRed[j] = unitReduction(cell.red);
            outBlue[j] = unitReduction(cell.blue);
        }
    }
    return f;
}

CorrectionField Settings::coverageField(int columns, int rows) const {
    Settings plain = *this;
    plain.lessRed = 1;
    plain.lessBlue = 1;
    plain.falloff = 1;
    return plain.correctionField(columns, rows, std::nullopt);
}

} // namespace corvex
