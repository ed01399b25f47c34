/*
 * Starts one property animation over a model value that already holds the target, and reads a
 * layer's current values back on the same media clock.
 */
#include "receiver/windows/step_aside_motion.h"

double mw_aside_animate(mw::ui::Layer &layer, const std::string &key, mw::ui::AnimValue from,
                        mw::ui::AnimValue to, const IMMotionPlan &plan, double t) {
    layer.setValue(key, to);
    mw::ui::Animation a =
        mw::ui::Animation::basic(key, std::move(from), std::move(to), plan.duration);
    // The layer's own clock: the media time through every ancestor's timing.
    a.beginTime = layer.localTimeAtMedia(t) + plan.delay;
    a.fillMode = mw::ui::FillMode::backwards;
    a.timing = mw_imac_motion_timing(plan.curve);
    layer.addAnimation(std::move(a), key);
    // Counted from t, not from the layer's own clock: a delay of 0.4 and a duration of 0.3 give
    // 0.7.
    return plan.delay + plan.duration;
}

mw::ui::LayerProperties mw_aside_now(const mw::ui::Layer &layer, double t) {
    if (layer.animationKeys().empty()) return layer.model();
    return layer.presentation(layer.parentTimeAtMedia(t));
}
