// Keep black: the decisions and arithmetic with which the overlay proves that it multiplies the
// screen rather than tinting it (a tint lifts black), and the mask that spreads a backdrop
// filter's strength over the cells.
#pragma once

#include "platform/ui/geometry.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvex {

struct KeepBlackPolicy {
    // The ways to apply the correction, in the order the overlay's rebuild tries them.
    enum class Path { filter, compositeMultiply, captureMultiply, tint };

    static Path path(bool filter, bool composite, bool captureWanted, bool systemReady,
                     bool captureAllowed);
    static Path path(bool filterAvailable, bool filterVerified);
    static Path path(bool filter, bool captureWanted, bool systemReady, bool captureAllowed);
};

struct KeepBlackSupport {
    enum class Mode { filter, blend };

    struct Decision {
        bool available = false; // the filter verified as multiplying
        Mode mode = Mode::blend;
        bool settled = false;
        bool operator==(const Decision &) const = default;
    };

    // One captured sample square on one channel, levels 0…1.
    struct Look {
        double below = 0;  // under the overlay
        double with = 0;   // with the overlay
        double amount = 0; // the reduction meant there
    };

    struct SamplePoint {
        int column = 0;
        int row = 0;
        double value = 0;
        bool operator==(const SamplePoint &) const = default;
    };

    struct MeanColour {
        double red = 0, green = 0, blue = 0;
    };

    static constexpr int sampleCount = 16;
    static constexpr double sampleSide = 16;
    static constexpr double minimumLevel = 0.1;
    static constexpr double minimumDarkening = 2.0 / 255.0;
    static constexpr double requiredShare = 0.3;

    static Mode mode(bool available, bool verified) {
        return available && verified ? Mode::filter : Mode::blend;
    }

    // Up to limit points spread evenly over the cells of at least half the peak, row by row
    // from the top.
    static std::vector<SamplePoint> samplePoints(std::span<const double> cells, int columns,
                                                 int limit);
    // The square (side at most limit) around a cell's centre, moved inside the frame. The frame
    // is y-up; row 0 is at its top.
    static mw::ui::Rect sampleRect(int column, int row, int columns, int rows,
                                   const mw::ui::Rect &frame, double limit);
    // Mean red, green and blue (0…1) of RGBA bytes; none for an empty image or bytes short of
    // width × height pixels.
    static std::optional<MeanColour> meanColour(std::span<const std::uint8_t> rgba, int width,
                                                int height);
    // Whether the looks show the darkening a multiply would give; none when no look is bright
    // and corrected enough to tell.
    static std::optional<bool> multiplies(std::span<const Look> looks);
    // "[corvex] keep black: verified yes" or "… no".
    static std::string logLine(bool available);
};

// The mask of a backdrop filter: per cell (g, g, g, g), g = min(v / peak, 1) × 255, rounded
// half away from zero, 4 bytes a cell, row by row. Reductions are clamped first (not finite
// counts as 0), so a negative cell shows no filter; cells missing from a short array are 0.
// None when columns or rows is below 1 or the image would be unreasonably large.
std::optional<std::vector<std::uint8_t>> cellMaskBytes(std::span<const double> cells, int columns,
                                                       int rows, double peak);

} // namespace corvex
