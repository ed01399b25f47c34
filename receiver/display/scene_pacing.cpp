/*
 * Picks SDL vsync or the display link from the renderer's name first and the variable's text
 * second.
 */
#include "receiver/display/scene_pacing.h"

#include <cstring>

int mw_scene_pacing_vsync(const char *renderer_name, const char *vsync_value, int *refused) {
    if (refused) *refused = 0;
    const bool set = vsync_value && *vsync_value;
    const bool on = set && strcmp(vsync_value, "0") != 0;
    if (!renderer_name) return on ? 1 : 0;
    // Comparing six characters also catches longer names such as "opengles2".
    if (strncmp(renderer_name, "opengl", 6) == 0) {
        if (on && refused) *refused = 1;
        return 0;
    }
    if (!set) return strcmp(renderer_name, "metal") == 0 ? 1 : 0;
    return on ? 1 : 0;
}
