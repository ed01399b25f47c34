/*
 * Turns the sampled colours of a trial into a verdict by prediction: for each way a layer could
 * have blended, it computes what the squares should have become and picks the closest fit.
 * variants lists the trials, layout places their squares, classify judges one trial, and outcome
 * gathers the verdicts into readable levels, verified routes and a chosen route. A trial counts
 * towards a route only if the additive control at its own level was seen, so outcome needs the
 * results of a whole run rather than one at a time.
 */
#include "main/probes/native_black_model.h"

#include "main/probes/probe_harness.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace corvex::NativeBlackProbe {

using namespace mw::ui;
using NativeBlack::BackdropFilter;
using NativeBlack::Level;
using TrueBlack::Choice;
using TrueBlack::Space;

namespace {

// One table serves both directions, rawValue and verdictNamed, so a verdict missing here would
// print as an empty string and could not be read back.
constexpr std::array<std::pair<Verdict, std::string_view>, 11> kVerdictNames = {{
    {Verdict::unsupported, "unsupported"},
    {Verdict::unreadable, "unreadable"},
    {Verdict::notDrawn, "notDrawn"},
    {Verdict::multiplyEncoded, "multiplyEncoded"},
    {Verdict::multiplyLinear, "multiplyLinear"},
    {Verdict::tint, "tint"},
    {Verdict::darkened, "darkened"},
    {Verdict::additive, "additive"},
    {Verdict::wrong, "wrong"},
    {Verdict::seen, "seen"},
    {Verdict::unseen, "unseen"},
}};

double channelSum(const RGB &c) {
    return c.red + c.green + c.blue;
}
double smallest(const RGB &c) {
    return std::min({c.red, c.green, c.blue});
}
double largestRise(const RGB &before, const RGB &after) {
    return std::max({after.red - before.red, after.green - before.green, after.blue - before.blue});
}
RGB times(const RGB &a, const RGB &b) {
    return {a.red * b.red, a.green * b.green, a.blue * b.blue};
}
// The gain acts on the decoded light and the result is encoded again, so 0.7 here is not 0.7 of
// the stored value as it is in times.
RGB throughLinear(const RGB &before, const RGB &gain) {
    using TrueBlack::encoded;
    using TrueBlack::linear;
    return {encoded(linear(before.red) * gain.red), encoded(linear(before.green) * gain.green),
            encoded(linear(before.blue) * gain.blue)};
}

struct Hypothesis {
    Verdict verdict;
    RGB (*predict)(const RGB &before);
};

RGB backdropEncoded(const RGB &b) {
    return times(b, probeGain());
}
RGB backdropLinear(const RGB &b) {
    return throughLinear(b, probeGain());
}
// The pixel is made for encoded light in each composite hypothesis, matching the choices that are
// tried; compositeLinear changes only the light in which the blend is predicted.
TrueBlack::LayerPixel compositePixel() {
    return TrueBlack::layerPixel(Space::encoded, probeGain());
}
RGB compositeEncoded(const RGB &b) {
    return TrueBlack::expectedMultiply(Space::encoded, b, compositePixel());
}
RGB compositeLinear(const RGB &b) {
    return TrueBlack::expectedMultiply(Space::linear, b, compositePixel());
}
RGB compositeTint(const RGB &b) {
    return TrueBlack::expectedTint(Space::encoded, b, compositePixel());
}
RGB compositeDarkened(const RGB &b) {
    const TrueBlack::LayerPixel p = compositePixel();
    return times(b, RGB{p.red, p.green, p.blue});
}

constexpr Hypothesis kBackdropHypotheses[] = {{Verdict::multiplyEncoded, backdropEncoded},
                                              {Verdict::multiplyLinear, backdropLinear}};
constexpr Hypothesis kCompositeHypotheses[] = {{Verdict::multiplyEncoded, compositeEncoded},
                                               {Verdict::multiplyLinear, compositeLinear},
                                               {Verdict::tint, compositeTint},
                                               {Verdict::darkened, compositeDarkened}};

Verdict classifySquares(const Samples &s, std::span<const Hypothesis> hypotheses) {
    if (!s.blackBefore || !s.blackAfter || !s.whiteBefore || !s.whiteAfter || !s.greyBefore ||
        !s.greyAfter)
        return Verdict::unreadable;
    const std::array<std::pair<RGB, RGB>, 3> pairs = {{{*s.blackBefore, *s.blackAfter},
                                                       {*s.whiteBefore, *s.whiteAfter},
                                                       {*s.greyBefore, *s.greyAfter}}};
    std::optional<Verdict> best;
    double bestError = 0;
    for (const Hypothesis &h : hypotheses) {
        // A hypothesis is as good as its worst square, so one that fits black and white but misses
        // grey cannot win by its average.
        double error = 0;
        for (const auto &[before, after] : pairs)
            error = std::max(error, RGB::distance(after, h.predict(before)));
        // Near ties keep the earlier hypothesis.
        if (!best || error < bestError - 1e-9) {
            best = h.verdict;
            bestError = error;
        }
    }
    // The best fit still has to lie within 0.03. Otherwise a black that rose by more than 0.02 in
    // some channel is additive, and the rest is wrong.
    if (best && bestError <= tolerance) return *best;
    return largestRise(*s.blackBefore, *s.blackAfter) > 0.02 ? Verdict::additive : Verdict::wrong;
}

} // namespace

