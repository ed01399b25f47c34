// The ready window: the card shown between sessions in the picture window, and the draw pass
// the core runs once a main-loop pass while no picture is shown. It keeps the standby scene's
// state and layout, composes the card's texts, draws the card into crops when its key changes,
// keeps the window as tall as its card, answers a changed line with a short animation and paces
// drawing with an idle display link or SDL vsync. Main thread, except the link's callback.
#pragma once

#include "receiver/display/disp_scene_ops.h"
#include "receiver/display/ready/ready_ops.h"
#include "receiver/display/ready/ready_texts.h"
#include "receiver/display/standby_model.h"

struct mw_ready_window;

// Input of a pass: mode 0 the ready window, 1 a session without a picture yet, 2 the panel
// blanked by the core.
struct mw_ready_pass {
    int mode;
    int cable;
    int reconnecting;
};

mw_ready_window *mw_ready_window_create(const mw_ready_deps *deps);
// Stops the link and releases what the window made; the display's textures go with the
// scene renderer.
void mw_ready_window_destroy(mw_ready_window *rw);

// The picture window's scene table with the ready window's members (draw pass, idle reset,
// scene kind, idle cursor, install button, the scene renderer from deps); the way in's step and
// the shield are passed on to `rest` with its own ctx (null, or a member left out: nothing). The
// table refers to rw, which must outlive it.
mw_disp_scene_ops mw_ready_scene_ops(mw_ready_window *rw, const mw_disp_scene_ops *rest);

// One draw pass; the milliseconds the core may wait.
int mw_disp_draw_standby(mw_ready_window *rw, mw_disp *d, const mw_ready_pass *in);
void mw_ready_reset_idle(mw_ready_window *rw, mw_disp *d);

void mw_ready_compose(mw_ready_window *rw, mw_disp *d, const mw_ready_pass *in,
                      mw_ready_texts *out);
// 1 when it resized the window this pass.
int mw_ready_fit_window(mw_ready_window *rw, mw_disp *d, int kind, const mw_ready_texts *t);
// 1 when the previous card stays as the outgoing copy (moved to idle screen 2).
int mw_ready_keep_outgoing(mw_ready_window *rw, mw_disp *d, int kind, const mw_ready_texts *t);
void mw_ready_answer(mw_ready_window *rw, mw_disp *d, int kind, const mw_ready_texts *t,
                     double now);
void mw_ready_structure_key(mw_ready_window *rw, int kind, const mw_ready_texts *t, char *out,
                            size_t size);
// "receiver.ui.title", else "Marlowave Display".
const char *mw_disp_title(void);
void mw_idle_link_run(mw_ready_window *rw, mw_disp *d, int on);
void mw_idle_vsync(mw_ready_window *rw, mw_disp *d, int on);
// The link's callback: stores its times and counts the tick (atomics only).
struct mw_display_link_time;
void mw_disp_idle_link_tick(mw_ready_window *rw, const mw_display_link_time *time);
// Whether the window sits centred on its display within one point.
int mw_disp_window_centred(mw_disp *d, int width, int height);

// What the draw pass keeps, for tests and the picture window.
const mw_scene_state *mw_ready_scene(const mw_ready_window *rw);
// The scene state the way writes its sheet into.
mw_scene_state *mw_ready_scene_state(mw_ready_window *rw);
const mw_scene_layout *mw_ready_layout(const mw_ready_window *rw);
int mw_ready_text_passes(const mw_ready_window *rw); // text passes run so far
int mw_ready_draws(const mw_ready_window *rw);       // draw lists presented so far
