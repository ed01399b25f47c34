/*
 * Maps filter types to names and back, looks up how a server draws them, and converts between
 * encoded sRGB and linear light. Names are indexed by the enum's value and all() counts through
 * the same values, so the enum, its count and the name table must stay in step.
 */
#include "platform/ui/filter.h"

#include <cmath>

namespace mw::ui {

namespace {

constexpr std::array<std::string_view, kFilterTypeCount> kNames = {
    "multiplyColor", "colorMatrix",         "gaussianBlur",          "multiplyBlendMode",
    "multiply",      "CIMultiplyBlendMode", "CIMultiplyCompositing",
};

} // namespace

std::string_view filterTypeName(FilterType type) {
    return kNames[static_cast<size_t>(type)];
}

std::optional<FilterType> filterTypeNamed(std::string_view name) {
    for (size_t i = 0; i < kNames.size(); ++i)
        if (kNames[i] == name) return static_cast<FilterType>(i);
    return std::nullopt;
}

bool isMultiplyBlend(FilterType type) {
    return type == FilterType::multiplyBlendMode || type == FilterType::multiply ||
           type == FilterType::ciMultiplyBlendMode || type == FilterType::ciMultiplyCompositing;
}

ColourMatrix identityColourMatrix() {
    ColourMatrix m{};
    // Rows are five wide, so the diagonal is at row × 5 + column: 0, 6, 12 and 18. The constant
    // column stays 0.
    m[0] = m[6] = m[12] = m[18] = 1;
    return m;
}

FilterDrawing CompositorTable::drawing(FilterType type) const {
    auto it = filters.find(type);
    return it == filters.end() ? FilterDrawing::ignored : it->second;
}

std::optional<Filter> CompositorTable::make(FilterType type) const {
    if (!has(type)) return std::nullopt;
    Filter f;
    f.type = type;
    return f;
}

CompositorTable CompositorTable::all(FilterDrawing drawing) {
    CompositorTable t;
    t.backdropLayers = true;
    for (int i = 0; i < kFilterTypeCount; ++i)
        t.filters[static_cast<FilterType>(i)] = drawing;
    return t;
}

double srgbToLinear(double x) {
    // Encoded 0.5 gives about 0.214 in linear light.
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
}

double linearToSrgb(double x) {
    // The threshold is 0.04045 / 12.92, so both curves change branch at the same colour.
    return x <= 0.0031308 ? x * 12.92 : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
}

} // namespace mw::ui
