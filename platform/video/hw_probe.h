// Whether HEVC decodes in hardware here: VAAPI only counts when a device opens and a small
// embedded key frame decodes through it. Probed once.
#pragma once

// 1 or 0.
int mw_video_hevc_hardware(void);
// Test hook: 0 or 1 forces the answer, -1 goes back to the probe.
void mw_video_force_hevc_hardware(int answer);
