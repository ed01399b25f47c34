// One photo of the test screen to a calibration report: where the screen is, what each cell
// of the grid measured, what is wrong with the photo, and the correction it calls for.
#pragma once

#include "main/calibration/calibration_report.h"
#include "main/correction/settings.h"

#include <cstdint>
#include <span>

namespace corvex {

// rgba: 4 bytes a pixel, rows top to bottom; settings: the correction on the screen while the
// photo was taken; level: the test-screen level of the shot; aspect: the screen's width over
// its height. Never fails: every problem is an issue of the report.
CalibrationReport analyzeCalibrationPhoto(std::int64_t width, std::int64_t height,
                                          std::span<const std::uint8_t> rgba,
                                          const Settings &settings, double level, double aspect);

} // namespace corvex
