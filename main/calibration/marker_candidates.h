// Dark blobs on the lit screen that may be the test screen's marker dots.
#pragma once

#include "main/calibration/homography.h"
#include "main/calibration/planes.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace corvex::Calibration {

struct Candidate {
    double x = 0; // centroid, pixel centres at integer coordinates
    double y = 0;
    std::int64_t area = 0;
    std::array<std::int64_t, 4> box{}; // smallest x, smallest y, largest x, largest y

    std::int64_t boxWidth() const { return box[2] - box[0] + 1; }
    std::int64_t boxHeight() const { return box[3] - box[1] + 1; }
};

// At most 30 candidates: larger area first, then smaller y, then smaller x.
std::vector<Candidate> findCandidates(std::int64_t width, std::int64_t height,
                                      std::span<const float> lum, const Blocks &blocks,
                                      double centreLevel);

struct RingResult {
    bool passes = false;
    double radius = 0;
};

// Whether at least 7 of 8 points on a ring of radius max(box width, box height) around the
// centroid lie on bright screen.
RingResult ringTest(std::int64_t width, std::int64_t height, std::span<const float> lum,
                    std::int64_t size, std::int64_t nx, std::int64_t ny,
                    std::span<const double> high, const Candidate &candidate);

// Darkness-weighted centre of the dot in a window around its box.
Point refinedCentre(std::int64_t width, std::int64_t height, std::span<const float> lum,
                    std::int64_t size, std::int64_t nx, std::int64_t ny,
                    std::span<const double> high, const Candidate &candidate);

} // namespace corvex::Calibration