std::string_view rawValue(Verdict verdict) {
    for (const auto &[v, name] : kVerdictNames)
        if (v == verdict) return name;
    return {};
}

std::optional<Verdict> verdictNamed(std::string_view text) {
    for (const auto &[v, name] : kVerdictNames)
        if (name == text) return v;
    return std::nullopt;
}

std::string description(const Kind &kind) {
    if (const auto *choice = std::get_if<Choice>(&kind))
        return "composite:" + choice->description();
    if (const auto *b = std::get_if<BackdropKind>(&kind))
        return "backdrop:" + std::string(corvex::rawValue(b->filter)) +
               (b->masked ? ":mask" : ":nomask");
    if (std::holds_alternative<AdditiveControl>(kind)) return "control:additive";
    return "control:blur";
}

RGB probeGain() {
    return RGB::gain(0.3, 0.2);
}

// Encoded is the light a choice is tried with, not a finding; outcome replaces it with the light
// that was measured.
const std::vector<Choice> &compositeChoices() {
    static const std::vector<Choice> choices = [] {
        std::vector<Choice> out;
        for (TrueBlack::Filter f : TrueBlack::probeFilters)
            out.push_back({TrueBlack::Structure::layer, f, Space::encoded});
        for (TrueBlack::Filter f :
             {TrueBlack::Filter::multiplyBlendMode, TrueBlack::Filter::multiply})
            out.push_back({TrueBlack::Structure::backdrop, f, Space::encoded});
        return out;
    }();
    return choices;
}

const std::vector<Variant> &variants() {
    static const std::vector<Variant> list = [] {
        std::vector<Variant> out;
        // Both controls come first at each level, followed by the backdrops, masked before
        // unmasked, and then the composites; outcome keeps the order of its results in the
        // verified list.
        for (Level level : NativeBlack::probeLevels) {
            out.push_back({AdditiveControl{}, level});
            out.push_back({BlurControl{}, level});
            for (BackdropFilter f : NativeBlack::probeBackdropFilters)
                for (bool masked : {true, false})
                    out.push_back({BackdropKind{f, masked}, level});
            for (const Choice &c : compositeChoices())
                out.push_back({c, level});
        }
        return out;
    }();
    return list;
}

