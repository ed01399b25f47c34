// The fixed rules that shape a report: the centre and border cells of the grid, values made
// relative to the centre, the tint preview, the stored map from the log gains, and which
// reports can be merged cell by cell.
#pragma once

#include "main/calibration/calibration_limits.h"
#include "main/calibration/calibration_report.h"
#include "main/correction/correction_map.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corvex::Calibration {

// The 84 cells whose centre lies less than 0.12 from the screen's middle both ways (columns
// 18 … 29 of rows 10 … 16), ascending.
const std::vector<std::int64_t> &centreCells();
// The cells in from ..< to on the outermost ring of the grid, ascending.
std::vector<std::int64_t> borderCells(std::int64_t from, std::int64_t to);
inline const std::vector<std::int64_t> &borderCells() {
    static const std::vector<std::int64_t> all = borderCells(0, cells);
    return all;
}

// Every value minus the median of the values at `indices` (indices outside are skipped).
std::vector<double> minusCentreMedian(std::span<const double> values,
                                      std::span<const std::int64_t> indices);

inline constexpr std::int64_t tintPreviewWidth = 192;  // four pixels a cell across
inline constexpr std::int64_t tintPreviewHeight = 108; // and down
// Red and blue tint relative to the centre drawn over a steady green: grey where the cell
// matches the centre, redder or bluer where it does not. Nothing when an array holds fewer
// than 1296 values.
std::optional<SrgbImage> makeTintPreview(std::span<const double> tintRed,
                                         std::span<const double> tintBlue);

// Per cell the share to remove: 1 − e^gain, never a boost and never above the largest
// correction. Arrays shorter than 1296 values leave the rest of the map at 0.
CorrectionMap correctionMapFromGains(std::span<const double> logGainRed,
                                     std::span<const double> logGainBlue);

// The largest and the 95th-percentile tint left in any cell, as a fraction of the centre's
// colour: per cell the larger of |e^tintRed − 1| and |e^tintBlue − 1|.
CalibrationResidual tintResidual(std::span<const double> tintRed, std::span<const double> tintBlue);

// A report with measured cells whose only problems are a ripple or clipping, which the other
// shot may make up for.
bool isMergeable(const CalibrationReport &report);

} // namespace corvex::Calibration
