// The panel's backlight, from sysfs "class/backlight" under a root that tests move.
//
// The device is chosen by type: "firmware" first, then "platform", then "raw"; by name within
// a type. Reading gives brightness / max_brightness; setting goes straight to the file when
// it is writable, else through the login manager on our own session (platform/logind).
// Main thread.
#pragma once

// Root under which "class/backlight" is looked for; null puts "/sys" back. Under another root
// the system's login manager is never asked (it would act on the real /sys); an installed
// handle still is.
void mw_backlight_set_root(const char *root);

// Name of the chosen device into buf; 0, or -1 when there is none.
int mw_backlight_device(char *buf, int size);
// Level 0..1; -1 when there is no device, it cannot be read or its maximum is 0.
double mw_backlight_get(void);
// Sets the level (clamped to 0..1; not finite sets nothing and gives -1). 0 or -1.
int mw_backlight_set(double level);
