// How the step-aside scene and its ribbon animate one layer property: the model value becomes
// the target at once, and an animation from the start value runs over it on the plan's curve,
// its delay filled backwards so nothing jumps before it begins. Main thread.
#pragma once

#include "platform/ui/layer.h"
#include "receiver/uikit/motion/motion_curves.h"

#include <string>

// Sets `key` of the layer to `to` and adds an animation from `from` under the key path itself,
// beginning at media time t + the plan's delay. Returns delay + duration.
double mw_aside_animate(mw::ui::Layer &layer, const std::string &key, mw::ui::AnimValue from,
                        mw::ui::AnimValue to, const IMMotionPlan &plan, double t);

// The layer's values now: its presentation at media time t while it animates, else its model.
mw::ui::LayerProperties mw_aside_now(const mw::ui::Layer &layer, double t);
