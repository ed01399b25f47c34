// The motion policy (0 full, 1 reduced, 2 off) and the plans that carry an animation's timing
// through it. Off while the registered motion-off test says so (a Mac's picture is on
// screen); reduced while Reduce Motion is on. Main thread.
#pragma once

#include "receiver/uikit/motion/motion_curves.h"

constexpr int MW_MOTION_FULL = 0;
constexpr int MW_MOTION_REDUCED = 1;
constexpr int MW_MOTION_OFF = 2;

// Registered once by the start-up; null forgets it (tests).
void mw_imac_motion_set_off_test(int (*test)(void));
bool mw_imac_motion_is_off();
// The override is the sign of the value; −1 follows the desktop.
void mw_imac_motion_set_reduce(int value);
bool mw_imac_motion_reduce_setting();
int mw_imac_motion_policy();

// Kind 0 ordinary, 1 stays as it is under Reduce Motion, 2 dropped under Reduce Motion.
IMMotionPlan mw_imac_motion_plan(int kind, int curve, bool reduce, double duration, double delay);
IMMotionPlan mw_imac_motion_plan_ribbon(int kind, int curve, int policy, double duration,
                                        double delay);
