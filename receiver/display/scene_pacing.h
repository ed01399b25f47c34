// How the ready window's idle screen is paced: SDL's vsync on the renderer, or the display
// link. Chosen from the renderer's name and MW_RECEIVER_SCENE_VSYNC.
#pragma once

// 1 for SDL vsync, 0 for the display link. renderer_name and vsync_value may be null (no
// renderer yet; variable unset). "opengl" never takes vsync: asking for it there sets
// *refused (may be null) so the caller can say so; otherwise an unset or empty variable means
// vsync only on "metal", and a set one means vsync unless it is exactly "0".
int mw_scene_pacing_vsync(const char *renderer_name, const char *vsync_value, int *refused);
