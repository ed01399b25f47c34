// The five motion curves (0 snappy, 1 bouncy, 2 settle, 3 pop, 4 smooth), each a spring and a
// cubic Bezier, and the animation builders that use them. An index outside 0-4 is bouncy,
// except for `mw_imac_motion_basic_curve`, which takes 0-4 only.
#pragma once

#include "platform/ui/animation.h"
#include "platform/ui/layer.h"

#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

constexpr int MW_MOTION_SNAPPY = 0;
constexpr int MW_MOTION_BOUNCY = 1;
constexpr int MW_MOTION_SETTLE = 2;
constexpr int MW_MOTION_POP = 3;
constexpr int MW_MOTION_SMOOTH = 4;

struct IMMotionSpring {
    double duration;
    double dampingFraction;
    double mass;
    double stiffness;
    double damping;
    double settle;
};

// What an animation does: animates false jumps to the end state, moves false fades only.
struct IMMotionPlan {
    bool animates;
    bool moves;
    double duration;
    double delay;
    int curve;
};

const char *mw_imac_motion_curve_name(int curve);
// The Bezier's control values (x1, y1, x2, y2) in single precision.
std::array<float, 4> mw_imac_motion_curve_points(int curve);
mw::ui::TimingFunction mw_imac_motion_timing(int curve);
IMMotionSpring mw_imac_motion_spring_params(int curve);
// A spring with mass 1, the curve's stiffness and damping, no initial velocity, lasting the
// curve's settle time.
mw::ui::Animation mw_imac_motion_spring(const std::string &keyPath, int curve);
mw::ui::Animation mw_imac_motion_bouncy_spring(const std::string &keyPath);

// from → to over the plan's duration on its curve (the delay is not applied here).
mw::ui::Animation mw_imac_motion_basic(const std::string &keyPath, mw::ui::AnimValue from,
                                       mw::ui::AnimValue to, const IMMotionPlan &plan);
// The same with an explicit curve (0-4; another index leaves the timing linear).
mw::ui::Animation mw_imac_motion_basic_curve(const std::string &keyPath, mw::ui::AnimValue from,
                                             mw::ui::AnimValue to, int curve, double duration);
// The animations as one group of the plan's duration under `key`; `completion` (may be
// empty) is the group's. A delay above 0 begins it that much later, filled backwards.
void mw_imac_motion_add_group(mw::ui::Layer &layer, const std::string &key,
                              std::vector<mw::ui::Animation> animations,
                              std::function<void(bool finished)> completion,
                              const IMMotionPlan &plan);
void mw_imac_motion_add_delayed(mw::ui::Layer &layer, mw::ui::Animation animation,
                                const std::string &key, double delay);

// A non-finite time or scale counts as 0.
inline double mw_motion_finite(double v) {
    return std::isfinite(v) ? v : 0;
}
