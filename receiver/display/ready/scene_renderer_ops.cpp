/*
 * Adapts the standby scene renderer's functions to the ready window's renderer table: small
 * lambdas take the renderer as an untyped pointer, cast it back and forward the call, so a holder
 * of the table needs no renderer type.
 */
#include "receiver/display/ready/scene_renderer_ops.h"

#include "receiver/display/scene_pacing.h"
#include "receiver/display/standby_renderer.h"

namespace {

mw_scene_renderer *of(void *r) {
    return static_cast<mw_scene_renderer *>(r);
}

// Filled by position, so the entries must keep the order of the members in mw_ready_renderer_ops.
const mw_ready_renderer_ops kOps = {
    [](SDL_Renderer *renderer) -> void * { return mw_scene_renderer_create(renderer); },
    [](void *r) { return mw_scene_renderer_premultiplied(of(r)); },
    [](void *r, int lean) { mw_scene_renderer_set_detail(of(r), lean); },
    [](void *r) { mw_scene_renderer_destroy(of(r)); },
    [](void *r, int screen, int crop, const uint8_t *pixels, int w, int h, int row_bytes) {
        return mw_scene_upload_crop(of(r), screen, crop, pixels, w, h, row_bytes);
    },
    [](void *r, int screen) { mw_scene_release_screen(of(r), screen); },
    [](void *r, int from, int to) { mw_scene_move_screen(of(r), from, to); },
    [](void *r, const mw_scene_item *items, int count) { mw_scene_draw(of(r), items, count); },
    mw_scene_pacing_vsync,
};

} // namespace

const mw_ready_renderer_ops *mw_ready_scene_renderer_ops(void) {
    return &kOps;
}
