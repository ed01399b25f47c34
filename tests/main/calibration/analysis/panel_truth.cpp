/*
 * Builds photos of a panel whose tint is known, has them analysed, and measures how far the
 * resulting map is from the truth. The rendering applies the correction in force to the tint, and
 * the analysis is told the same settings. The photo stays with its report because the comparison
 * needs its projection and blur. The truth comes from the standard panel tint alone, so a setup
 * with a tint of its own changes the photo but not what the map is compared with.
 */
#include "tests/main/calibration/analysis/panel_truth.h"

#include "main/calibration/photo_analysis.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace analysistest {

namespace {

constexpr int columns = 48;
constexpr int rows = 27;

// Strength of an edge band at distance d from the edge: 1 on the edge, falling along a smoothstep
// to 0 at width w. Halfway in, the smoothstep is 0.5, so a falloff of 2 gives 0.25.
double smoothstepBand(double d, double w, double falloff) {
    // Written as a negation so that a width that is not a number counts as no band, as a width of
    // 0 does; past this line the division by w is sound.
    if (!(w > 0) || d >= w) return 0;
    const double t = d / w;
    return std::pow(1 - (3 - 2 * t) * t * t, falloff);
}

// Reads a grid between cell centres, weighting the four nearest cells. Column c has its centre at
// (c + 0.5) / 48, so u = 0.5 falls at 23.5, halfway between columns 23 and 24. Within half a cell
// of the panel's edge the clamp holds the outermost value.
double lookup(const std::vector<double> &a, double u, double v) {
    const double gx = std::clamp(u * columns - 0.5, 0.0, columns - 1.0);
    const double gy = std::clamp(v * rows - 0.5, 0.0, rows - 1.0);
    const int x0 = static_cast<int>(gx);
    const int y0 = static_cast<int>(gy);
    const int x1 = std::min(columns - 1, x0 + 1);
    const int y1 = std::min(rows - 1, y0 + 1);
    const double fx = gx - x0;
    const double fy = gy - y0;
    auto at = [&](int x, int y) { return a[static_cast<std::size_t>(y * columns + x)]; };
    return (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x1, y0)) +
           fy * ((1 - fx) * at(x0, y1) + fx * at(x1, y1));
}

// Takes a copy because it sorts, and needs at least one value. The 46 × 25 = 1150 interior cells
// put the rank at 0.95 × 1149 = 1091.55, so the result lies 55 % of the way from value 1091 to
// value 1092.
double percentile95(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const double a = 0.95 * static_cast<double>(v.size() - 1);
    const auto k = static_cast<std::size_t>(a);
    const double hi = v[std::min(k + 1, v.size() - 1)];
    return v[k] + (a - static_cast<double>(k)) * (hi - v[k]);
}

} // namespace

mwtest::Rgb panelTint(double u, double v, double aspect) {
    const double w = 0.1;
    // Distances are in panel heights, which is why u is multiplied by the aspect. At the middle of
    // the left edge the sum is about 1.01 and red about 1.076; in a corner two terms are near 1
    // and the tint rises about twice as much.
    const double edge = std::exp(-u * aspect / w) + std::exp(-(1 - u) * aspect / w) +
                        std::exp(-v / w) + std::exp(-(1 - v) / w);
    return {1 + 0.08 * edge + 0.01 * (u - 0.5), 1.0, 1 + 0.03 * edge + 0.008 * (v - 0.5)};
}

corvex::Reduction correctionInForce(const corvex::Settings &s, double u, double v, double aspect) {
    if (!s.enabled) return {};
    const double across = std::max(smoothstepBand(u * aspect, s.left, s.falloff),
                                   smoothstepBand((1 - u) * aspect, s.right, s.falloff));
    const double down =
        std::max(smoothstepBand(v, s.top, s.falloff), smoothstepBand(1 - v, s.bottom, s.falloff));
    // The stronger band wins rather than the sum, so a corner is not corrected twice.
    const double e = std::max(across, down);
    double mapRed = 0, mapBlue = 0;
    if (s.map && s.map->isComplete()) {
        mapRed = lookup(s.map->red, u, v);
        mapBlue = lookup(s.map->blue, u, v);
    }
    auto unit = [](double x) { return std::clamp(x, 0.0, 1.0); };
    // What the two corrections leave is multiplied: an edge cut of 0.1 and a map cut of 0.2 remove
    // 1 − 0.9 × 0.8 = 0.28, not 0.3.
    return {unit(1 - (1 - e * s.lessRed) * (1 - mapRed)),
            unit(1 - (1 - e * s.lessBlue) * (1 - mapBlue))};
}

mwtest::PhotoSetup cleanSetup() {
    mwtest::PhotoSetup s;
    s.yaw = 8;
    s.pitch = 4;
    s.seed = 5;
    // A well-lit phone photo after the phone's own noise reduction; the renderer's default
    // noise and more are tried on their own.
    s.noise = 0.5;
    s.shotNoise = 0.005;
    return s;
}

corvex::Settings applied(const corvex::CorrectionMap &map) {
    corvex::Settings s;
    s.enabled = true;
    // With both edge strengths at 0 the bands remove nothing, whatever their widths, and the map's
    // shares are the whole correction.
    s.lessRed = 0;
    s.lessBlue = 0;
    s.map = map;
    return s;
}

