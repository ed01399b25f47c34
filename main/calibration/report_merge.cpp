/*
 * Combines two reports cell by cell, or falls back to a single report when one of them cannot take
 * part. Each shot's weights are first reduced to 0 or 1; gains and tints are averaged under them,
 * and cells that neither shot measured are filled by smoothing. The residual, preview and
 * correction map are computed from those merged arrays, so the averaging has to come before them.
 */
#include "main/calibration/report_merge.h"

#include "main/calibration/calibration_limits.h"
#include "main/calibration/cell_sets.h"
#include "main/calibration/gain_map_fits.h"
#include "main/calibration/statistics.h"

#include <algorithm>
#include <cmath>

namespace corvex {

namespace {

using namespace Calibration;

// Shared length of the per-cell arrays; longer ones pass the check below, and the merge reads just
// the first n entries.
constexpr auto n = static_cast<std::size_t>(cells);

// Every per-cell array the merge reads holds one value a cell.
bool complete(const CalibrationReport &r) {
    for (const auto *v :
         {&r.logGainRed, &r.logGainBlue, &r.tintRed, &r.tintBlue, &r.weightRed, &r.weightBlue}) {
        if (v->size() < n) return false;
    }
    return true;
}

bool mergeable(const CalibrationReport &r) {
    return isMergeable(r) && complete(r);
}

// A cell counts for a shot only when both channels have weight, and then it counts in full:
// weights 0.2 and 0.9 give 1, while 0 and 0.9 give 0.
std::vector<double> shotWeights(const CalibrationReport &r) {
    std::vector<double> w(n);
    for (std::size_t i = 0; i < n; ++i)
        w[i] = std::min(r.weightRed[i], r.weightBlue[i]) > 0 ? 1.0 : 0.0;
    return w;
}

} // namespace

CalibrationReport mergeCalibrationReports(const CalibrationReport &first,
                                          const CalibrationReport &second) {
    std::vector<CalibrationIssue> joined = first.issues;
    joined.insert(joined.end(), second.issues.begin(), second.issues.end());
    joined = orderIssues(joined);

    const bool firstOk = mergeable(first);
    const bool secondOk = mergeable(second);
    if (!(firstOk && secondOk)) {
        if (firstOk && first.map) return first;
        if (secondOk && second.map) return second;
        CalibrationReport empty;
        empty.issues = joined;
        // At most one report is mergeable here, so the second's level is used only when it is that
        // one.
        empty.level = secondOk ? second.level : first.level;
        return empty;
    }

    const std::vector<double> w1 = shotWeights(first);
    const std::vector<double> w2 = shotWeights(second);
    std::vector<double> sum(n), covered(n);
    std::int64_t coveredCount = 0;
    std::vector<double> differences;
    for (std::size_t i = 0; i < n; ++i) {
        sum[i] = w1[i] + w2[i];
        covered[i] = sum[i] > 0 ? 1.0 : 0.0;
        if (sum[i] > 0) ++coveredCount;
        // Disagreement can be judged only where both shots measured the cell; the worse of the two
        // channels counts.
        if (w1[i] > 0 && w2[i] > 0) {
            differences.push_back(
                std::max(std::fabs(first.logGainRed[i] - second.logGainRed[i]),
                         std::fabs(first.logGainBlue[i] - second.logGainBlue[i])));
        }
    }
    const bool allCovered = coveredCount == cells;
    auto merged = [&](const std::vector<double> &a, const std::vector<double> &b) {
        std::vector<double> out(n, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            // Two shots give their mean and one shot gives its own value; a cell with neither
            // stays 0 until the smoother fills it.
            if (covered[i] > 0) out[i] = (w2[i] * b[i] + w1[i] * a[i]) / std::max(sum[i], 1e-300);
        }
        // Full coverage skips the smoother, so the plain means are kept unchanged.
        if (!allCovered) {
            out = smoothGrid(out, covered, Limits::mapSmoothing, Limits::mapBorderStiffness);
        }
        return out;
    };

    CalibrationReport out;
    out.logGainRed = merged(first.logGainRed, second.logGainRed);
    out.tintRed = merged(first.tintRed, second.tintRed);
    out.logGainBlue = merged(first.logGainBlue, second.logGainBlue);
    out.tintBlue = merged(first.tintBlue, second.tintBlue);
    out.weightRed = sum;
    out.weightBlue = sum;

    out.residual = tintResidual(out.tintRed, out.tintBlue);
    out.tintPreview = makeTintPreview(out.tintRed, out.tintBlue);

    // Shots with no cell in common have nothing to compare and count as agreeing.
    const double d = differences.empty() ? 0.0 : percentile(differences, 95);
    const double missing = 1 - static_cast<double>(coveredCount) / static_cast<double>(cells);
    out.diagnostics["disagreement"] = d;
    out.diagnostics["both"] = static_cast<double>(differences.size());
    out.diagnostics["missing"] = missing;

    // Full trust up to 0.02 of disagreement, half from 0.05 on.
    double agreement = std::min(1.0, 1 - (d - 0.02) / 0.06);
    // The negated test also turns NaN into 0.5. A disagreement of 0.035 gives 1 - 0.015 / 0.06 =
    // 0.75.
    if (!(agreement >= 0.5)) agreement = 0.5;
    // Missing cells weigh heavily: 5 % of them halve the confidence, and 10 % or more bring it to
    // 0.
    out.confidence = (first.confidence + second.confidence) * 0.5 * agreement *
                     (1 - std::min(10 * missing, 1.0));

    // Issues are judged anew, since one shot may cover what the other lost; only moire carries
    // over from the inputs.
    std::vector<CalibrationIssue> issues;
    if (std::count(joined.begin(), joined.end(), CalibrationIssue::moire) > 0)
        issues.push_back(CalibrationIssue::moire);
    if (missing > 0.03) issues.push_back(CalibrationIssue::clipped);
    out.issues = orderIssues(issues);
    // With more than 3 % of the cells missing, no map is made.
    if (std::find(out.issues.begin(), out.issues.end(), CalibrationIssue::clipped) ==
        out.issues.end()) {
        out.map = correctionMapFromGains(out.logGainRed, out.logGainBlue);
    }

    out.level = first.level;
    out.located = first.located;
    out.corners = first.corners;
    out.viewAngle = first.viewAngle;
    out.cellPixels = first.cellPixels;
    out.blurPixels = first.blurPixels;
    return out;
}

} // namespace corvex
