// The grid constants and the thresholds of the photo analysis, kept in one place.
#pragma once

#include "main/correction/correction_map.h"

#include <cstdint>

namespace corvex::Calibration {

inline constexpr std::int64_t columns = CorrectionMap::columns;
inline constexpr std::int64_t rows = CorrectionMap::rows;
inline constexpr std::int64_t cells = columns * rows;
// Half bandwidth of the grid smoothing system: two rows of the grid.
inline constexpr std::int64_t band = 2 * columns;

namespace Limits {
inline constexpr double maximumCorrection = 0.4;
inline constexpr double markerRadius = 0.016;
inline constexpr double minimumMarkerMargin = 0.03;
inline constexpr std::int64_t minimumPhotoSide = 200;
inline constexpr double minimumCellPixels = 10;
inline constexpr double maximumViewAngle = 32;
inline constexpr double maximumBlurShare = 0.13;
inline constexpr double minimumGreen = 100;
inline constexpr double noisyGreen = 150;
inline constexpr double maximumNoise = 0.003;
inline constexpr double maximumClippedShare = 0.15;
inline constexpr double maximumClippedCentreShare = 0.3;
inline constexpr double maximumClippedBorderShare = 0.1;
inline constexpr double maximumStructureWithoutMarkers = 0.03;
inline constexpr double maximumGlareShare = 0.02;
inline constexpr double glareFloor = 0.05;
inline constexpr double shadowFloor = 0.12;
inline constexpr double maximumSpread = 0.02;
inline constexpr double roughnessFloor = 0.005;
inline constexpr double markerResidualShare = 0.15;
inline constexpr double markerResidualFloor = 1.0;
inline constexpr double cornerAgreementShare = 0.008;
inline constexpr std::int64_t minimumRingHits = 7;
inline constexpr double maximumWindowShare = 0.35;
inline constexpr double minimumWindowShare = 0.12;
inline constexpr double mapSmoothing = 0.05;
inline constexpr double mapBorderStiffness = 0.02;
inline constexpr double mapOutlierSigmas = 3.0;
inline constexpr double mapSigmaFloor = 0.002;
inline constexpr double focalShare = 0.72;
inline constexpr std::int64_t clipLevel = 253;
// The largest reduction the analysis believes was on the screen: a stored record may ask for a
// full cut, whose logarithm has no value.
inline constexpr double maximumAppliedReduction = 0.999;
} // namespace Limits

} // namespace corvex::Calibration
