// The ready window's answer to a changed line: the previous card kept as the outgoing copy,
// the animation's start, and the ripple strip around the connection pill when the cable comes in.
#include "receiver/display/ready/card_crops.h"
#include "receiver/display/ready/ready_compose.h"
#include "receiver/display/ready/ready_record.h"

#include "receiver/base/time_stamp.h"

#include <string.h>

void mw_ready_structure_key(mw_ready_window *rw, int kind, const mw_ready_texts *t, char *out,
                            size_t size) {
    (void)kind;
    mw_ready_structure_key_of(t, rw->layout.width, rw->layout.height, out, size);
}

int mw_ready_keep_outgoing(mw_ready_window *rw, mw_disp *d, int kind, const mw_ready_texts *t) {
    mw_ready_stop_answer(rw, d);
    const mw_scene_state &s = rw->scene;
    if (!d->scene_renderer || !rw->deps.renderer || kind != MW_SCENE_WINDOW ||
        s.kind != MW_SCENE_WINDOW || s.sheet.on || !rw->snapshot[1][0] ||
        rw->layout.crop_count[1] < 1)
        return 0;
    char key[MW_READY_SNAPSHOT_SIZE];
    mw_ready_structure_key(rw, kind, t, key, sizeof key);
    if (strcmp(key, rw->structure) != 0) return 0;
    mw_ready_card_to_outgoing(rw->deps.renderer, d->scene_renderer, &rw->layout);
    return 1;
}

void mw_ready_answer(mw_ready_window *rw, mw_disp *d, int kind, const mw_ready_texts *t,
                     double now) {
    (void)kind;
    const char *reason = nullptr;
    mw_answer a =
        mw_ready_answer_begin(rw->deps.renderer, d->scene_renderer, t->cable, rw->cable_at_draw,
                              &rw->card.pill, &rw->layout, now, &reason);
    rw->scene.answer = a;
    mw_ready_force_redraw(rw, d);
    mw_ready_log(rw, "[disp] %s the %s answers: %s\n", mw_main_time_stamp(), "ready window",
                 reason);
}
