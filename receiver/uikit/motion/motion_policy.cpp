/*
 * Decides whether motion plays in full, reduced or not at all, and fits an animation's timing to
 * that. The off test and the Reduce Motion override are process-wide, and off wins over reduced.
 * The plan functions take the decision as an argument and do not read that state.
 */
#include "receiver/uikit/motion/motion_policy.h"

#include "platform/ui/accessibility.h"

#include <algorithm>

namespace {

// The kit's two pieces of process state.
int g_reduce_override = -1;
int (*g_off_test)(void) = nullptr;

} // namespace

void mw_imac_motion_set_off_test(int (*test)(void)) {
    g_off_test = test;
}

bool mw_imac_motion_is_off() {
    return g_off_test && g_off_test() != 0;
}

void mw_imac_motion_set_reduce(int value) {
    g_reduce_override = (value > 0) - (value < 0);
}

bool mw_imac_motion_reduce_setting() {
    if (g_reduce_override >= 0) return g_reduce_override != 0;
    return mw::ui::reduceMotion();
}

int mw_imac_motion_policy() {
    if (mw_imac_motion_is_off()) return MW_MOTION_OFF;
    return mw_imac_motion_reduce_setting() ? MW_MOTION_REDUCED : MW_MOTION_FULL;
}

IMMotionPlan mw_imac_motion_plan(int kind, int curve, bool reduce, double duration, double delay) {
    IMMotionPlan p{true, true, std::max(0.0, mw_motion_finite(duration)),
                   std::max(0.0, mw_motion_finite(delay)), curve};
    if (reduce && kind != 1) {
        p.moves = false;
        if (kind == 2) {
            p.animates = false;
        } else {
            // The caps only shorten: 0.5 s after a delay of 0.3 s becomes 0.24 s after 0.2 s,
            // while a duration of 0.1 s stays as it is.
            p.duration = std::min(p.duration, 0.24);
            p.delay = std::min(p.delay, 0.2);
            p.curve = MW_MOTION_BOUNCY;
        }
    }
    return p;
}

IMMotionPlan mw_imac_motion_plan_ribbon(int kind, int curve, int policy, double duration,
                                        double delay) {
    if (policy == MW_MOTION_OFF) return {false, false, 0, 0, curve};
    return mw_imac_motion_plan(kind, curve, policy == MW_MOTION_REDUCED, duration, delay);
}
