// Diagnostic flags the intake reads per frame and the diagnostic switch reload sets: GPU
// staging (shared reads or a blit to private video memory) and sharp motion scaling. Until the
// reload has run, the intake's own configuration stands.
#pragma once

// 1 shared reads, 0 a blit to private video memory, -1 not chosen yet.
int mw_intake_gpu_staging(void);
void mw_intake_set_gpu_staging(int shared);
// The motion-scale switch, or `start` (the intake's configured value) before the first reload.
bool mw_intake_motion_scale(bool start);
void mw_intake_set_motion_scale(bool on);