mwtest::SyntheticPhoto renderPanel(mwtest::PhotoSetup setup, const corvex::Settings &inForce) {
    const double aspect = setup.aspect;
    // Kept before panelTint is replaced below; the new function would otherwise have no way to
    // reach the setup's own tint.
    auto own = setup.panelTint;
    setup.panelTint = [aspect, own, inForce](double u, double v) {
        mwtest::Rgb t = own ? own(u, v) : panelTint(u, v, aspect);
        const corvex::Reduction r = correctionInForce(inForce, u, v, aspect);
        return mwtest::Rgb{t.r * (1 - r.red), t.g, t.b * (1 - r.blue)};
    };
    return mwtest::renderPhoto(setup);
}

Shot analysePhoto(mwtest::SyntheticPhoto photo, const mwtest::PhotoSetup &setup,
                  const corvex::Settings &inForce) {
    Shot shot;
    // The pixels move into the shot first, so the analysis must read them from there and no longer
    // from the parameter.
    shot.photo = std::move(photo);
    shot.report = corvex::analyzeCalibrationPhoto(
        shot.photo.width, shot.photo.height, shot.photo.rgba, inForce, setup.level, setup.aspect);
    return shot;
}

// The same settings go to the renderer and the analysis; a test that wants the two to disagree has
// to call them separately.
Shot shoot(mwtest::PhotoSetup setup, const corvex::Settings &inForce) {
    return analysePhoto(renderPanel(setup, inForce), setup, inForce);
}

MapError compareWithTruth(const corvex::CorrectionMap &map, const Shot &shot) {
    const double aspect = shot.photo.camera.aspect;
    // Photo pixels to stay clear of the panel's outer edge, growing with the blur that mixes in
    // what lies beyond it.
    const double guard = 2.5 * shot.photo.blur + 2;
    auto spanBetween = [&](double u0, double v0, double u1, double v1) {
        const mwtest::PhotoPoint a = shot.photo.project(u0, v0);
        const mwtest::PhotoPoint b = shot.photo.project(u1, v1);
        return std::hypot(a.x - b.x, a.y - b.y);
    };
    std::vector<double> logRed(columns * rows), logBlue(columns * rows);
    for (int i = 0; i < columns * rows; ++i) {
        const int c = i % columns;
        const int r = i / columns;
        const double u = (c + 0.5) / columns;
        const double v = (r + 0.5) / rows;
        // Half the sampling window, as a share of the cell. Border cells shrink it across the
        // panel's edge: with a guard of 4 pixels and a cell 20 pixels wide, 0.5 − 4 / 20 = 0.3
        // replaces 0.35.
        double sx = 0.35, sy = 0.35;
        if (c == 0 || c == columns - 1)
            sx =
                std::min(sx, 0.5 - guard / spanBetween(u - 0.5 / columns, v, u + 0.5 / columns, v));
        if (r == 0 || r == rows - 1)
            sy = std::min(sy, 0.5 - guard / spanBetween(u, v - 0.5 / rows, u, v + 0.5 / rows));
        double sumR = 0, sumB = 0;
        // Seven steps each way, from one end of the window to the other, make the 49 samples the
        // sums are divided by.
        for (int j = -3; j <= 3; ++j) {
            for (int k = -3; k <= 3; ++k) {
                const mwtest::Rgb t =
                    panelTint(u + k / 3.0 * sx / columns, v + j / 3.0 * sy / rows, aspect);
                sumR += std::log(t.r / t.g);
                sumB += std::log(t.b / t.g);
            }
        }
        logRed[static_cast<std::size_t>(i)] = sumR / 49;
        logBlue[static_cast<std::size_t>(i)] = sumB / 49;
    }
    auto centreMedian = [](const std::vector<double> &a) {
        std::vector<double> centre;
        for (int r = 10; r <= 16; ++r) {
            for (int c = 18; c <= 29; ++c)
                centre.push_back(a[static_cast<std::size_t>(r * columns + c)]);
        }
        std::sort(centre.begin(), centre.end());
        // The centre block has 7 × 12 = 84 cells, an even count, so the median is the mean of the
        // sorted values 41 and 42.
        return 0.5 * (centre[41] + centre[42]);
    };
    const double mRed = centreMedian(logRed);
    const double mBlue = centreMedian(logBlue);
    // The cut that brings a tint back to the centre's level: a red 1.08 times the centre's needs 1
    // − 1 / 1.08 ≈ 0.074. A map can only take light away, so a cell with less red than the centre
    // gets 0.
    auto share = [](double log) { return std::clamp(1 - std::exp(-log), 0.0, 0.4); };
    MapError e;
    e.cell.assign(columns * rows, 0.0);
    std::vector<double> interior;
    for (int i = 0; i < columns * rows; ++i) {
        const auto k = static_cast<std::size_t>(i);
        const double err = std::max(std::fabs(map.red[k] - share(logRed[k] - mRed)),
                                    std::fabs(map.blue[k] - share(logBlue[k] - mBlue)));
        e.cell[k] = err;
        const int c = i % columns;
        const int r = i / columns;
        if (c == 0 || c == columns - 1 || r == 0 || r == rows - 1) {
            e.borderMax = std::max(e.borderMax, err);
        } else {
            interior.push_back(err);
            // The first of equal maxima is kept, and worstInterior stays −1 if no interior cell
            // has an error above 0.
            if (err > e.interiorMax) {
                e.interiorMax = err;
                e.worstInterior = i;
            }
        }
    }
    e.interiorP95 = percentile95(interior);
    return e;
}

} // namespace analysistest
