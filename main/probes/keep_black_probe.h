// The keep-black probe, started by hand with "--keep-black-probe": does a backdrop layer with a
// multiply-colour or colour-matrix filter (with and without its mask, at two levels) take white's
// red down by the expected share while black stays black? Two controls say whether the captures
// can be trusted: a half-white layer must lighten black, a blurring backdrop must mix the border.
// Status 0 when both controls behaved, 3 otherwise, 2 refused.
#pragma once

#include "main/probes/probe_harness.h"
#include "main/probes/probe_stage.h"
#include "platform/ui/filter.h"
#include "platform/ui/layer.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvex::KeepBlackProbe {

enum class Filter { multiplyColor, colorMatrix, control, backdropControl };
enum class Level { overlay, floating };
int windowLevel(Level level);

struct Variant {
    Filter filter = Filter::multiplyColor;
    bool mask = false;
    Level level = Level::overlay;
    bool operator==(const Variant &) const = default;
};

struct Samples {
    std::optional<RGB> blackBefore, blackAfter, whiteBefore, whiteAfter;
    bool built = true;
    bool operator==(const Samples &) const = default;
};

enum class Verdict {
    unsupported,
    unreadable,
    additive,
    drawnRaw,
    drawnLinear,
    notDrawn,
    wrong,
    seen,
    unseen
};
std::string_view rawValue(Verdict verdict);
std::string_view rawValue(Filter filter);
std::string_view rawValue(Level level);

struct PatchLayout {
    mw::ui::Rect black, white, both;
    mw::ui::Rect blackCapture, whiteCapture, blackEdgeCapture, whiteEdgeCapture;
    bool operator==(const PatchLayout &) const = default;

    // Two squares at the screen frame's lower left; `firstScreenHeight` turns them into
    // capture rectangles.
    PatchLayout(const mw::ui::Rect &screenFrame, double firstScreenHeight);
};

inline constexpr double expectedFall = 0.3;
inline constexpr double side = 64;
inline constexpr double edgeWidth = 4;
inline constexpr double blurRadius = 8;

const std::vector<Variant> &variants();

double linear(double x);
Verdict judge(const Samples &samples, Filter filter);
std::string variantLine(const Variant &variant, const Samples &samples, Verdict verdict);
std::string headerLine(const std::string &osVersion, bool backdropLayerPresent, bool filterPresent);
std::string refusedLine(const std::string &reasons);

struct TrialsResult {
    std::vector<std::string> lines;
    std::int32_t status = 3;
};
TrialsResult trials(const std::function<Samples(const Variant &)> &measure);

// The variant's layer, frame (0, 0, width, height); none where the server lacks a part of it.
mw::ui::LayerRef makeLayer(const mw::ui::CompositorTable &table, Filter filter, bool mask,
                           double width, double height);

// One trial on the stage's built-in screen.
Samples measure(ProbeStage &stage, const Variant &variant);

// Refusal, header, trials, lines; the exit status.
std::int32_t perform(const Inputs &inputs, ProbeLog &log, ProbeStage &stage);

// The mode's main: never returns.
[[noreturn]] void run();

} // namespace corvex::KeepBlackProbe
