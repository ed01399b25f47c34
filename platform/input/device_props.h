// Pointer-device settings on X: the trackpad's tapping and scroll direction set as the libinput
// driver's device properties, on every XInput 2 device that offers them.
#pragma once

#include <cstddef>

struct mw_trackpad_props {
    int tapping, tap_drag, tap_drag_lock; // on devices with "libinput Tapping Enabled"
    int natural_scroll; // on devices with "libinput Natural Scrolling Enabled"; -1 leaves it
};

// Sets them on `display` (null: $DISPLAY). The number of devices changed, -1 without a display
// or XInput 2.
int mw_input_trackpad_props_set(const char *display, const mw_trackpad_props *p);

// One 8-bit property of one XInput device on `display` (null: $DISPLAY): 1 set, 0 when the
// device lacks it, -1 when the server refused (no such device, a value the driver will not
// take) or without a display or XInput 2. A refusal never ends the process.
int mw_input_device_flag_set(const char *display, int device, const char *property, int value);
