/*
 * Fills part of the core's display table with functions that ask the platform. Functions whose
 * signature already fits go in directly. The small adapters cover the rest, and those that answer
 * yes or no count exactly 1 as yes, so 0 or a negative answer reads as no. No state is kept here
 * between calls.
 */
#include "receiver/program/wire_light_services.h"

#include "platform/screen/backlight.h"
#include "platform/screen/screen.h"
#include "receiver/base/neighbour_ops.h"
#include "receiver/display/corvex_app.h"
#include "receiver/display/display_services.h"

#include <cstdlib>

namespace {

double edr_headroom(void *) {
    return mw_edr_headroom();
}

bool pq_mode_supported(void *) {
    return mw_pq_mode_supported() == 1;
}

bool night_shift_supported(void) {
    return mw_night_shift_supported() == 1;
}

bool night_shift_strength_settable(void) {
    return mw_night_shift_strength_settable() == 1;
}

bool true_tone_available(void) {
    return mw_true_tone_available() == 1;
}

bool als_settable(void) {
    return mw_display_services_als_settable() == 1;
}

int als_set(bool on) {
    return mw_display_services_als_set(on);
}

// The platform hands the strength back through a pointer and returns 0 for success. Any other
// result is given as 0.0, so a failed read looks the same as a strength of zero.
double night_shift_strength(void) {
    double strength = 0;
    return mw_night_shift_get_strength(&strength) == 0 ? strength : 0.0;
}

bool display_asleep(void) {
    return mw_screen_display_asleep() == 1;
}

} // namespace

void mw_light_services_fill(mw_display_ops *ops) {
    // An empty value is treated like an unset one. The root is set before the members are filled
    // in.
    if (const char *root = getenv("MW_RECEIVER_SYSFS_ROOT"); root && *root)
        mw_backlight_set_root(root);
    ops->get_brightness = mw_display_services_get_brightness;
    ops->set_brightness = mw_display_services_set_brightness;
    ops->als_enabled = mw_display_services_als_enabled;
    ops->als_set = als_set;
    ops->als_settable = als_settable;
    ops->corvex_app_present = mw_corvex_app_present;
    ops->edr_headroom = edr_headroom;
    ops->pq_mode_supported = pq_mode_supported;
    ops->night_shift_supported = night_shift_supported;
    ops->night_shift_strength_settable = night_shift_strength_settable;
    ops->true_tone_available = true_tone_available;
    ops->display_asleep = display_asleep;
    // 1 on, 0 off; both read as off where the system has neither.
    ops->night_shift_enabled = mw_night_shift_enabled;
    ops->true_tone_enabled = mw_true_tone_enabled;
    ops->night_shift_strength = night_shift_strength;
    ops->night_shift_set_enabled = mw_night_shift_set_enabled;
    ops->night_shift_set_strength = mw_night_shift_set_strength;
    ops->true_tone_set_enabled = mw_true_tone_set_enabled;
}
