/*
 * Works out the numbers behind the app's motion: spring constants, eased progress, motion modes
 * and a playback rate. A timing is adjusted for the mode first and then asked for its progress,
 * which subtracts the delay and passes the share of the duration to the curve solver. The rate is
 * pulled from a replaceable source on every call and clamped before anyone sees it. The presets
 * and lists are function-local statics, built on first use.
 */
#include "main/foundation/motion_values.h"

#include "main/correction/settings.h"

#include <cmath>

namespace corvex {
namespace {

// One coordinate of a cubic Bézier that runs from 0 to 1. The start point is 0, so its u³ term
// drops out. With a = 0.42, b = 0.58 and t = 0.5: 0.1575 + 0.2175 + 0.125 = 0.5.
double bezier(double a, double b, double t) {
    double u = 1 - t;
    return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
}

// Tries number, then text, then boolean. 0 here means "nothing usable", not "stopped": clampRate
// turns it into 1.
double storedRate() {
    auto value = Settings::standardDomain().get("motionRate");
    if (!value) return 0;
    if (auto n = value->asNumber()) return *n;
    if (const std::string *s = value->asString()) {
        char *end = nullptr;
        double v = std::strtod(s->c_str(), &end);
        // strtod leaves end at the start when it parsed nothing. Trailing text is ignored, so
        // "0.5x" gives 0.5.
        return end != s->c_str() ? v : 0;
    }
    if (auto b = value->asBool()) return *b ? 1 : 0;
    return 0;
}

} // namespace

// A spring without a positive, finite period has no motion to describe: its constants are 0.
double CorVexSpring::stiffness() const {
    // The negated comparison also rejects NaN, which `duration <= 0` would let through.
    if (!(duration > 0) || !std::isfinite(duration)) return 0;
    double w = 2 * M_PI / duration;
    return w * w;
}

double CorVexSpring::damping() const {
    if (!(duration > 0) || !std::isfinite(duration) || !std::isfinite(bounce)) return 0;
    // For snappy: 0.8 × 4π / 0.3, about 33.5.
    return (1 - bounce) * 4 * M_PI / duration;
}

double CorVexSpring::overshoot() const {
    double zeta = 1 - bounce;
    if (!(zeta < 1)) return 0; // no bounce, or not a number
    if (zeta <= 0) return 1;   // undamped or worse: the nearest finite answer is a full swing
    // The checks above leave zeta strictly between 0 and 1, so the root is of a positive number.
    // Bouncy has zeta 0.6, giving exp(−0.75π), about 0.095.
    return std::exp(-M_PI * zeta / std::sqrt(1 - zeta * zeta));
}

const CorVexSpring &CorVexSpring::snappy() {
    static const CorVexSpring s{"snappy", 0.3, 0.2, 370};
    return s;
}
const CorVexSpring &CorVexSpring::bouncy() {
    static const CorVexSpring s{"bouncy", 0.45, 0.4, 740};
    return s;
}
const CorVexSpring &CorVexSpring::settle() {
    static const CorVexSpring s{"settle", 0.65, 0.25, 860};
    return s;
}
const CorVexSpring &CorVexSpring::pop() {
    static const CorVexSpring s{"pop", 0.4, 0.55, 880};
    return s;
}
const CorVexSpring &CorVexSpring::smooth() {
    static const CorVexSpring s{"smooth", 0.4, 0, 535};
    return s;
}
const std::vector<CorVexSpring> &CorVexSpring::all() {
    // The list holds copies, so compare its elements with the presets by value, not by address.
    static const std::vector<CorVexSpring> list{snappy(), bouncy(), settle(), pop(), smooth()};
    return list;
}

double CorVexCurve::solve(double x, const CorVexCurve &c) {
    if (!(x > 0)) return 0;
    if (x >= 1) return 1;
    double lo = 0, hi = 1;
    // Bisection needs x to rise with t, which holds while x1 and x2 lie within 0 to 1. The final
    // interval is 2⁻⁴⁰ wide.
    for (int i = 0; i < 40; ++i) {
        double t = (lo + hi) / 2;
        // With a NaN x1 or x2 this is false every round, so t shrinks towards 0.
        if (x > bezier(c.x1, c.x2, t))
            lo = t;
        else
            hi = t;
    }
    double y = bezier(c.y1, c.y2, (lo + hi) / 2);
    // A curve given non-finite control points has no shape: hold the start.
    return std::isfinite(y) ? y : 0;
}

CorVexMotionMode motionModeFor(bool reduceMotion, bool streamed) {
    if (streamed) return CorVexMotionMode::still;
    return reduceMotion ? CorVexMotionMode::reduced : CorVexMotionMode::full;
}

CorVexTiming CorVexTiming::reduced() const {
    // The caps only shorten: pinkSettle (1.2 s after 0.5 s) becomes 0.24 s after 0.2 s, while a
    // shorter timing keeps its own values.
    return {std::min(CorVexLimits::reducedDuration, duration),
            std::min(CorVexLimits::reducedDelay, delay), CorVexCurve::standard()};
}

CorVexTiming CorVexTiming::adjusted(CorVexMotionMode mode, bool essential) const {
    switch (mode) {
    case CorVexMotionMode::full:
        return *this;
    case CorVexMotionMode::reduced:
        // Essential motion keeps its full timing here, but `still` makes even that instant.
        return essential ? *this : reduced();
    case CorVexMotionMode::still:
        break;
    }
    return instant();
}

double CorVexTiming::progress(double t) const {
    double local = t - delay;
    // Tested before the duration, so a timing with no duration still waits out its delay.
    // pinkSettle at t = 1.1 has local 0.6, half of 1.2, and the standard curve gives 0.5.
    if (local < 0) return 0;
    if (duration <= 0) return 1;
    return curve.solve(local / duration);
}

std::vector<double> CorVexLimits::frameWindowTimes() {
    std::vector<double> out;
    // Starts at 1, so the times run from one frame to 15/60 = 0.25 s. Multiplying avoids adding up
    // rounding errors.
    for (int i = 1; i <= frameWindow; ++i)
        out.push_back(i * frameInterval);
    return out;
}

double CorVexMotion::easeOut(double x) {
    if (!(x > 0)) return 0;
    // The cap holds the result at 1 past the end; x = 0.5 gives 0.875.
    double u = 1 - std::min(x, 1.0);
    return 1 - u * u * u;
}

std::optional<CorVexTiming> CorVexMotion::correctionFade(HandChange change) {
    if (change == HandChange::panelSwitch) return panelSwitchFade();
    return std::nullopt;
}

// Hands out the stored function itself, so assigning to the result changes what later rate() calls
// use.
std::function<double()> &CorVexMotion::rateSource() {
    static std::function<double()> source = storedRate;
    return source;
}

double CorVexMotion::clampRate(double v) {
    if (v > 0 && v <= 1) return v;
    return 1; // faster than normal, zero, negative or not a number: normal speed
}

double CorVexMotion::rate() {
    const std::function<double()> &source = rateSource();
    // Calling an empty std::function throws, so an emptied source counts as 0 and ends as normal
    // speed.
    return clampRate(source ? source() : 0);
}

std::pair<int, int> lengthMilliseconds(CorVexLength length) {
    switch (length) {
    case CorVexLength::tap:
        return {120, 300};
    case CorVexLength::state:
        return {240, 240};
    case CorVexLength::page:
        return {420, 560};
    case CorVexLength::signature:
        // Leaves the switch for the shared return below, which also covers a value outside the
        // enumerators.
        break;
    }
    return {1200, 2000};
}

const std::vector<CorVexLength> &allLengths() {
    static const std::vector<CorVexLength> list{CorVexLength::tap, CorVexLength::state,
                                                CorVexLength::page, CorVexLength::signature};
    return list;
}

int tierMilliseconds(CorVexTier tier) {
    switch (tier) {
    case CorVexTier::often:
        return 400;
    case CorVexTier::sometimes:
        return 900;
    case CorVexTier::once:
        break;
    }
    return 2000;
}

std::vector<CorVexSpring> tierSprings(CorVexTier tier) {
    switch (tier) {
    case CorVexTier::often:
        return {CorVexSpring::snappy(), CorVexSpring::smooth()};
    case CorVexTier::sometimes:
        return {CorVexSpring::snappy(), CorVexSpring::smooth(), CorVexSpring::bouncy(),
                CorVexSpring::settle()};
    case CorVexTier::once:
        break;
    }
    // The only tier that includes pop.
    return CorVexSpring::all();
}

const std::vector<CorVexTier> &allTiers() {
    static const std::vector<CorVexTier> list{CorVexTier::often, CorVexTier::sometimes,
                                              CorVexTier::once};
    return list;
}

} // namespace corvex
