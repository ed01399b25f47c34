// Where the test screen lies in a photo: the first stages of the photo analysis, from the raw
// frame to the screen homography, its corners, the view angle, the cell size and the blur,
// with the issues these raise.
#pragma once

#include "main/calibration/calibration_issue.h"
#include "main/calibration/homography.h"
#include "main/calibration/marker_fit.h"
#include "main/calibration/planes.h"
#include "main/calibration/screen_edges.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvex::Calibration {

struct ScreenLocation {
    // True when the analysis has nothing more to measure: the photo was refused, the screen
    // was not located or runs off the photo. The issues are then final.
    bool finished = true;
    std::vector<CalibrationIssue> issues; // in the standard order
    std::map<std::string, double> diagnostics;
    Planes planes;
    std::string located = "none"; // "none", "markers", "bezel" or "markers+bezel"
    std::optional<Homography> h;  // test-screen fractions to photo pixels
    std::vector<Point> corners;   // top left, top right, bottom right, bottom left
    std::optional<double> viewAngle;
    std::optional<double> cellPixels;
    std::optional<double> blurPixels;
    std::optional<MarkerFit> fit; // the best marker fit
    Bezel bezel;
};

// A fit that places the markers well enough to locate the screen by them.
bool isGoodMarkerFit(const MarkerFit &fit);

// Whether three of the given marker ids lie on one line of the test-screen layout.
bool holdsThreeInLine(std::span<const std::int64_t> ids);

// Whether a good fit may locate the screen over what the bezel says. Five markers with three
// in line fit a half-turned layout (and a screen cut off at one side) almost exactly, so a fit
// below six markers stands only with three markers off any line and nothing cut off.
bool fitOverrulesBezel(const MarkerFit &fit, const Bezel &bezel);

// Whether h maps the unit square onto a convex quad in front of the camera, with finite
// corners: the only kind of mapping a photographed screen can have.
bool isSoundScreenMapping(const Homography &h);

// The decisions once the markers and the bezel are known: reads `fit` and `bezel` of the
// location and fills in how the screen was located, its homography and corners, the view
// angle, the cell size and the blur, with their issues. A mapping that is not sound or a value
// that is not finite never passes: the screen then counts as not located.
void placeScreen(ScreenLocation &location, std::int64_t width, std::int64_t height, double aspect,
                 std::size_t candidateCount);

// aspect is the screen's width over its height. The frame's bytes are viewed by the returned
// planes, so they must outlive the result.
ScreenLocation locateScreen(std::int64_t width, std::int64_t height,
                            std::span<const std::uint8_t> rgba, double aspect);

} // namespace corvex::Calibration
