// The true-black probe, started by hand with "--true-black-probe": three squares in the
// built-in screen's lower-left corner, a control layer and eight composite-multiply ways laid
// over them, each judged from captures before and after (multiplied, tinted, covered, not drawn).
// One line a way, then the first verified candidate as the "corvex.compositeMultiply" text.
// Status 0 a choice verified, 2 refused, 3 the control did not tint, 4 no choice.
#pragma once

#include "main/correction/true_black.h"
#include "main/probes/probe_harness.h"
#include "main/probes/probe_stage.h"
#include "platform/ui/filter.h"
#include "platform/ui/layer.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvex::TrueBlackProbe {

using RGB = TrueBlack::RGB;

enum class Content { tint, gain };
enum class Kind { image, metal };
std::string_view rawValue(Content content);
std::string_view rawValue(Kind kind);

struct Variant {
    std::optional<TrueBlack::Filter> filter; // none: the control
    TrueBlack::Structure structure = TrueBlack::Structure::layer;
    Content content = Content::tint;
    Kind kind = Kind::image;
    bool operator==(const Variant &) const = default;

    // "<structure>:<filter>" or "<structure>:none".
    std::string description() const;
    std::optional<TrueBlack::Choice> choice() const;
};

struct Samples {
    std::optional<RGB> blackBefore, blackAfter, whiteBefore, whiteAfter, greyBefore, greyAfter;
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
    covered,
    darkened,
    wrong
};
std::string_view rawValue(Verdict verdict);
std::optional<Verdict> verdictNamed(std::string_view text);

struct Layout {
    mw::ui::Rect black, white, grey, all, blackCapture, whiteCapture, greyCapture;
    bool operator==(const Layout &) const = default;
    Layout(const mw::ui::Rect &screenFrame, double firstScreenHeight);
};

inline constexpr double lessRed = 0.3;
inline constexpr double lessBlue = 0.0;
inline constexpr double tolerance = 0.03;
inline constexpr double side = 64;

RGB gain();
TrueBlack::LayerPixel contentPixel(Content content);
const std::vector<Variant> &variants();

Verdict verdict(const Samples &samples, Content content);
using Result = std::pair<Variant, Verdict>;
std::string switchText(const std::vector<Result> &results);

std::string trialLine(const Variant &variant, const Samples &samples, Verdict verdict);
std::string headerLine(const std::string &osVersion, const std::string &model,
                       const std::string &gpuName, bool filterPresent);
std::string refusedLine(const std::string &reasons);

struct TrialsResult {
    std::vector<std::string> lines;
    std::int32_t status = 3;
};
TrialsResult trials(const std::function<Samples(const Variant &)> &measure);

// The variant's layers for a width × height window; none when it cannot be built here.
std::optional<std::vector<mw::ui::LayerRef>>
layers(const mw::ui::CompositorTable &table, const Variant &variant, double width, double height);
// Clears the layer's contents to the colour through a render pass of the default graphics
// device, at `scale` pixels a point; false without a device or when the pass fails.
bool drawMetal(mw::ui::Layer &layer, const TrueBlack::LayerPixel &colour, double scale);
// The default graphics device's name, "none" without one.
std::string gpuName();

Samples measure(ProbeStage &stage, const Variant &variant);

std::int32_t runWith(const KeepBlackProbe::Inputs &inputs, const std::string &model,
                     const std::string &gpu, const std::function<Samples(const Variant &)> &measure,
                     KeepBlackProbe::ProbeLog &log);

[[noreturn]] void run();

} // namespace corvex::TrueBlackProbe