Layout layout(const Rect &visibleFrame, double screenHeight) {
    Layout l;
    // Half of three squares is 96, and rounding down keeps the left edge on a whole point. A
    // visible frame from x 0 to 1440 with its top at 877 puts black at x 624, white at 688 and
    // grey at 752, all from y 797 to 861.
    l.black = Rect::make(std::floor(visibleFrame.midX() - 96), visibleFrame.maxY() - 16 - side,
                         side, side);
    l.white = l.black.offsetBy(side, 0);
    l.grey = l.white.offsetBy(side, 0);
    l.all = l.black.unionWith(l.white).unionWith(l.grey);
    using KeepBlackProbe::captureRect;
    l.blackCapture = captureRect(l.black, screenHeight);
    l.whiteCapture = captureRect(l.white, screenHeight);
    l.greyCapture = captureRect(l.grey, screenHeight);
    l.blackEdgeCapture = captureRect(
        Rect::make(l.white.minX() - edgeWidth, l.white.minY(), edgeWidth, side), screenHeight);
    l.whiteEdgeCapture =
        captureRect(Rect::make(l.white.minX(), l.white.minY(), edgeWidth, side), screenHeight);
    return l;
}

Verdict classify(const Samples &s, const Kind &kind) {
    if (!s.built) return Verdict::unsupported;
    if (std::holds_alternative<AdditiveControl>(kind)) {
        if (!s.blackBefore || !s.blackAfter || !s.whiteAfter) return Verdict::unreadable;
        // The rise is the mean over the channels: black going from 0 to 0.5 in each gives 1.5 / 3
        // = 0.5, above 0.3. White must also stay above 0.9 in its lowest channel, which rules out
        // a layer that turns both squares grey.
        const double rise = (channelSum(*s.blackAfter) - channelSum(*s.blackBefore)) / 3;
        return rise > 0.3 && smallest(*s.whiteAfter) > 0.9 ? Verdict::seen : Verdict::unseen;
    }
    if (std::holds_alternative<BlurControl>(kind)) {
        if (!s.blackEdgeBefore || !s.blackEdgeAfter || !s.whiteEdgeBefore || !s.whiteEdgeAfter)
            return Verdict::unreadable;
        const double rise = largestRise(*s.blackEdgeBefore, *s.blackEdgeAfter);
        const double fall = s.whiteEdgeBefore->red - s.whiteEdgeAfter->red;
        return rise > 0.05 && fall > 0.05 ? Verdict::seen : Verdict::unseen;
    }
    if (std::holds_alternative<BackdropKind>(kind)) return classifySquares(s, kBackdropHypotheses);
    return classifySquares(s, kCompositeHypotheses);
}

Outcome outcome(std::span<const Result> results) {
    Outcome out;
    for (Level level : NativeBlack::probeLevels) {
        // A level is readable when its additive control was seen. The blur control does not enter
        // into it.
        bool seen = std::any_of(results.begin(), results.end(), [&](const Result &r) {
            return r.first.level == level &&
                   std::holds_alternative<AdditiveControl>(r.first.kind) &&
                   r.second == Verdict::seen;
        });
        if (seen) out.readable.push_back(level);
    }
    for (const auto &[variant, verdict] : results) {
        if (std::find(out.readable.begin(), out.readable.end(), variant.level) ==
            out.readable.end())
            continue;
        // The measured blend decides the route's space; any other verdict, tint and darkened
        // included, drops the trial.
        Space space;
        if (verdict == Verdict::multiplyEncoded)
            space = Space::encoded;
        else if (verdict == Verdict::multiplyLinear)
            space = Space::linear;
        else
            continue;
        // An unmasked backdrop reaches neither branch, so its trial is classified but never
        // becomes a route.
        if (const auto *choice = std::get_if<Choice>(&variant.kind)) {
            Choice c = *choice;
            c.space = space;
            out.verified.push_back(NativeBlack::CompositeRoute{c, variant.level});
        } else if (const auto *b = std::get_if<BackdropKind>(&variant.kind); b && b->masked) {
            out.verified.push_back(NativeBlack::BackdropRoute{b->filter, variant.level, space});
        }
    }
    out.route = NativeBlack::firstAllowedRoute(out.verified);
    return out;
}

// Readability is asked first, so a run that saw nothing gives 3 rather than 4, the code for
// readable levels without a verified route.
std::int32_t Outcome::exitStatus() const {
    if (readable.empty()) return 3;
    if (route) return 0;
    return verified.empty() ? 4 : 5;
}

} // namespace corvex::NativeBlackProbe
