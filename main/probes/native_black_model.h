// The native-black probe's values and pure rules: the kinds of trial and the 36 variants, what a
// trial reads, the classification of a trial with its thresholds, the outcome of a run (readable
// levels, verified routes, the route chosen) with its exit status, and where the squares and the
// captures lie. Nothing here needs a screen.
#pragma once

#include "main/correction/native_black_route.h"
#include "main/correction/native_black_verdict.h"
#include "main/correction/true_black.h"
#include "platform/ui/geometry.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace corvex::NativeBlackProbe {

using RGB = TrueBlack::RGB;

struct BackdropKind {
    NativeBlack::BackdropFilter filter = NativeBlack::BackdropFilter::colorMatrix;
    bool masked = true;
    bool operator==(const BackdropKind &) const = default;
};
struct AdditiveControl {
    bool operator==(const AdditiveControl &) const = default;
};
struct BlurControl {
    bool operator==(const BlurControl &) const = default;
};
using Kind = std::variant<TrueBlack::Choice, BackdropKind, AdditiveControl, BlurControl>;

// "composite:<choice>", "backdrop:<filter>:mask|nomask", "control:additive", "control:blur".
std::string description(const Kind &kind);

struct Variant {
    Kind kind;
    NativeBlack::Level level = NativeBlack::Level::overlay;
    bool operator==(const Variant &) const = default;
};

struct Samples {
    std::optional<RGB> blackBefore, blackAfter, whiteBefore, whiteAfter, greyBefore, greyAfter;
    std::optional<RGB> blackEdgeBefore, blackEdgeAfter, whiteEdgeBefore, whiteEdgeAfter;
    bool built = true;
    bool operator==(const Samples &) const = default;
};

enum class Verdict {
    unsupported,
    unreadable,
    notDrawn,
    multiplyEncoded,
    multiplyLinear,
    tint,
    darkened,
    additive,
    wrong,
    seen,
    unseen
};
std::string_view rawValue(Verdict verdict);
std::optional<Verdict> verdictNamed(std::string_view text);

struct Outcome {
    std::vector<NativeBlack::Level> readable;
    std::vector<NativeBlack::Route> verified;
    std::optional<NativeBlack::Route> route;
    bool operator==(const Outcome &) const = default;

    // 3 nothing readable, 0 a route, 5 routes only at levels the overlay does not use, else 4.
    std::int32_t exitStatus() const;
};

struct Layout {
    mw::ui::Rect black, white, grey, all;
    mw::ui::Rect blackCapture, whiteCapture, greyCapture, blackEdgeCapture, whiteEdgeCapture;
    bool operator==(const Layout &) const = default;
};

// What the refusal lines tell about this copy of the app.
struct Facts {
    std::string bundleID, bundlePath, signing, requirement;
    std::optional<std::string> launchServicesPath;
    std::optional<std::string> legacyIDHere;
    std::vector<std::string> others;
    bool operator==(const Facts &) const = default;
};

struct Inputs {
    bool otherCorVex = false;
    bool receiverRunning = false;
    bool receiverCovers = false;
    bool canCapture = true;
    bool screenLocked = false;
    NativeBlack::MacKey key;
    bool startedByCorVex = false;
    Facts facts;
};

inline constexpr double tolerance = 0.03;
inline constexpr double side = 64;
inline constexpr double edgeWidth = 4;
inline constexpr double settleTime = 0.25;
// lessRed 0.3, lessBlue 0.2: red 0.7, green 1, blue 0.8.
RGB probeGain();

// The composite choices tried, all in encoded light.
const std::vector<TrueBlack::Choice> &compositeChoices();
// Twelve variants a level, for overlay, screen saver and floating.
const std::vector<Variant> &variants();

// Three squares centred across the visible frame, 16 points below its top; `screenHeight` is
// the first screen's frame height.
Layout layout(const mw::ui::Rect &visibleFrame, double screenHeight);

Verdict classify(const Samples &samples, const Kind &kind);

using Result = std::pair<Variant, Verdict>;
Outcome outcome(std::span<const Result> results);

} // namespace corvex::NativeBlackProbe
