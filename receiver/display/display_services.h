// Display services: the panel's brightness (with a smooth ramp), ambient-light compensation
// and auto-brightness, Night Shift and True Tone, Reduce Motion, the EDR headroom and PQ
// support, the video-memory check, and a few small shared helpers. Main thread.
#pragma once

// The system's Reduce Motion, 1 or 0 (nothing on this system asks for less motion: 0).
int mw_reduce_motion_system(void);
