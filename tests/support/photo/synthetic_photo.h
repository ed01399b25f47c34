// Synthetic photos of a screen showing the calibration test screen, taken by a pinhole camera
// from a known pose, with the truth the analysis should recover. Written for clarity and kept
// apart from the analysis: its geometry and sampling are its own; only the test-screen
// picture itself comes from the app.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace mwtest {

struct Rgb {
    double r = 1;
    double g = 1;
    double b = 1;
};

struct PhotoPoint {
    double x = 0;
    double y = 0;
};

// How the finished photo is turned or mirrored, as a phone may store it.
enum class PhotoTurn {
    none,
    mirrorLeftRight,
    mirrorTopBottom,
    halfTurn,
    quarterTurnClockwise,
    quarterTurnAnticlockwise,
};

// A picture shown on the panel instead of the test screen: one grey byte a pixel.
struct GreyPicture {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::vector<std::uint8_t> grey;
};

// Light reflected off the screen's glass, a Gaussian spot in screen coordinates.
struct LightSpot {
    double u = 0.5;              // fraction of the screen width
    double v = 0.5;              // fraction of the screen height
    double radius = 0.1;         // Gaussian sigma, in screen heights
    Rgb strength{0.3, 0.3, 0.3}; // added light, in units of the panel's full white
};

struct PhotoSetup {
    std::int64_t width = 1600; // of the photo as rendered, before any turn
    std::int64_t height = 1200;

    // The panel and what it shows.
    double aspect = 16.0 / 9.0;         // panel width over height
    std::int64_t panelHeight = 1080;    // pixels of the test screen; width = aspect × height
    double level = 1.0;                 // test-screen level
    std::optional<GreyPicture> content; // shown instead of the test screen
    double panelBlack = 0.002;          // light of a black panel pixel, in units of full white
    // Per-channel multiplier of the panel's light at (u, v); none is neutral.
    std::function<Rgb(double u, double v)> panelTint;
    std::vector<LightSpot> glare;

    // Pose of the screen seen from the camera, in degrees: yaw turns it about its vertical
    // axis, pitch about its horizontal axis, roll in its own plane.
    double yaw = 0;
    double pitch = 0;
    double roll = 0;
    double focalShare = 0.72; // focal length over the photo's longer side
    double screenShare = 0.6; // screen height over photo height, seen head-on
    double shiftX = 0;        // where the screen centre lands, from the photo centre, as a
    double shiftY = 0;        // share of the photo width and height

    // Surroundings, in screen heights and units of the panel's full white.
    double bezelSide = 0.055;
    double bezelTop = 0.055;
    double bezelBottom = 0.3;
    double bezelLevel = 0.025;
    double roomLevel = 0.22;
    double roomContrast = 0.6;

    // Camera.
    double exposure = 0.85;  // code value of the panel's full white, over 255
    double vignetting = 0.2; // share of light lost at the photo's corners
    Rgb whiteBalance{1.0, 1.0, 1.0};
    double blur = 1.0;       // optical Gaussian sigma, photo pixels
    double noise = 1.0;      // sigma of the code values, constant part
    double shotNoise = 0.02; // code-value variance added per code value
    std::uint64_t seed = 1;
    PhotoTurn turn = PhotoTurn::none;
};

class SyntheticPhoto {
  public:
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::vector<std::uint8_t> rgba; // 4 bytes a pixel, alpha 255
    // Screen corners in photo pixels (pixel centres at integer coordinates): the screen's
    // top left, top right, bottom right and bottom left, wherever the turn put them.
    std::array<PhotoPoint, 4> corners{};
    double viewAngle = 0;  // degrees between the line of sight to the centre and the normal
    double focal = 0;      // pixels
    double blur = 0;       // edge sigma in pixels: the optics and the pixel's own width
    double cellPixels = 0; // smallest extent of a corner cell of the 48 × 27 grid

    // Where the screen point (u, v) lands in the photo.
    PhotoPoint project(double u, double v) const;
    // The screen point seen at a photo position; none off the screen's plane.
    std::optional<PhotoPoint> screenAt(double x, double y) const;

    struct Camera {
        double f = 0;
        double cx = 0;
        double cy = 0;
        std::array<double, 3> centre{}; // screen centre
        std::array<double, 3> right{};  // unit vectors along the screen, in screen heights
        std::array<double, 3> down{};
        std::array<double, 3> normal{};
        double aspect = 1;
    };
    Camera camera;
    PhotoTurn turn = PhotoTurn::none;
    std::int64_t renderedWidth = 0;
    std::int64_t renderedHeight = 0;
};

SyntheticPhoto renderPhoto(const PhotoSetup &setup);

// The photo's pixel (x, y) in the rendered frame to the turned frame, and back.
PhotoPoint turnPoint(PhotoTurn turn, std::int64_t renderedWidth, std::int64_t renderedHeight,
                     PhotoPoint p);

} // namespace mwtest
