// Two reports of the same test screen made into one: each cell the mean of the shots that
// measured it, the rest filled by the grid smoother, the confidence lowered where the shots
// disagree or cells stay missing.
#pragma once

#include "main/calibration/calibration_report.h"

namespace corvex {

// The result keeps the first report's geometry. Reports that cannot be merged give the one
// that can and has a map, or an empty report with both reports' issues.
CalibrationReport mergeCalibrationReports(const CalibrationReport &first,
                                          const CalibrationReport &second);

} // namespace corvex
