/*
 * Checks which report fields may be left out of an initialiser, and that the calibration grid has
 * the same shape as the correction map.
 */
#include "main/calibration/calibration_report.h"

#include "main/calibration/calibration_limits.h"

#include <gtest/gtest.h>

namespace {

using corvex::CalibrationIssue;
using corvex::CalibrationReport;

TEST(CalibrationReport, FieldsLeftOutTakeTheirDefaults) {
    const std::vector<double> cells(1296, 0.0);
    // Designated initialisers must follow the order in which the fields are declared, so
    // reordering the struct breaks this at compile time. The fields not named here take the
    // defaults checked below.
    const CalibrationReport r{.map = corvex::CorrectionMap::zeroed(),
                              .issues = {CalibrationIssue::moire},
                              .confidence = 0.8,
                              .tintPreview = std::nullopt,
                              .logGainRed = cells,
                              .logGainBlue = cells,
                              .tintRed = cells,
                              .tintBlue = cells,
                              .weightRed = cells,
                              .weightBlue = cells};
    EXPECT_EQ(r.level, 1.0);
    EXPECT_EQ(r.located, "none");
    EXPECT_TRUE(r.corners.empty());
    EXPECT_FALSE(r.residual.has_value());
    EXPECT_FALSE(r.viewAngle.has_value());
    EXPECT_FALSE(r.cellPixels.has_value());
    EXPECT_FALSE(r.blurPixels.has_value());
    EXPECT_TRUE(r.diagnostics.empty());
    ASSERT_TRUE(r.map.has_value());
    EXPECT_TRUE(r.map->isComplete());
}

TEST(CalibrationReport, GridMatchesTheCorrectionMap) {
    using namespace corvex::Calibration;
    // A mismatch stops the build instead of failing at run time, which is why the test body only
    // has to report success.
    static_assert(columns == corvex::CorrectionMap::columns);
    static_assert(rows == corvex::CorrectionMap::rows);
    static_assert(cells == 1296 && band == 96);
    SUCCEED();
}

} // namespace
