// The composite multiply ("true black"): one layer whose compositing filter multiplies the
// screen beneath it by a per-cell gain, so black stays black. The vocabulary of such a drawing
// and its text form (also the value of "corvex.compositeMultiply"), the gain image's bytes, the
// arithmetic that predicts what the screen shows under a true multiply or a plain tint, and the
// judge that tells them apart from screen samples. Pure: no state of its own.
#pragma once

#include "main/correction/raw_names.h"
#include "platform/defaults/defaults_value.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvex::TrueBlack {

// Colour components are doubles, nominally 0…1, encoded (sRGB curve) unless said otherwise.
struct RGB {
    double red = 0, green = 0, blue = 0;
    bool operator==(const RGB &) const = default;

    // The multiplier (1 − lessRed, 1, 1 − lessBlue); reductions outside 0…1 are clamped first
    // and one that is not finite counts as 0.
    static RGB gain(double lessRed, double lessBlue);
    // The largest absolute difference of the three channels.
    static double distance(const RGB &a, const RGB &b);
};

// Colour premultiplied by alpha.
struct LayerPixel {
    double red = 0, green = 0, blue = 0, alpha = 0;
    bool operator==(const LayerPixel &) const = default;
};

// One screen sample of a drawing.
struct Look {
    RGB below; // beneath the overlay window
    RGB with;  // on screen with the overlay drawn
    RGB gain;  // the multiplier meant there
};

// In which light the arithmetic is done.
enum class Space { encoded, linear };
// Which layers make up the drawing: the filtered layer alone, or above a filterless backdrop.
enum class Structure { layer, backdrop };
// The compositing filter.
enum class Filter { multiplyBlendMode, multiply, ciMultiplyBlendMode, ciMultiplyCompositing };
// What the judge saw.
enum class Seen { multiply, tint, wrong };

// The last two are image filters; their host view must switch on image layer filters.
constexpr bool usesCoreImage(Filter f) {
    return f == Filter::ciMultiplyBlendMode || f == Filter::ciMultiplyCompositing;
}

struct Choice {
    Structure structure = Structure::layer;
    Filter filter = Filter::multiplyBlendMode;
    Space space = Space::encoded;
    bool operator==(const Choice &) const = default;

    static constexpr Choice standard() { return {}; }
    // "structure:filter", with ":linear" after it in linear light.
    std::string description() const;
    // A text: "true"/"yes"/"1" in any case (the standard choice) or a description, spaces and
    // tabs trimmed at both ends. None for anything else.
    static std::optional<Choice> parse(std::string_view text);
    // The override as stored: a boolean or number (not zero: the standard choice) or a text as
    // above. Anything else, a number that is not finite, or no value: none.
    static std::optional<Choice> parseStored(const std::optional<mw::DefaultsValue> &value);
};

inline constexpr double wrongLimit = 0.12;
inline constexpr double minimumSeparation = 3.0 / 255.0;
inline constexpr double matchTolerance = 6.0 / 255.0;
inline constexpr int maxLooks = 60;
inline constexpr int strongSampleCount = 12;
inline constexpr int clearSampleCount = 4;
inline constexpr double strongShare = 0.5;
inline constexpr double clearLimit = 0.0005;
inline constexpr std::string_view defaultsKey = "corvex.compositeMultiply";

// sRGB decoding and encoding curves.
double linear(double x);
double encoded(double x);

// The most transparent premultiplied pixel whose multiply blend gives the gain; gain
// components are clamped to 0…1 (not finite counts as 0).
LayerPixel layerPixel(Space space, const RGB &gain);
// What the screen shows over backdrop `below` if the pixel is multiplied, or drawn source-over.
RGB expectedMultiply(Space space, const RGB &below, const LayerPixel &pixel);
RGB expectedTint(Space space, const RGB &below, const LayerPixel &pixel);

// The gain image's bytes: one pixel a cell, row 0 at the top, red, green, blue, alpha as
// 16-bit little-endian values, alpha premultiplied and last, 8 × columns bytes a row. None
// when columns or rows is below 1, the size overflows, or either list does not hold exactly
// one value a cell.
std::optional<std::vector<std::uint8_t>> gainImageBytes(std::span<const double> red,
                                                        std::span<const double> blue, int columns,
                                                        int rows, Space space);

struct SampleCell {
    int column = 0;
    int row = 0;
    RGB gain;
    bool operator==(const SampleCell &) const = default;
};

// Up to `strong` cells among those corrected at least half the peak, then up to `clear` among
// the uncorrected, each picked evenly.
std::vector<SampleCell> sampleCells(std::span<const double> red, std::span<const double> blue,
                                    int columns, int strong, int clear);

// multiply, tint or wrong from the looks; none when undecided.
std::optional<Seen> judge(std::span<const Look> looks, Space space);

// "[corvex] true black: <choice> verified <seen>".
std::string logLine(const Choice &choice, Seen seen);

inline constexpr std::array<Filter, 4> probeFilters = {Filter::multiplyBlendMode, Filter::multiply,
                                                       Filter::ciMultiplyBlendMode,
                                                       Filter::ciMultiplyCompositing};

} // namespace corvex::TrueBlack

namespace corvex {

template <> struct RawNames<TrueBlack::Space> {
    static constexpr RawName<TrueBlack::Space> table[] = {{TrueBlack::Space::encoded, "encoded"},
                                                          {TrueBlack::Space::linear, "linear"}};
};
template <> struct RawNames<TrueBlack::Structure> {
    static constexpr RawName<TrueBlack::Structure> table[] = {
        {TrueBlack::Structure::layer, "layer"}, {TrueBlack::Structure::backdrop, "backdrop"}};
};
template <> struct RawNames<TrueBlack::Filter> {
    static constexpr RawName<TrueBlack::Filter> table[] = {
        {TrueBlack::Filter::multiplyBlendMode, "multiplyBlendMode"},
        {TrueBlack::Filter::multiply, "multiply"},
        {TrueBlack::Filter::ciMultiplyBlendMode, "CIMultiplyBlendMode"},
        {TrueBlack::Filter::ciMultiplyCompositing, "CIMultiplyCompositing"}};
};
template <> struct RawNames<TrueBlack::Seen> {
    static constexpr RawName<TrueBlack::Seen> table[] = {{TrueBlack::Seen::multiply, "multiply"},
                                                         {TrueBlack::Seen::tint, "tint"},
                                                         {TrueBlack::Seen::wrong, "wrong"}};
};

} // namespace corvex
