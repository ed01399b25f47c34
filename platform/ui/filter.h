// Layer filters and what a compositor makes of them. A filter is a type with its inputs (a
// colour, a 4 × 5 colour matrix, a radius). On a backdrop layer the filters act on what lies
// behind the window; as a layer's compositing filter it decides how the layer is blended over
// what lies beneath it.
//
// Which of them exist, and how each is drawn, is the window server's business: its
// `CompositorTable` names the backdrop layer and the filter types it has, each drawn as
// honoured (in encoded values or in linear light), ignored (a compositing filter draws its layer
// source-over; a backdrop filter leaves the backdrop as it is) or mangled (a fixed wrong result:
// the touched pixels turn white). An empty table has none of them.
#pragma once

#include "platform/ui/colour.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace mw::ui {

enum class FilterType {
    multiplyColor,     // multiplies by `colour`
    colorMatrix,       // `matrix`: out = M × (r, g, b, a, 1)
    gaussianBlur,      // `radius`: the blur's standard deviation in points
    multiplyBlendMode, // the multiply blend modes, as compositing filters
    multiply,
    ciMultiplyBlendMode,
    ciMultiplyCompositing,
};
constexpr int kFilterTypeCount = 7;

// "multiplyColor", "colorMatrix", "gaussianBlur", "multiplyBlendMode", "multiply",
// "CIMultiplyBlendMode", "CIMultiplyCompositing".
std::string_view filterTypeName(FilterType type);
// Exactly one of the names above; none otherwise.
std::optional<FilterType> filterTypeNamed(std::string_view name);
// The four multiply blends.
bool isMultiplyBlend(FilterType type);

// Rows red, green, blue and alpha out; columns red, green, blue, alpha in and a constant.
using ColourMatrix = std::array<float, 20>;
ColourMatrix identityColourMatrix();

struct Filter {
    FilterType type = FilterType::multiplyColor;
    Colour colour{1, 1, 1, 1};
    ColourMatrix matrix = identityColourMatrix();
    double radius = 0;
    friend bool operator==(const Filter &, const Filter &) = default;
};

enum class FilterDrawing { honouredEncoded, honouredLinear, ignored, mangled };

struct CompositorTable {
    bool backdropLayers = false;
    std::map<FilterType, FilterDrawing> filters; // a type that is absent does not exist

    bool has(FilterType type) const { return filters.count(type) != 0; }
    // A filter of that type with its default inputs (white, the identity matrix, radius 0);
    // none when this server has no such filter.
    std::optional<Filter> make(FilterType type) const;
    // How the filter is drawn; `ignored` for one that does not exist.
    FilterDrawing drawing(FilterType type) const;
    // Every filter type drawn the same way, with the backdrop layer.
    static CompositorTable all(FilterDrawing drawing);
};

// The sRGB curves.
double srgbToLinear(double encoded);
double linearToSrgb(double linear);

} // namespace mw::ui
