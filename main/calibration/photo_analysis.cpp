/*
 * Turns a photo of the test screen into a report with colour gain maps, a list of issues and a
 * confidence. The screen is located first, then cells are sampled through its homography and
 * flagged as poorly sampled, clipped, glaring, shadowed or structured. Cells that pass become
 * weights for smooth fits of the red and blue gains and tints. Issues gather along the way and
 * usually do not stop the analysis, but a correction map is made only if nothing worse than moire
 * was found. Later checks look at earlier issues to avoid blaming one cause twice, so their order
 * matters.
 */
#include "main/calibration/photo_analysis.h"

#include "main/calibration/calibration_limits.h"
#include "main/calibration/cell_sampling.h"
#include "main/calibration/cell_sets.h"
#include "main/calibration/gain_map_fits.h"
#include "main/calibration/screen_locate.h"
#include "main/calibration/statistics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvex {

namespace {

using namespace Calibration;

constexpr auto n = static_cast<std::size_t>(cells);

bool contains(const std::vector<CalibrationIssue> &issues, CalibrationIssue issue) {
    return std::find(issues.begin(), issues.end(), issue) != issues.end();
}

// Flagged cells of a set over the set's size (over 1 for an empty set).
double share(const std::vector<bool> &flags, std::span<const std::int64_t> set) {
    const auto hits = static_cast<double>(flaggedIndices(set, flags).size());
    return hits / static_cast<double>(std::max<std::size_t>(set.size(), 1));
}

// The index list of the whole grid lets share treat the full screen like the centre and border
// sets. It is built once, on the first call.
const std::vector<std::int64_t> &allCells() {
    static const std::vector<std::int64_t> all = [] {
        std::vector<std::int64_t> v(n);
        for (std::size_t i = 0; i < n; ++i)
            v[i] = static_cast<std::int64_t>(i);
        return v;
    }();
    return all;
}

// Root mean square of a cell's departure from the mean of its four neighbours, over the inner
// cells that were measured together with their neighbours; nothing with too few such cells.
std::optional<double> roughness(const std::vector<double> &v, const std::vector<double> &weight) {
    double sum = 0;
    std::int64_t number = 0;
    // Three rows and columns at each edge are left out, which also keeps all four neighbour
    // indices inside the grid.
    for (std::int64_t row = 3; row <= rows - 4; ++row) {
        for (std::int64_t column = 3; column <= columns - 4; ++column) {
            const auto i = static_cast<std::size_t>(row * columns + column);
            const std::size_t c = static_cast<std::size_t>(columns);
            if (!(weight[i] > 0 && weight[i - 1] > 0 && weight[i + 1] > 0 && weight[i - c] > 0 &&
                  weight[i + c] > 0))
                continue;
            // An even slope cancels: neighbours of 1 and 3 along the row and 2 and 2 along the
            // column average to 2, the value in the middle. Only changes from cell to cell remain.
            const double d = v[i] - 0.25 * (v[i - 1] + v[i + 1] + v[i - c] + v[i + c]);
            sum += d * d;
            ++number;
        }
    }
    if (number < 51) return std::nullopt;
    return std::sqrt(sum / static_cast<double>(number));
}

} // namespace

