/*
 * Keeps one table of motion curves and builds animations from it. Each row carries numbers for a
 * spring and control points for a timing curve, so one index can drive either kind. The builders
 * return animations that the caller can still change; the two add functions apply the delay and
 * put the result on a layer. Negative durations become 0.
 */
#include "receiver/uikit/motion/motion_curves.h"

#include <cmath>
#include <numbers>

using mw::ui::Animation;

namespace {

// spring_duration is in seconds but settle_ms is in milliseconds. A bounce of 0 gives a critically
// damped spring, and larger values overshoot more.
struct Curve {
    const char *name;
    double spring_duration;
    double bounce;
    double settle_ms;
    double x1, y1, x2, y2;
};

// Rows are reached by curve number, so their order is part of the interface.
constexpr Curve kCurves[5] = {
    {"snappy", 0.30, 0.20, 370, 0.2, 0.8, 0.2, 1.0},
    {"bouncy", 0.45, 0.40, 740, 0.42, 0.0, 0.58, 1.0},
    {"settle", 0.65, 0.25, 860, 0.45, 0.0, 0.2, 1.0},
    {"pop", 0.40, 0.55, 880, 0.34, 1.45, 0.64, 1.0},
    {"smooth", 0.40, 0.00, 535, 0.55, 0.0, 0.85, 0.35},
};

// An unknown curve number falls back to the bouncy row, so lookups never leave the table.
const Curve &curve_of(int curve) {
    return kCurves[curve >= 0 && curve <= 4 ? curve : MW_MOTION_BOUNCY];
}

} // namespace

const char *mw_imac_motion_curve_name(int curve) {
    return curve_of(curve).name;
}

std::array<float, 4> mw_imac_motion_curve_points(int curve) {
    const Curve &c = curve_of(curve);
    return {static_cast<float>(c.x1), static_cast<float>(c.y1), static_cast<float>(c.x2),
            static_cast<float>(c.y2)};
}

mw::ui::TimingFunction mw_imac_motion_timing(int curve) {
    std::array<float, 4> p = mw_imac_motion_curve_points(curve);
    return {p[0], p[1], p[2], p[3]};
}

IMMotionSpring mw_imac_motion_spring_params(int curve) {
    const Curve &c = curve_of(curve);
    double two_pi = 2 * std::numbers::pi;
    // With mass 1, stiffness is the square of 2π / duration and damping is twice that frequency
    // times the damping ratio, 1 - bounce. For "snappy" the frequency is about 20.94, which gives
    // a stiffness of about 438.6, a damping of about 33.5 and a settle time of 0.37 s.
    return {c.spring_duration,
            1 - c.bounce,
            1,
            (two_pi / c.spring_duration) * (two_pi / c.spring_duration),
            2 * two_pi * (1 - c.bounce) / c.spring_duration,
            c.settle_ms / 1000};
}

Animation mw_imac_motion_spring(const std::string &keyPath, int curve) {
    IMMotionSpring s = mw_imac_motion_spring_params(curve);
    Animation a =
        Animation::spring(keyPath, std::nullopt, std::nullopt, s.mass, s.stiffness, s.damping, 0);
    // The run length is the settle time, not the spring's nominal duration: "bouncy" has 0.45 s in
    // its formula but needs 0.74 s to come to rest.
    a.duration = s.settle;
    return a;
}

Animation mw_imac_motion_bouncy_spring(const std::string &keyPath) {
    return mw_imac_motion_spring(keyPath, MW_MOTION_BOUNCY);
}

Animation mw_imac_motion_basic(const std::string &keyPath, mw::ui::AnimValue from,
                               mw::ui::AnimValue to, const IMMotionPlan &plan) {
    // Only the plan's duration and curve are used here; its delay takes effect in
    // mw_imac_motion_add_group.
    Animation a = Animation::basic(keyPath, std::move(from), std::move(to),
                                   std::max(0.0, mw_motion_finite(plan.duration)));
    a.timing = mw_imac_motion_timing(plan.curve);
    return a;
}

Animation mw_imac_motion_basic_curve(const std::string &keyPath, mw::ui::AnimValue from,
                                     mw::ui::AnimValue to, int curve, double duration) {
    Animation a = Animation::basic(keyPath, std::move(from), std::move(to),
                                   std::max(0.0, mw_motion_finite(duration)));
    // Here an unknown curve does not become bouncy: the animation keeps the timing that
    // Animation::basic gave it.
    if (curve >= 0 && curve <= 4) a.timing = mw_imac_motion_timing(curve);
    return a;
}

namespace {

void delay_begin(Animation &a, double delay) {
    delay = mw_motion_finite(delay);
    if (delay > 0) {
        // The start is fixed from the clock's present time, so this must run just before the
        // animation is added. The backwards fill shows the first value during the wait; without it
        // the layer would show its own value and then jump.
        a.beginTime = mw::ui::mediaTime() + delay;
        a.fillMode = mw::ui::FillMode::backwards;
    }
}

} // namespace

void mw_imac_motion_add_group(mw::ui::Layer &layer, const std::string &key,
                              std::vector<Animation> animations,
                              std::function<void(bool finished)> completion,
                              const IMMotionPlan &plan) {
    Animation group =
        Animation::group(std::move(animations), std::max(0.0, mw_motion_finite(plan.duration)));
    group.completion = std::move(completion);
    // The delay is set once, on the group, so the animations inside it wait together and keep
    // their timing relative to each other.
    delay_begin(group, plan.delay);
    layer.addAnimation(std::move(group), key);
}

void mw_imac_motion_add_delayed(mw::ui::Layer &layer, Animation animation, const std::string &key,
                                double delay) {
    delay_begin(animation, delay);
    layer.addAnimation(std::move(animation), key);
}
