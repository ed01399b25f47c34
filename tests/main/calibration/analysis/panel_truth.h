// A panel with a known pink edge, photographed under a known correction, and the map a perfect
// analysis would give for it. The correction in force is worked out here on its own, not by
// the correction model under test.
#pragma once

#include "main/calibration/calibration_report.h"
#include "main/correction/settings.h"
#include "tests/support/photo/synthetic_photo.h"

#include <functional>
#include <vector>

namespace analysistest {

// The flow calls a check shot matched at or under this residual.
inline constexpr double matchedResidual = 0.012;

// The panel's own tint (no correction): red and some blue rising towards every edge.
mwtest::Rgb panelTint(double u, double v, double aspect);

// The reduction the overlay shows at (u, v) for these settings.
corvex::Reduction correctionInForce(const corvex::Settings &s, double u, double v, double aspect);

// A clean photo of the tinted panel, 1600 × 1200, a little from the side, with little noise.
mwtest::PhotoSetup cleanSetup();

struct Shot {
    mwtest::SyntheticPhoto photo;
    corvex::CalibrationReport report;
};

// The setup's photo of the panel with its tint under the correction.
mwtest::SyntheticPhoto renderPanel(mwtest::PhotoSetup setup, const corvex::Settings &inForce);

// Analyses a photo of the panel taken with the setup's level and aspect.
Shot analysePhoto(mwtest::SyntheticPhoto photo, const mwtest::PhotoSetup &setup,
                  const corvex::Settings &inForce);

// Renders the setup with the panel's tint under the correction, and analyses it.
Shot shoot(mwtest::PhotoSetup setup, const corvex::Settings &inForce);
inline corvex::CalibrationReport analyse(const mwtest::PhotoSetup &setup,
                                         const corvex::Settings &inForce) {
    return shoot(setup, inForce).report;
}

// Settings that hold only a calibrated map.
corvex::Settings applied(const corvex::CorrectionMap &map);

struct MapError {
    double interiorP95 = 0;
    double interiorMax = 0;
    double borderMax = 0;
    int worstInterior = -1;   // the cell of the interior maximum
    std::vector<double> cell; // per cell, in grid order
};

// Per cell the truth: the panel's log tint averaged over the cell's sampling window, relative
// to the centre cells' median, turned into a map and clamped as the analysis clamps.
MapError compareWithTruth(const corvex::CorrectionMap &map, const Shot &shot);

} // namespace analysistest
