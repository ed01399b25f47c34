// Capture multiply's bands: the rectangles along the screen's edges whose content is captured
// and redrawn multiplied by the gains, laid out on the correction grid, scaled to the screen's
// points and pixels, and the capture settings of one band. Band rectangles count y from the top
// of the screen, unlike the rest of the geometry.
#pragma once

#include "main/correction/raw_names.h"
#include "platform/ui/geometry.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace corvex {

struct Band {
    enum class Edge { top, bottom, left, right };

    Edge edge = Edge::top;
    mw::ui::Rect rect; // grid cells from layoutBands, screen points once scaled; y downwards
    bool operator==(const Band &) const = default;
};

template <> struct RawNames<Band::Edge> {
    static constexpr RawName<Band::Edge> table[] = {{Band::Edge::top, "top"},
                                                    {Band::Edge::bottom, "bottom"},
                                                    {Band::Edge::left, "left"},
                                                    {Band::Edge::right, "right"}};
};

// The switch "corvex.captureMultiply" in the app's defaults domain, set from outside the app.
// When stored it decides; unset, capture multiply is wanted wherever the capture backend works
// (on X that is the only multiply there is).
inline constexpr std::string_view kCaptureMultiplyDefaultsKey = "corvex.captureMultiply";
constexpr bool captureMultiplyWanted(std::optional<bool> stored, bool backendWorks) {
    return stored.value_or(backendWorks);
}

struct CaptureBands {
    // A cell is part of a band when its red or blue reduction is above this.
    static constexpr double markThreshold = 0.002;

    // Whether both arrays hold a value for each of width × height cells. A field that does not
    // is a caller's error: the engine stops rather than read past it.
    static bool fieldFits(std::span<const double> red, std::span<const double> blue, int width,
                          int height);
    // The bands in grid cells: one along the side that holds every marked cell, else a frame
    // of up to four (top, bottom, then left and right between them). Empty without marked cells,
    // for an empty grid, or for a field that does not fit.
    static std::vector<Band> layoutBands(std::span<const double> red, std::span<const double> blue,
                                         int width, int height);
    // A band of a width × height grid in the points of a screen (floor of the origin, ceil of
    // the size), clipped to the screen: the ceil can reach past its edge.
    static Band scaleBand(const Band &cells, int width, int height, mw::ui::Size screen);
    // A band in points as pixels at the backing scale (1 when the scale is 0 or less), rounded
    // half away from zero, at least one pixel each way.
    static mw::ui::Rect pixelRect(const mw::ui::Rect &points, double scale);
};

// Which band list the current band windows and streams were raised for: an apply that raises
// windows for a different list counts a generation, and so does a stop (which empties it).
struct CaptureMultiplyLifecycle {
    std::uint64_t generation = 0;
    std::vector<Band> bands;
    bool operator==(const CaptureMultiplyLifecycle &) const = default;
};

// How one band is captured.
struct StreamSettings {
    mw::ui::Rect sourceRect; // screen points
    int width = 1;           // pixels
    int height = 1;
    std::uint32_t pixelFormat = 0;
    double minimumFrameInterval = 0; // no limit
    int queueDepth = 3;
    bool showsCursor = false;
    bool operator==(const StreamSettings &) const = default;

    static StreamSettings forBand(const Band &points, bool deep, double scale);
};

} // namespace corvex
