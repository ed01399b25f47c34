/*
 * A constant table whose functions ignore their arguments and give a fixed refusal, so a caller
 * can go through the table without testing each entry for null.
 */
#include "receiver/display/disp_scene_ops.h"

namespace {

void *no_renderer(void *, SDL_Renderer *) {
    return nullptr;
}
int no_premultiplied(void *, void *) {
    return 0;
}
void no_detail(void *, void *, int) {}
void no_destroy(void *, void *) {}
// -1 says nothing was drawn; 0 would read as a wait of no milliseconds.
int no_draw(void *, mw_disp *, int, int, int) {
    return -1;
}
void no_reset(void *, mw_disp *) {}
int no_kind(void *, mw_disp *) {
    return MW_SCENE_NONE;
}
int no_flag(void *, mw_disp *) {
    return 0;
}
void no_shield(void *, mw_disp *, int) {}
void no_install(void *) {}

// Filled by position, so the order must follow the struct. The three no_flag entries are
// cursor_hidden, way_in_step and way_in_borderless.
const mw_disp_scene_ops kNone = {no_renderer, no_premultiplied, no_detail, no_destroy, no_draw,
                                 no_reset,    no_kind,          no_flag,   no_flag,    no_flag,
                                 no_shield,   no_install,       nullptr};

} // namespace

const mw_disp_scene_ops *mw_disp_scene_ops_none(void) {
    return &kNone;
}
