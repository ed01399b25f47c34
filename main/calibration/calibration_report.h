// What the analysis of one calibration photo, or the merge of two, hands to the calibration
// flow.
#pragma once

#include "main/calibration/calibration_issue.h"
#include "main/calibration/srgb_image.h"
#include "main/correction/correction_map.h"
#include "main/correction/correction_types.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvex {

// The largest and the 95th-percentile per-cell tint left in the photo, as fractions.
struct CalibrationResidual {
    double max = 0;
    double p95 = 0;
    bool operator==(const CalibrationResidual &) const = default;
};

// Built field by field in declaration order; the members with defaults may be left out.
// Per-cell arrays hold 1296 values (index row × 48 + column) or none.
struct CalibrationReport {
    std::optional<CorrectionMap> map{};     // only when no blocking issue was found
    std::vector<CalibrationIssue> issues{}; // each once, in the standard order
    double confidence = 0;                  // 0 … 1
    std::optional<CalibrationResidual> residual{};
    std::optional<SrgbImage> tintPreview{};
    double level = 1.0;            // test-screen level of the shot
    std::string located = "none";  // "none", "markers", "bezel" or "markers+bezel"
    std::vector<PointD> corners{}; // photo pixels: top left, top right, bottom right, bottom left
    std::optional<double> viewAngle{};  // degrees
    std::optional<double> cellPixels{}; // smallest corner-cell size in the photo
    std::optional<double> blurPixels{}; // edge blur in the photo
    std::vector<double> logGainRed{};   // log red gain needed, centre median 0
    std::vector<double> logGainBlue{};
    std::vector<double> tintRed{}; // log red tint measured, centre median 0
    std::vector<double> tintBlue{};
    std::vector<double> weightRed{}; // weight the red fit gave each cell
    std::vector<double> weightBlue{};
    std::map<std::string, double> diagnostics{};
};

} // namespace corvex
