/*
 * Turns drawing routes into text and back, ranks them and picks the best usable one. The candidate
 * list is the single source of preference: a route's rank is its index there, and the pick sorts
 * by that rank before it looks at levels. Candidates are listed in encoded light, so ranking first
 * converts a route to that form. The text form is strict, because it is what gets stored and read
 * again later.
 */
#include "main/correction/native_black_route.h"

#include "main/correction/text_pieces.h"
#include "main/correction/window_levels.h"

#include <algorithm>

namespace corvex::NativeBlack {

namespace {

constexpr std::string_view kCompositePrefix = "composite:";
constexpr std::string_view kBackdropPrefix = "backdrop:";

} // namespace

int windowLevel(Level level) {
    switch (level) {
    case Level::overlay:
        return kOverlayWindowLevel;
    case Level::screenSaver:
        return kTestScreenLevel;
    case Level::floating:
        return 3;
    }
    // Reached only by a value outside the enumerators, which an enum can hold after a cast.
    return kOverlayWindowLevel;
}

Level Route::level() const {
    return std::visit([](const auto &r) { return r.level; }, kind);
}

Route Route::withEncodedSpace() const {
    if (const auto *c = composite()) {
        CompositeRoute r = *c;
        r.choice.space = TrueBlack::Space::encoded;
        return r;
    }
    // A route holds one of two kinds, so one that is not composite must be a backdrop and the
    // pointer is not null.
    BackdropRoute r = *backdrop();
    r.space = TrueBlack::Space::encoded;
    return r;
}

std::string Route::description() const {
    std::string out;
    if (const auto *c = composite()) {
        out = std::string(kCompositePrefix) + c->choice.description();
    } else {
        const auto *b = backdrop();
        out = std::string(kBackdropPrefix) + std::string(rawValue(b->filter));
        // Encoded light is left unwritten, and the parser reads a missing suffix as encoded; the
        // two must change together.
        if (b->space == TrueBlack::Space::linear) out += ":linear";
    }
    return out + "@" + std::string(rawValue(level()));
}

std::optional<Route> Route::parse(std::string_view text) {
    // Empty pieces are kept, so a stray "@" at either end adds a piece and the text is refused
    // instead of being quietly repaired.
    const auto pieces = splitKeepingEmpty(text, '@');
    if (pieces.size() != 2) return std::nullopt;
    const auto level = fromRaw<Level>(pieces[1]);
    if (!level) return std::nullopt;
    const std::string_view head = pieces[0];
    if (head.starts_with(kCompositePrefix)) {
        const std::string_view rest = head.substr(kCompositePrefix.size());
        const auto choice = TrueBlack::Choice::parse(rest);
        // A route names its choice; the shorthand for the standard one is not a route.
        if (!choice || isYesWord(rest)) return std::nullopt;
        return Route(CompositeRoute{*choice, *level});
    }
    if (head.starts_with(kBackdropPrefix)) {
        // "backdrop:colorMatrix:linear@overlay" gives two parts here. An explicit ":encoded" is
        // refused, which leaves each backdrop route a single spelling.
        const auto parts = splitKeepingEmpty(head.substr(kBackdropPrefix.size()), ':');
        if (parts.size() != 1 && parts.size() != 2) return std::nullopt;
        const auto filter = fromRaw<BackdropFilter>(parts[0]);
        if (!filter) return std::nullopt;
        auto space = TrueBlack::Space::encoded;
        if (parts.size() == 2) {
            if (parts[1] != "linear") return std::nullopt;
            space = TrueBlack::Space::linear;
        }
        return Route(BackdropRoute{*filter, *level, space});
    }
    return std::nullopt;
}

const std::vector<Route> &candidateRoutes() {
    static const std::vector<Route> routes = [] {
        using TrueBlack::Filter;
        using TrueBlack::Structure;
        const TrueBlack::Choice composites[] = {
            {Structure::layer, Filter::multiplyBlendMode},
            {Structure::layer, Filter::multiply},
            {Structure::layer, Filter::ciMultiplyBlendMode},
            {Structure::layer, Filter::ciMultiplyCompositing},
            {Structure::backdrop, Filter::multiplyBlendMode},
            {Structure::backdrop, Filter::multiply},
        };
        std::vector<Route> out;
        // The order of these loops is the ranking, so reordering them changes which route wins.
        // Each level adds six composites and two filters: the colour matrix at the second level
        // has index 8 + 6 = 14.
        for (Level level : probeLevels) {
            for (const auto &choice : composites)
                out.emplace_back(CompositeRoute{choice, level});
            for (BackdropFilter filter : probeBackdropFilters)
                out.emplace_back(BackdropRoute{filter, level, TrueBlack::Space::encoded});
        }
        return out;
    }();
    return routes;
}

bool levelAllowed(Level level) {
    return level == Level::overlay;
}

int rank(const Route &route) {
    const auto &all = candidateRoutes();
    // A route that is not listed makes the search return the end, so its rank is the list's size
    // and it sorts after every candidate.
    const auto at = std::find(all.begin(), all.end(), route.withEncodedSpace());
    return static_cast<int>(at - all.begin());
}

std::optional<Route> firstAllowedRoute(std::span<const Route> routes) {
    // Sorts a copy, as the caller's span is read-only. A linear route and its encoded twin share a
    // rank, so the one the caller listed first wins.
    std::vector<Route> sorted(routes.begin(), routes.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Route &a, const Route &b) { return rank(a) < rank(b); });
    for (const Route &r : sorted)
        if (levelAllowed(r.level())) return r;
    return std::nullopt;
}

bool tintAllowed(bool calibrating, int testScreen) {
    return calibrating || testScreen == 1 || testScreen == 2;
}

} // namespace corvex::NativeBlack
