// The display services (the panel's brightness, compensation, Night Shift, True Tone, the EDR
// headroom and PQ answer, display sleep) as members of the core's display table.
#pragma once

struct mw_display_ops;

// Fills those members of ops; the others are left as they are. MW_RECEIVER_SYSFS_ROOT, when
// set, moves where the panel's backlight is looked for (tests point it at a folder of theirs).
void mw_light_services_fill(mw_display_ops *ops);
