// How obliquely the photo was taken, and how large a grid cell is in the photo.
#pragma once

#include "main/calibration/homography.h"

#include <cstdint>

namespace corvex::Calibration {

struct ViewAngle {
    double angle = 0; // degrees between the line of sight to the screen centre and its normal
    double focal = 0; // pixels
};

// Pinhole camera with its principal point at the photo centre; aspect is the screen's width
// over its height. A degenerate homography gives a non-finite angle.
ViewAngle estimateViewAngle(const Homography &h, std::int64_t width, std::int64_t height,
                            double aspect);

struct CellFootprint {
    double horizontal = 0;
    double vertical = 0;
};

// Extent in photo pixels of cell `cell` of the 48 × 27 grid, across and down through its
// centre.
CellFootprint cellFootprint(const Homography &h, std::int64_t cell);

} // namespace corvex::Calibration
