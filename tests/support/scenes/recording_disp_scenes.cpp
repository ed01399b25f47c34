/*
 * Builds a table of scene callbacks that stand in for real scenes. Each callback recovers the
 * recorder from the context pointer, then returns a preset answer from it or records the call
 * there. The recorder is not owned by the table and must outlive it.
 */
#include "tests/support/scenes/recording_disp_scenes.h"

namespace mwtest {

namespace {

RecordingDispScenes *self(void *ctx) {
    return static_cast<RecordingDispScenes *>(ctx);
}

// Only its address matters, as a non-null renderer handle; a null handle reports a failed
// creation.
int g_token;

} // namespace

mw_disp_scene_ops RecordingDispScenes::ops_for(RecordingDispScenes *s) {
    mw_disp_scene_ops o{};
    o.renderer_create = [](void *c, SDL_Renderer *) -> void * {
        return self(c)->make_renderer ? &g_token : nullptr;
    };
    o.renderer_premultiplied = [](void *c, void *) { return self(c)->premultiplied; };
    o.renderer_set_detail = [](void *c, void *, int full) { self(c)->detail_full = full; };
    o.renderer_destroy = [](void *c, void *) { ++self(c)->renderer_destroyed; };
    o.draw_standby = [](void *c, mw_disp *, int, int, int) {
        ++self(c)->draws;
        return self(c)->draw_result;
    };
    o.reset_idle = [](void *c, mw_disp *) { ++self(c)->resets; };
    o.scene_kind = [](void *c, mw_disp *) { return self(c)->kind; };
    o.cursor_hidden = [](void *c, mw_disp *) { return self(c)->cursor_hidden; };
    o.way_in_step = [](void *c, mw_disp *) { return self(c)->way_in_takes; };
    o.way_in_borderless = [](void *c, mw_disp *) { return self(c)->borderless; };
    // Keeps both the latest state and the sequence: raising then lowering leaves shield at 0 and
    // shield_calls at 1, 0.
    o.shield = [](void *c, mw_disp *, int up) {
        self(c)->shield = up;
        self(c)->shield_calls.push_back(up);
    };
    o.install_now = [](void *c) { ++self(c)->installs; };
    o.ctx = s;
    return o;
}

} // namespace mwtest