CalibrationReport analyzeCalibrationPhoto(std::int64_t width, std::int64_t height,
                                          std::span<const std::uint8_t> rgba,
                                          const Settings &settings, double level, double aspect) {
    ScreenLocation loc = locateScreen(width, height, rgba, aspect);
    CalibrationReport report;
    report.level = level;
    report.located = loc.located;
    report.corners = loc.corners;
    report.viewAngle = loc.viewAngle;
    report.cellPixels = loc.cellPixels;
    report.blurPixels = loc.blurPixels;
    std::vector<CalibrationIssue> &issues = report.issues;
    issues = loc.issues;
    // Early exits go through here. The diagnostics are copied at the time of the call, so entries
    // written through diag up to then are included, while gains, confidence and map keep their
    // defaults.
    auto finish = [&]() -> CalibrationReport {
        report.diagnostics = loc.diagnostics;
        report.issues = orderIssues(report.issues);
        return report;
    };
    if (loc.finished || !loc.h) return finish();
    auto &diag = loc.diagnostics;
    const Homography h = *loc.h;
    // Without a measured blur, one pixel is assumed for the margin and the confidence.
    const double blur = loc.blurPixels.value_or(1.0);
    const double cellPixels = loc.cellPixels.value_or(0.0);
    // A located screen always has a cell size; without one nothing below can be divided by it.
    if (!(cellPixels > 0)) {
        issues.push_back(CalibrationIssue::tooSmall);
        return finish();
    }

    // Cells, kept clear of the marker dots by their blurred size.
    const auto &c = loc.corners;
    // The mean of the two side edges, corner 0 to 3 and corner 1 to 2, evens out a view from the
    // side.
    const double screenHeight = 0.5 * (distance(c[0], c[3]) + distance(c[1], c[2]));
    // The margin is a fraction of the screen height, so the blur allowance in pixels is divided by
    // that height. A blur of 2 on a screen 800 pixels high adds (3 * 2 + 2) / 800 = 0.01 to the
    // marker radius.
    const double margin = screenHeight > 0
                              ? std::max(Limits::markerRadius + (3 * blur + 2) / screenHeight,
                                         Limits::minimumMarkerMargin)
                              : std::numeric_limits<double>::infinity();
    const Cells cs = sampleCells(width, height, loc.planes.rgba, loc.planes.top, h, settings,
                                 aspect, blur, margin);

    // A single cell that is not safe is enough. The cause is put down to blur from 2 pixels
    // upwards and to a small screen below that, unless either was already reported.
    if (std::find(cs.safe.begin(), cs.safe.end(), false) != cs.safe.end() &&
        !contains(issues, CalibrationIssue::tooBlurry) &&
        !contains(issues, CalibrationIssue::tooSmall)) {
        issues.push_back(blur >= 2 ? CalibrationIssue::tooBlurry : CalibrationIssue::tooSmall);
    }

    // Green level of the middle of the screen.
    const auto &centre = centreCells();
    const auto &border = borderCells();
    std::vector<double> centreLevels;
    for (std::int64_t i : centre)
        centreLevels.push_back(cs.level[static_cast<std::size_t>(i)]);
    double levelG = median(withoutNaN(centreLevels));
    // NaN compares false with any limit, so without this a centre with no readable cell would pass
    // the darkness test. Zero makes it fail.
    if (std::isnan(levelG)) levelG = 0;
    diag["levelG"] = levelG;
    if (levelG < Limits::minimumGreen) issues.push_back(CalibrationIssue::tooDark);

    // Per-cell flags.
    std::vector<bool> wellSampled(n), clippedCell(n), usable(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto count = static_cast<double>(cs.count[i]);
        // Both limits must hold: a window of 40 needs 12 good points, while a window of 10 needs 6
        // although its 30 % share is only 3.
        wellSampled[i] =
            count >= 6 && count >= 0.3 * static_cast<double>(cs.window[i]) && cs.safe[i];
        clippedCell[i] = cs.clipped[i] > 0.1;
        usable[i] = wellSampled[i] && !clippedCell[i];
    }

    diag["clippedCells"] = share(clippedCell, allCells());
    // The centre and the border have limits of their own, because clipping gathered in one of them
    // can be a small share of the whole screen.
    if (share(clippedCell, centre) > Limits::maximumClippedCentreShare ||
        share(clippedCell, allCells()) > Limits::maximumClippedShare ||
        share(clippedCell, border) > Limits::maximumClippedBorderShare) {
        issues.push_back(CalibrationIssue::clipped);
    }

    // Per cell, the noise of its centre value: as from a mean of its good points when they lie
    // all round the centre, more when they fix it less firmly.
    std::vector<double> noises;
    for (std::size_t i = 0; i < n; ++i) {
        if (!usable[i]) continue;
        // Points are scaled by support, so a support of 0.25 doubles the noise compared with full
        // support. The floor of one point keeps a support near zero from blowing the value up.
        const double points = static_cast<double>(samplePoints) * cs.support[i];
        noises.push_back(1.25 * std::hypot(cs.spreadR[i], cs.spreadB[i]) /
                         std::sqrt(std::max(points, 1.0)));
    }
    // With no usable cell the noise is infinite, which counts as too noisy below.
    const double noise = noises.empty() ? std::numeric_limits<double>::infinity() : median(noises);
    diag["noise"] = noise;
    // Noise alone is not blamed on darkness; the green level must be low as well.
    if (noise > Limits::maximumNoise && levelG < Limits::noisyGreen &&
        !contains(issues, CalibrationIssue::tooDark)) {
        issues.push_back(CalibrationIssue::tooDark);
    }

    const std::int64_t usableCount = countTrue(usable);
    // Past this point at least half the cells are usable, so the medians over usable cells further
    // down have values to work on. Clipping or darkness already explains a shortage; otherwise the
    // picture is taken for something else.
    if (static_cast<double>(usableCount) < 0.5 * static_cast<double>(cells)) {
        if (!contains(issues, CalibrationIssue::clipped) &&
            !contains(issues, CalibrationIssue::tooDark)) {
            issues.push_back(CalibrationIssue::notTheTestScreen);
        }
        return finish();
    }

    // The green level's smooth surface shows reflections above it and shadows below it.
    std::vector<double> y(n, 0.0), w(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        if (!usable[i]) continue;
        // In logs a brightness factor becomes a difference: a cell 5 % above the surface has a
        // residual of about 0.049 whatever the level. Unusable cells keep weight 0.
        y[i] = std::log(cs.g[i]);
        w[i] = 1;
    }
    const GridFit levelFit = robustGridFit(y, w, 4, true, 3.0, 1.0, 4.685, 0.004);
    std::vector<double> r(n, 0.0), absR;
    for (std::size_t i = 0; i < n; ++i) {
        if (!usable[i]) continue;
        r[i] = y[i] - levelFit.z[i];
        absR.push_back(std::fabs(r[i]));
    }
    // For normally distributed noise, 1.4826 times the median absolute residual equals the
    // standard deviation. Unlike a plain standard deviation, it barely moves when a few cells hold
    // a strong reflection.
    const double sigma = 1.4826 * median(absR);
    std::vector<bool> glareCell(n), shadowCell(n), structured(n), isBorder(n);
    for (std::int64_t i : border)
        isBorder[static_cast<std::size_t>(i)] = true;
    // The fixed floors stop a very even screen, where sigma is tiny, from flagging harmless
    // ripples. With sigma at 0.01 the glare limit is 0.05 or the floor, whichever is larger.
    // Border cells are not tested for shadow, and structure is judged on clipped cells too.
    for (std::size_t i = 0; i < n; ++i) {
        glareCell[i] = usable[i] && r[i] > std::max(5 * sigma, Limits::glareFloor);
        shadowCell[i] =
            usable[i] && !isBorder[i] && r[i] < -std::max(6 * sigma, Limits::shadowFloor);
        structured[i] = wellSampled[i] && cs.spreadG[i] > 0.06;
    }
    const std::int64_t glareCount = countTrue(glareCell);
    const std::int64_t shadowCount = countTrue(shadowCell);
    const double structure = static_cast<double>(countTrue(structured)) /
                             static_cast<double>(std::max<std::int64_t>(countTrue(wellSampled), 1));
    diag["glareCells"] = static_cast<double>(glareCount);
    diag["shadowCells"] = static_cast<double>(shadowCount);
    diag["structure"] = structure;

    // Something other than the test screen on the panel, or in front of it.
    const bool bezelOnly = loc.located == "bezel";
    // A screen found by its bezel alone has no markers to vouch for it, so a single glare or
    // shadow cell is enough to reject it.
    if (share(shadowCell, allCells()) > 0.02 || structure > 0.25 ||
        (bezelOnly && (structure > Limits::maximumStructureWithoutMarkers || glareCount > 0 ||
                       shadowCount > 0))) {
        issues.push_back(CalibrationIssue::notTheTestScreen);
    }
    // One glare cell in the centre is enough, since the maps are later expressed relative to the
    // centre's median.
    if (share(glareCell, allCells()) > Limits::maximumGlareShare ||
        !flaggedIndices(centre, glareCell).empty()) {
        issues.push_back(CalibrationIssue::glare);
    }

    // Weights: measured cells, without shadows, reflections and the cells beside a reflection.
    std::vector<double> weight(n, 0.0);
    std::vector<bool> weighted(n);
    const auto cols = static_cast<std::size_t>(columns);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t column = i % cols;
        // The column checks stop the first cell of a row from seeing the last cell of the row
        // above as its neighbour, and the reverse. Diagonal neighbours do not count.
        const bool besideGlare =
            (column > 0 && glareCell[i - 1]) || (column + 1 < cols && glareCell[i + 1]) ||
            (i >= cols && glareCell[i - cols]) || (i + cols < n && glareCell[i + cols]);
        const bool excluded = shadowCell[i] || glareCell[i] || besideGlare;
        // A cell counts by how firmly its good points fix its centre: beside a marker dot the
        // keep-out leaves them on one side and the centre is extrapolated.
        if (usable[i] && !excluded) weight[i] = cs.support[i];
        weighted[i] = weight[i] > 0;
    }
    // The maps need a centre to refer to. If less than half of it carries weight and neither
    // clipping nor glare accounts for that, the photo is rejected.
    if (share(weighted, centre) < 0.5 && !contains(issues, CalibrationIssue::clipped) &&
        !contains(issues, CalibrationIssue::glare) &&
        !contains(issues, CalibrationIssue::notTheTestScreen)) {
        issues.push_back(CalibrationIssue::notTheTestScreen);
    }

    // Smooth maps, and how rough the measured tint is from cell to cell.
    const GridFit fitNeedR = fitMap(cs.needR, weight);
    const GridFit fitNeedB = fitMap(cs.needB, weight);
    const GridFit fitTintR = fitMap(cs.tintR, weight);
    const GridFit fitTintB = fitMap(cs.tintB, weight);
    const auto roughR = roughness(cs.tintR, weight);
    const auto roughB = roughness(cs.tintB, weight);
    // With too few cells to judge, roughness counts as zero and cannot raise the moire issue by
    // itself.
    const double rough = std::max(roughR.value_or(0.0), roughB.value_or(0.0));
    diag["roughness"] = rough;
    std::vector<double> spreads;
    for (std::size_t i = 0; i < n; ++i) {
        if (usable[i]) spreads.push_back(std::max(cs.spreadR[i], cs.spreadB[i]));
    }
    const double spread = median(spreads);
    diag["spread"] = spread;
    // Uncorrelated noise alone gives a roughness of about 1.12 times its level, the root of 1 + 4
    // / 16, so three times the noise points to a real pattern.
    if (rough > std::max(3 * noise, Limits::roughnessFloor) || spread > Limits::maximumSpread) {
        issues.push_back(CalibrationIssue::moire);
    }

    // Each map is shifted so that its median over the centre is zero. The residual and the preview
    // are built from the shifted tints and have to come after them.
    report.logGainRed = minusCentreMedian(fitNeedR.z, centre);
    report.logGainBlue = minusCentreMedian(fitNeedB.z, centre);
    report.tintRed = minusCentreMedian(fitTintR.z, centre);
    report.tintBlue = minusCentreMedian(fitTintB.z, centre);
    report.weightRed = fitNeedR.weights;
    report.weightBlue = fitNeedB.weights;
    report.residual = tintResidual(report.tintRed, report.tintBlue);
    report.tintPreview = makeTintPreview(report.tintRed, report.tintBlue);

    // Confidence from every source of error, each as a tint in log units.
    // Coverage counts each cell by its weight, so cells that fix their centre poorly count
    // for little.
    double weightSum = 0;
    for (double v : weight)
        weightSum += std::min(v, 1.0);
    const double uncovered = 1 - weightSum / static_cast<double>(n);
    // The marker fit's error in pixels scales this term. Without a marker fit it counts as an
    // error of one pixel.
    const double geometry = bezelOnly ? 0.06 : (loc.fit ? 0.06 * loc.fit->rms : 0.06);
    const double bezelTerm = bezelOnly ? 0.004 : 0.0;
    // The angle enters squared: at the largest allowed view angle the term is 0.01, at half of it
    // 0.0025.
    const double angle = loc.viewAngle.value_or(0.0) / Limits::maximumViewAngle;
    const double blurTerm = 0.004 * blur / (Limits::maximumBlurShare * cellPixels);
    // Independent errors add as squares. The measured roughness already contains the noise, so
    // only its excess over the noise is added, and never less than zero.
    const double combined =
        std::sqrt(noise * noise + std::max(rough * rough - noise * noise, 0.0) +
                  std::pow(geometry / cellPixels, 2) + std::pow(0.01 * angle * angle, 2) +
                  blurTerm * blurTerm + std::pow(0.01 * uncovered, 2) + bezelTerm * bezelTerm);
    diag["sigma"] = combined;
    // No error gives 1, a combined error of 0.006 gives 0.5 and 0.012 gives 0.2.
    report.confidence = 1 / (1 + std::pow(combined / 0.006, 2));

    report.issues = orderIssues(issues);
    // An empty list also passes, so a photo without issues gets its map here. Any new issue type
    // blocks the map unless it is allowed in this test.
    const bool onlyWarnings =
        std::all_of(report.issues.begin(), report.issues.end(),
                    [](CalibrationIssue issue) { return issue == CalibrationIssue::moire; });
    if (onlyWarnings) report.map = correctionMapFromGains(report.logGainRed, report.logGainBlue);
    // This empties the located diagnostics, so finish must not be called after it.
    report.diagnostics = std::move(diag);
    return report;
}

} // namespace corvex
