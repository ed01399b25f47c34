// Which candidates are the eight markers, and the homography they give.
#pragma once

#include "main/calibration/homography.h"
#include "main/calibration/marker_candidates.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corvex::Calibration {

struct MarkerFit {
    Homography h{};
    std::int64_t count = 0;        // markers in the final match, 4 … 8
    double rms = 0;                // of the final residuals, pixels
    double radius = 0;             // median predicted marker radius, pixels
    double size = 0;               // median area / (π r²) over the matched markers
    std::vector<Point> points;     // refined centres, ascending id
    std::vector<std::int64_t> ids; // ascending
};

struct MarkerMatchEntry {
    std::size_t candidate = 0;
    double distance = 0;
};

// Index = marker id.
using MarkerMatch = std::array<std::optional<MarkerMatchEntry>, 8>;

std::int64_t matchedCount(const MarkerMatch &match);

// Greedy nearest pairs: closest first, each marker and each candidate used once. Both arrays
// hold one entry per marker id.
MarkerMatch matchMarkers(std::span<const Point> predicted, std::span<const double> radii,
                         std::span<const Candidate> candidates);

// The fit of the matched markers' test-screen positions onto their candidates' refined
// points (one optional point per candidate); nothing below 4 markers.
std::optional<Homography> homographyFromMatches(const MarkerMatch &match,
                                                std::span<const std::optional<Point>> refined);

std::optional<Homography> cornerSeed(std::span<const Candidate> candidates);
std::vector<Homography> quadHypotheses(std::span<const Candidate> candidates);

std::optional<MarkerFit> fitMarkers(std::int64_t width, std::int64_t height,
                                    std::span<const float> lum, std::int64_t size, std::int64_t nx,
                                    std::int64_t ny, std::span<const double> high,
                                    std::span<const Candidate> candidates,
                                    std::span<const Homography> hypotheses);

} // namespace corvex::Calibration
