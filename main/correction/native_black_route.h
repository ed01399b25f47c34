// Native-black routes: one complete way of drawing the correction without lifting black, either
// a composite-multiply drawing or a pair of backdrop layers with a per-channel filter, each at a
// window level. Their text form, the candidates in preference order and the pick among verified
// ones.
#pragma once

#include "main/correction/raw_names.h"
#include "main/correction/true_black.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvex::NativeBlack {

enum class Level { overlay, screenSaver, floating };
enum class BackdropFilter { colorMatrix, multiplyColor };

// The window level a route's windows take.
int windowLevel(Level level);

inline constexpr std::array<Level, 3> probeLevels = {Level::overlay, Level::screenSaver,
                                                     Level::floating};
inline constexpr std::array<BackdropFilter, 2> probeBackdropFilters = {
    BackdropFilter::colorMatrix, BackdropFilter::multiplyColor};

struct CompositeRoute {
    TrueBlack::Choice choice;
    Level level = Level::overlay;
    bool operator==(const CompositeRoute &) const = default;
};

struct BackdropRoute {
    BackdropFilter filter = BackdropFilter::colorMatrix;
    Level level = Level::overlay;
    TrueBlack::Space space = TrueBlack::Space::encoded;
    bool operator==(const BackdropRoute &) const = default;
};

struct Route {
    std::variant<CompositeRoute, BackdropRoute> kind;

    Route(CompositeRoute r) : kind(r) {}
    Route(BackdropRoute r) : kind(r) {}
    bool operator==(const Route &) const = default;

    Level level() const;
    const CompositeRoute *composite() const { return std::get_if<CompositeRoute>(&kind); }
    const BackdropRoute *backdrop() const { return std::get_if<BackdropRoute>(&kind); }
    // The same route in encoded light: how the candidates list it.
    Route withEncodedSpace() const;

    // "composite:<choice>@<level>" or "backdrop:<filter>[:linear]@<level>".
    std::string description() const;
    // Every description parses back to an equal route. The choice part is trimmed as the
    // choice parser trims it; the level is not. None for anything else.
    static std::optional<Route> parse(std::string_view text);
};

// The 24 candidates in preference order: for each level (overlay, screen saver, floating) the
// four layer composites, the two backdrop composites, then the two backdrop filters.
const std::vector<Route> &candidateRoutes();
// The levels a chosen route may use: the overlay's own only.
bool levelAllowed(Level level);

// Position among the candidates, a linear twin ranking as its encoded route; 24 when unlisted.
int rank(const Route &route);
// The best-ranked route at an allowed level (stable among equal ranks); none when there is none.
std::optional<Route> firstAllowedRoute(std::span<const Route> routes);

// The tint may show while calibrating or over the white (1) or grey (2) test screen.
bool tintAllowed(bool calibrating, int testScreen);

} // namespace corvex::NativeBlack

namespace corvex {

template <> struct RawNames<NativeBlack::Level> {
    static constexpr RawName<NativeBlack::Level> table[] = {
        {NativeBlack::Level::overlay, "overlay"},
        {NativeBlack::Level::screenSaver, "screenSaver"},
        {NativeBlack::Level::floating, "floating"}};
};
template <> struct RawNames<NativeBlack::BackdropFilter> {
    static constexpr RawName<NativeBlack::BackdropFilter> table[] = {
        {NativeBlack::BackdropFilter::colorMatrix, "colorMatrix"},
        {NativeBlack::BackdropFilter::multiplyColor, "multiplyColor"}};
};

} // namespace corvex
