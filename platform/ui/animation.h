// Animations on the media clock: basic (from/to/by, begin time, fill modes, additive, timing
// function), keyframe (linear or discrete), spring (closed form), group and fade transition,
// and transactions that turn property changes into animations unless actions are disabled.
//
// A presentation value at time t is a pure function of the model value, the animations and t;
// nothing is moved by a timer. Completions are delivered by `animationsTick` (or by removal).
#pragma once

#include "platform/ui/colour.h"
#include "platform/ui/geometry.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

struct mw_clock;

namespace mw::ui {

class Layer;

// --- the media clock ---

// Seconds on the media clock (the monotonic clock unless a test set another source).
double mediaTime();
// Uses `source` as the media clock; null goes back to the real monotonic clock. The source
// must outlive its use.
void setMediaClock(const mw_clock *source);

// A cubic Bezier easing from (0, 0) to (1, 1).
struct TimingFunction {
    double x1 = 0, y1 = 0, x2 = 1, y2 = 1;

    static TimingFunction linear() { return {0, 0, 1, 1}; }
    static TimingFunction easeIn() { return {0.42, 0, 1, 1}; }
    static TimingFunction easeOut() { return {0, 0, 0.58, 1}; }
    static TimingFunction easeInEaseOut() { return {0.42, 0, 0.58, 1}; }
    static TimingFunction standard() { return {0.25, 0.1, 0.25, 1}; }
    // 0 at or below 0 (and for NaN), 1 at or above 1.
    double value(double x) const;
    // The same with the curve's parameter found by `steps` bisections of the x polynomial
    // over [0, 1] (value uses 40), the y polynomial taken at the final bracket's middle.
    double solve(double x, int steps) const;
    friend bool operator==(const TimingFunction &, const TimingFunction &) = default;
};

// The lists a gradient layer animates: its colours and their locations.
using ColourList = std::vector<Colour>;
using NumberList = std::vector<double>;

using AnimValue = std::variant<double, Point, Size, Rect, Colour, Affine, ColourList, NumberList>;

// Component-wise (lists element by element); values of different kinds, and lists of
// different lengths, switch at p = 1.
AnimValue interpolate(const AnimValue &from, const AnimValue &to, double p);
// a + b component-wise (transforms: b's translation and scale applied after a; lists of
// different lengths give a).
AnimValue addValues(const AnimValue &a, const AnimValue &b);

enum class FillMode { removed, forwards, backwards, both };

struct Animation {
    enum class Kind { basic, keyframe, spring, group, fade };
    Kind kind = Kind::basic;
    std::string keyPath;

    // basic and spring: from and to default to the model value; `by` is added to from.
    std::optional<AnimValue> from, to, by;
    // keyframe
    std::vector<AnimValue> values;
    std::vector<double> keyTimes; // empty: evenly spaced
    bool discrete = false;
    // spring
    double mass = 1, stiffness = 100, damping = 10, initialVelocity = 0;
    // group: children's begin times count from the group's start
    std::vector<Animation> children;

    double beginTime = 0; // media seconds; 0: when it is added
    double duration = 0.25;
    FillMode fillMode = FillMode::removed;
    bool removedOnCompletion = true;
    bool additive = false;
    TimingFunction timing = TimingFunction::linear();
    // Called once: true when it ran to its end, false when it was removed before.
    std::function<void(bool finished)> completion;

    static Animation basic(std::string keyPath, std::optional<AnimValue> from,
                           std::optional<AnimValue> to, double duration);
    static Animation keyframes(std::string keyPath, std::vector<AnimValue> values, double duration,
                               std::vector<double> keyTimes = {}, bool discrete = false);
    // Duration defaults to the settling time.
    static Animation spring(std::string keyPath, std::optional<AnimValue> from,
                            std::optional<AnimValue> to, double mass, double stiffness,
                            double damping, double initialVelocity = 0);
    static Animation group(std::vector<Animation> children, double duration);
    static Animation fade(double duration);

    // The spring's progress from 0 towards 1 after `t` seconds (closed form; 1 for a spring
    // with no finite solution).
    double springProgress(double t) const;
    // When the spring stays within 0.1 % of its target (capped at 60 s).
    double springSettlingDuration() const;

    // The local progress of a basic or fade animation at media time t: none when it does not
    // apply (before the begin without backwards fill, after the end without forwards fill).
    std::optional<double> progressAt(double t) const;
    double endTime() const { return beginTime + duration; }
};

// A scope in which changes of animatable layer properties become animations (unless actions
// are disabled). Nestable; settings apply to the innermost open transaction. Main thread.
class Transaction {
  public:
    Transaction();
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    static bool isOpen();
    static void setDisableActions(bool disable);
    static bool disableActions();
    static void setAnimationDuration(double seconds);
    static double animationDuration();
    static void setTimingFunction(TimingFunction timing);
    static TimingFunction timingFunction();
    // Called once every animation this transaction made has finished or been removed (at
    // once when it made none).
    static void setCompletion(std::function<void()> completion);

    // For the layer: the animation for a change of `keyPath` from `from` to `to`, or none.
    static std::optional<Animation> actionFor(const std::string &keyPath, const AnimValue &from,
                                              const AnimValue &to);
};

// Delivers the completions due by `t` in the tree under `root` and drops finished animations
// that are removed on completion.
void animationsTick(Layer &root, double t);

} // namespace mw::ui
