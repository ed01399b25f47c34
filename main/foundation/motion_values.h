// The correction app's vocabulary of motion: spring presets, easing curves and their solver,
// timings, the three motion modes and the rules that shorten or remove motion, the
// "motionRate" setting, and the tables that class motion by length and by how often it is
// seen. Values and pure functions only; times are in seconds.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvex {

struct CorVexSpring {
    std::string name;
    double duration = 0;
    double bounce = 0; // 0: no bounce
    int settlesInMilliseconds = 0;
    double mass = 1.0;

    // (2π / duration)²
    double stiffness() const;
    // (1 − bounce) × 4π / duration
    double damping() const;
    // How far past its target the spring swings, as a share of the move (0 when it does not).
    double overshoot() const;

    static const CorVexSpring &snappy();
    static const CorVexSpring &bouncy();
    static const CorVexSpring &settle();
    static const CorVexSpring &pop();
    static const CorVexSpring &smooth();
    static const std::vector<CorVexSpring> &all();
    friend bool operator==(const CorVexSpring &, const CorVexSpring &) = default;
};

// An easing curve from (0, 0) to (1, 1) with control points (x1, y1) and (x2, y2).
struct CorVexCurve {
    double x1 = 0, y1 = 0, x2 = 1, y2 = 1;

    static constexpr CorVexCurve arrive() { return {0.2, 0.8, 0.2, 1.0}; }
    static constexpr CorVexCurve standard() { return {0.42, 0, 0.58, 1.0}; }
    static constexpr CorVexCurve reveal() { return {0.45, 0, 0.2, 1.0}; }
    static constexpr CorVexCurve leave() { return {0.55, 0, 0.85, 0.35}; }
    static constexpr CorVexCurve linear() { return {0, 0, 1.0, 1.0}; }

    // 0 at or below x = 0 (and for NaN), 1 from x = 1; else y at the x found by exactly forty
    // halvings.
    static double solve(double x, const CorVexCurve &curve);
    double solve(double x) const { return solve(x, *this); }
    friend bool operator==(const CorVexCurve &, const CorVexCurve &) = default;
};

enum class CorVexMotionMode { full = 0, reduced = 1, still = 2 };

// `still` when streamed, else `reduced` when Reduce Motion is on, else `full`.
CorVexMotionMode motionModeFor(bool reduceMotion, bool streamed);

struct CorVexTiming {
    double duration = 0;
    double delay = 0;
    CorVexCurve curve = CorVexCurve::linear();

    static constexpr CorVexTiming instant() { return {0, 0, CorVexCurve::linear()}; }
    CorVexTiming adjusted(CorVexMotionMode mode, bool essential) const;
    // At most 0.24 s after at most 0.2 s, on the standard curve.
    CorVexTiming reduced() const;
    double total() const { return duration + delay; }
    // 0 before the delay, 1 for no duration, else the curve at the share of the duration.
    double progress(double t) const;
    friend bool operator==(const CorVexTiming &, const CorVexTiming &) = default;
};

enum class CorVexLength { tap, state, page, signature };
enum class CorVexTier { often, sometimes, once };

struct CorVexLimits {
    CorVexLimits() = delete;
    // Declared limits that nothing reads.
    static constexpr double speedLimit = 6.0;
    static constexpr double scaleLimit = 1.1;
    static constexpr double travelLimit = 24.0;
    static constexpr int countLimit = 100;
    // The reduced mode's caps.
    static constexpr double reducedDuration = 0.24;
    static constexpr double reducedDelay = 0.2;
    static constexpr double frameInterval = 1.0 / 60.0;
    static constexpr int frameWindow = 15;

    static constexpr double frameWindowLength() { return frameWindow * frameInterval; }
    static std::vector<double> frameWindowTimes();
    // Three frames' share of the window: 0.2.
    static constexpr double threeFrameShare() {
        return 3 * frameInterval / (frameWindow * frameInterval);
    }
};

struct CorVexCardMove;

struct CorVexMotion {
    CorVexMotion() = delete;

    // The kind of change the user made by hand.
    enum class HandChange { panelSwitch = 0, fineTune = 1 };

    // 0 at or below 0, else 1 − (1 − min(x, 1))³.
    static double easeOut(double x);
    // The fade for a change made by hand; none: apply at once.
    static std::optional<CorVexTiming> correctionFade(HandChange change);

    // Where the rate comes from; by default the number under "motionRate" in the app's
    // defaults (0 when there is none). Replaceable.
    static std::function<double()> &rateSource();
    // The rate in (0, 1]: motion can only be slowed down.
    static double rate();
    static double clampRate(double value);

    // Card moves and the timings and levels of the calibration card (card_motion.cpp).
    static CorVexCardMove cardOut();
    static CorVexCardMove cardIn();
    static CorVexCardMove cardAside();
    static CorVexCardMove cardBack();
    static CorVexCardMove cardFade();
    static CorVexCardMove cardDone();
    static constexpr CorVexTiming colourIn() { return {0.7, 0, CorVexCurve::reveal()}; }
    static constexpr CorVexTiming pinkSettle() { return {1.2, 0.5, CorVexCurve::standard()}; }
    static constexpr CorVexTiming panelSwitchFade() { return {0.7, 0, CorVexCurve::standard()}; }
    static constexpr CorVexTiming pinkFinish() { return {1.0, 0.3, CorVexCurve::standard()}; }
    static constexpr double correctionHold = 2.3;
    static constexpr double pinkAfterCorrection = 0.22;
    static constexpr double pinkAtEnd = 0.07;
    static constexpr double previewScale = 26.0 / 31.0;
};

// Millisecond bounds (lower, upper) of a length.
std::pair<int, int> lengthMilliseconds(CorVexLength length);
const std::vector<CorVexLength> &allLengths();
int tierMilliseconds(CorVexTier tier);
// The springs allowed at a tier (all five, in their own order, for `once`).
std::vector<CorVexSpring> tierSprings(CorVexTier tier);
const std::vector<CorVexTier> &allTiers();

} // namespace corvex
