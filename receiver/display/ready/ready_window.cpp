/*
 * Runs the idle screen's draw pass and hands it to the display as a table of operations. A pass
 * settles the appearance and the scene's kind, checks that the window can be seen, brings the
 * layout to the drawable's size, redraws the card's crops if the state key changed, and ends in
 * pacing and drawing; its result is the wait in milliseconds. Scene, layout, keys and pacing live
 * in one record, so resets and failures empty the keys to make the next pass compose again.
 */
#include "receiver/display/ready/ready_window.h"

#include "platform/display/display.h"
#include "platform/power/console.h"
#include "receiver/base/lang.h"
#include "receiver/base/time_stamp.h"
#include "receiver/base/word_switch.h"
#include "receiver/display/disp_clock.h"
#include "receiver/display/display_services.h"
#include "receiver/display/picture_window.h"
#include "receiver/display/ready/card_crops.h"
#include "receiver/display/ready/mac_facts.h"
#include "receiver/display/ready/ready_compose.h"
#include "receiver/display/ready/ready_record.h"
#include "receiver/display/text_cut.h"

#include <SDL.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>

namespace {

constexpr int kScreenReady = MW_READY_SCREEN;

mw_ready_window *of(void *ctx) {
    return static_cast<mw_ready_window *>(ctx);
}

int local_hour() {
    time_t t = time(nullptr);
    struct tm tmv {};
    localtime_r(&t, &tmv);
    return tmv.tm_hour;
}

// The appearance and where it came from: 1 the variable, 2 the file, 0 the system.
int read_appearance(int *source) {
    static const char *const kWords[] = {"light", "dark"};
    int i = mw_word_switch_read("MW_RECEIVER_APPEARANCE", "appearance", kWords, 2, source, nullptr);
    // The word's index is the answer: 0 for light, 1 for dark. A negative index means that neither
    // variable nor file decided, and the system is asked.
    if (i >= 0) return i;
    *source = 0;
    return mw_disp_read_appearance();
}

int read_reduce_motion(int *source) {
    static const char *const kWords[] = {"0", "1"};
    int i = mw_word_switch_read("MW_RECEIVER_REDUCE_MOTION", "reduce-motion", kWords, 2, source,
                                nullptr);
    // Here too the index is the value, so the word "1" turns Reduce Motion on even when the system
    // has it off.
    if (i >= 0) return i;
    *source = 0;
    return mw_reduce_motion_system() ? 1 : 0;
}

// Reads the settings at most every 2 seconds, or at once while the appearance is unknown
// (negative). The unsigned subtraction stays right when the tick counter wraps.
void reread_settings(mw_ready_window *rw, mw_disp *d, uint32_t ticks) {
    if (rw->appearance_known && d->dark >= 0 && ticks - rw->appearance_ticks < 2000) return;
    rw->appearance_known = 1;
    rw->appearance_ticks = ticks;
    int source = 0;
    int dark = read_appearance(&source);
    if (dark != d->dark) {
        static const char *const kSources[] = {"system setting", "MW_RECEIVER_APPEARANCE",
                                               "appearance file"};
        mw_ready_log(rw, "[disp] appearance: %s (%s)\n", dark ? "dark" : "light",
                     kSources[std::clamp(source, 0, 2)]);
        d->dark = dark;
        // A new Reduce Motion value below needs no forced redraw of its own; the scene takes it up
        // through its calm flag in the same pass.
        mw_ready_force_redraw(rw, d);
    }
    int rm = read_reduce_motion(&source);
    if (rm != d->reduce_motion) {
        static const char *const kSources[] = {"system setting", "MW_RECEIVER_REDUCE_MOTION",
                                               "reduce-motion file"};
        mw_ready_log(rw, "[disp] Reduce Motion: %s (%s)\n", rm ? "on" : "off",
                     kSources[std::clamp(source, 0, 2)]);
        d->reduce_motion = rm;
    }
}

// The order must match the numbers returned by invisible_reason, which index this table for the
// log.
const char *const kHiddenReasons[] = {"hidden or minimised", "display asleep", "on another Space",
                                      "covered by other windows", "screen locked"};

// -1 visible, else the index of the reason it is not.
int invisible_reason(mw_ready_window *rw, mw_disp *d) {
    Uint32 flags = SDL_GetWindowFlags(d->window);
    if (flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) return 0;
    const mw_ready_deps &p = rw->deps;
    if (p.display_asleep && p.display_asleep(p.monitor_ctx)) return 1;
    int on_space =
        p.on_active_space ? p.on_active_space(p.monitor_ctx, d) : mw_disp_on_active_space(d);
    if (!on_space) return 2;
    if (p.occluded && p.occluded(p.monitor_ctx, d)) return 3;
    // The callback, when given, has the last word; the console is asked only without one.
    int locked = p.screen_locked ? p.screen_locked(p.monitor_ctx) : mw_console_locked() ? 1 : 0;
    if (locked) return 4;
    return -1;
}

// 1 visible. Looks again at most every 500 ms; a change is logged once.
int check_visible(mw_ready_window *rw, mw_disp *d, uint32_t ticks) {
    uint32_t last = d->idle.visibility_ticks;
    // A stored 0 means never checked, so the low bit is set on storing and masked off here. A
    // check at tick 1000 is stored as 1001; without the mask, a second call at tick 1000 would
    // compute 1000 - 1001, wrap to a huge age and look again.
    if (last && ticks - (last & ~1u) < 500) return d->idle.visible;
    d->idle.visibility_ticks = ticks | 1u;
    int reason = invisible_reason(rw, d);
    int visible = reason < 0 ? 1 : 0;
    if (visible != d->idle.visible) {
        if (visible)
            mw_ready_log(rw, "[disp] %s idle screen visible: drawing again\n",
                         mw_main_time_stamp());
        else
            mw_ready_log(rw, "[disp] %s idle screen not visible (%s): drawing nothing\n",
                         mw_main_time_stamp(), kHiddenReasons[reason]);
        d->idle.visible = visible;
        mw_ready_force_redraw(rw, d);
    }
    return visible;
}

// Publishes the install button's rectangle in the display record together with the layout size it
// was measured in, so that it can be related to other coordinates. Fractions are cut off.
void fill_layout_from_card(mw_ready_window *rw, mw_disp *d) {
    mw_ready_card_to_layout(&rw->card, &rw->layout);
    const mw_card_geometry &g = rw->card;
    d->idle.install_x = int(g.install.x);
    d->idle.install_y = int(g.install.y);
    d->idle.install_w = int(g.install.w);
    d->idle.install_h = int(g.install.h);
    d->idle.layout_width = rw->layout.width;
    d->idle.layout_height = rw->layout.height;
}

// 1 when the window was resized (the pass ends there).
int text_pass(mw_ready_window *rw, mw_disp *d, const mw_ready_pass *in, double now) {
    ++rw->text_passes;
    mw_ready_texts t;
    mw_ready_compose(rw, d, in, &t);
    d->idle.install_shown = t.install_label[0] ? 1 : 0;
    int kind = rw->scene.kind;
    // Fitting comes before drawing: after a resize the drawable has another size, and crops made
    // now would be thrown away.
    if (mw_ready_fit_window(rw, d, kind, &t)) return 1;
    if (kind != MW_SCENE_WINDOW) return 0;

    char snap[MW_READY_SNAPSHOT_SIZE];
    mw_ready_snapshot(&t, rw->layout.width, rw->layout.height, snap, sizeof snap);
    // The state key can change without changing what the card shows, for instance when a
    // generation rises but the composed texts come out the same. The crops then stay.
    if (strcmp(snap, rw->snapshot[kScreenReady]) == 0) return 0;
    // Must come before the release on the next line, while the old card's crops are still there to
    // become the outgoing copy.
    int keep = mw_ready_keep_outgoing(rw, d, kind, &t);
    mw_ready_release_screen(rw, d, kScreenReady);
    auto t0 = std::chrono::steady_clock::now();
    int laid_out = 0;
    double mpx = 0;
    int uploaded =
        mw_ready_card_upload(rw->deps.renderer, d->scene_renderer, kScreenReady, rw->layout.width,
                             rw->layout.height, &t, &rw->card, &laid_out, &mpx);
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    mw_ready_log(rw, "[disp] idle screen %d: %d of %d crops, %.1f Mpx, drawn in %.1f ms\n",
                 kScreenReady, uploaded, laid_out, mpx, ms);
    // The card counts only if it has crops and every one was uploaded; a partial upload takes the
    // failure branch.
    if (laid_out > 0 && uploaded == laid_out) {
        memcpy(rw->snapshot[kScreenReady], snap, sizeof snap);
        fill_layout_from_card(rw, d);
        // The answer compares the new cable flag with cable_at_draw, so it has to start before
        // that field is overwritten below.
        if (keep) mw_ready_answer(rw, d, kind, &t, now);
        mw_ready_structure_key(rw, kind, &t, rw->structure, sizeof rw->structure);
        rw->cable_at_draw = t.cable;
        rw->text_failed = 0;
    } else {
        // Nothing half-made is kept; the pass runs again no sooner than a second later.
        mw_ready_stop_answer(rw, d);
        mw_ready_release_screen(rw, d, kScreenReady);
        rw->snapshot[kScreenReady][0] = '\0';
        // The caller has already stored the new key. Emptying it makes the retry see a difference;
        // otherwise the card would stay missing until some fact changed.
        rw->state_key[0] = '\0';
        rw->text_failed = 1;
        rw->text_failed_ticks = mw_disp_ticks(d);
    }
    mw_ready_force_redraw(rw, d);
    SDL_SetWindowTitle(d->window, mw_disp_title());
    return 0;
}

void build_state_key(mw_ready_window *rw, mw_disp *d, const mw_ready_pass *in, char *out,
                     size_t size) {
    uint32_t trackpad_gen = 0;
    if (rw->deps.input && rw->deps.input->trackpad_ready_line)
        rw->deps.input->trackpad_ready_line(&trackpad_gen);
    uint32_t mac_gen = 0;
    mw_ready_mac_status(nullptr, 0, &mac_gen);
    mw_update_line u{};
    MW_OPV(rw->deps.upkeep, updater_status_line, &u);
    snprintf(out, size, "%d|%d|%d|%d|%dx%d|%d|%s|%s|%s|%d|%d|%u|m%u|u%u",
             rw->scene.kind == MW_SCENE_WINDOW ? 1 : -1, -1, in->cable ? 1 : 0, 0, rw->layout.width,
             rw->layout.height, d->dark, mw_lang_current(), "", rw->computer_name, d->ready_note,
             in->reconnecting ? 1 : 0, trackpad_gen, mac_gen, u.serial);
}

// Steps 4 and 5 of the pass: the kind to ask for.
int choose_kind(mw_ready_window *rw, mw_disp *d, const mw_ready_pass *in, double now) {
    mw_scene_state &s = rw->scene;
    if (in->mode == 1) {
        int requested = MW_SCENE_WINDOW;
        // A full-screen window does not show the card: the window kind turns dark at once, and a
        // scene that is already dark is asked to stay so.
        if (mw_disp_window_in_fullscreen(d)) {
            if (s.kind == MW_SCENE_WINDOW) mw_scene_set_kind(&s, MW_SCENE_DARK, now, 0);
            if (s.kind == MW_SCENE_DARK) requested = MW_SCENE_DARK;
        }
        // True on the first pass in this mode only, since it sets connecting itself. It also notes
        // that a later ordinary pass has to make the way back.
        if (d->streaming || !d->connecting) {
            d->way_back_pending = 1;
            d->streaming = 0;
            d->connecting = 1;
            mw_disp_apply_mode(d);
        }
        if (s.kind == MW_SCENE_BLANK || s.kind == MW_SCENE_NONE)
            mw_scene_set_kind(&s, MW_SCENE_WINDOW, now, 0);
        if (rw->deps.way_in_from_standby) rw->deps.way_in_from_standby(rw->deps.way_ctx, d);
        return requested;
    }
    if (d->streaming || d->connecting) {
        // Taken before the mode is applied, so that a full-screen window stays full screen through
        // the dark; the draw pass clears it once the scene is no longer dark.
        d->stay_fullscreen = d->fullscreen;
        d->streaming = 0;
        d->connecting = 0;
        mw_disp_apply_mode(d);
    }
    // Runs once per return: the scene starts dark, and the request for the window kind below lets
    // the scene's own steps lead from there to the card. The flag is used up with it.
    if (d->way_back_pending) {
        d->way_back_pending = 0;
        mw_scene_set_kind(&s, MW_SCENE_DARK, now, d->way_back_flag);
        s.arrival_off = d->arrival ? 0 : 1;
        d->way_back_flag = 0;
    } else if (s.kind != MW_SCENE_DARK && s.kind != MW_SCENE_WINDOW) {
        mw_scene_set_kind(&s, MW_SCENE_WINDOW, now, 0);
    }
    return MW_SCENE_WINDOW;
}

// Frees idle screen 2 as soon as no answer needs it: crops left without a running answer go at
// once, and a running answer stops when the scene leaves the window kind, a sheet opens or its
// animation is done.
void answer_housekeeping(mw_ready_window *rw, mw_disp *d, double now) {
    mw_scene_state &s = rw->scene;
    if (!s.answer.on) {
        if (rw->layout.crop_count[2] > 0) mw_ready_release_screen(rw, d, 2);
        return;
    }
    if (s.kind != MW_SCENE_WINDOW || s.sheet.on ||
        mw_answer_at(s.answer.ripple, s.calm, now - s.answer.start, s.answer.delay).done)
        mw_ready_stop_answer(rw, d);
}

// The fill alone, when the idle screen comes back after a picture.
void first_fill(mw_ready_window *rw, mw_disp *d, double now) {
    // Presents only the background so that the last picture does not stay up while the text pass
    // draws the crops. The list is not remembered, so the full one is still presented afterwards.
    mw_scene_item items[MW_SCENE_LIST_CAPACITY]{};
    int n = mw_scene_build(&rw->scene, &rw->layout, items, MW_SCENE_LIST_CAPACITY, now);
    if (n > 0 && items[0].id == 0 && rw->deps.renderer && rw->deps.renderer->draw) {
        rw->deps.renderer->draw(d->scene_renderer, items, 1);
        mw_disp_present_drawn(d);
    }
}

// Scene table adapters.
void *op_renderer_create(void *ctx, SDL_Renderer *r) {
    const mw_ready_renderer_ops *ops = of(ctx)->deps.renderer;
    return ops && ops->create ? ops->create(r) : nullptr;
}
int op_premultiplied(void *ctx, void *r) {
    const mw_ready_renderer_ops *ops = of(ctx)->deps.renderer;
    return ops && ops->premultiplied ? ops->premultiplied(r) : 0;
}
void op_set_detail(void *ctx, void *r, int full) {
    const mw_ready_renderer_ops *ops = of(ctx)->deps.renderer;
    // The table passes "full" while the renderer takes "lean", so the value is turned round: full
    // 1 becomes lean 0.
    if (ops && ops->set_detail) ops->set_detail(r, full ? 0 : 1);
}
void op_renderer_destroy(void *ctx, void *r) {
    const mw_ready_renderer_ops *ops = of(ctx)->deps.renderer;
    if (ops && ops->destroy) ops->destroy(r);
}
int op_draw(void *ctx, mw_disp *d, int mode, int cable, int reconnecting) {
    mw_ready_pass in{mode, cable, reconnecting};
    return mw_disp_draw_standby(of(ctx), d, &in);
}
void op_reset(void *ctx, mw_disp *d) {
    mw_ready_reset_idle(of(ctx), d);
}
int op_kind(void *ctx, mw_disp *) {
    return of(ctx)->scene.kind;
}
int op_cursor_hidden(void *ctx, mw_disp *) {
    return of(ctx)->cursor_hidden;
}
void op_install(void *ctx) {
    MW_OPV(of(ctx)->deps.upkeep, updater_install_now);
}
// The rest of the table: a member left out does nothing and answers 0.
int op_way_in_step(void *ctx, mw_disp *d) {
    // These calls go to the other owner's members with that owner's ctx, not with the ready
    // window.
    const mw_disp_scene_ops &r = of(ctx)->rest;
    return r.way_in_step ? r.way_in_step(r.ctx, d) : 0;
}
int op_way_in_borderless(void *ctx, mw_disp *d) {
    const mw_disp_scene_ops &r = of(ctx)->rest;
    return r.way_in_borderless ? r.way_in_borderless(r.ctx, d) : 0;
}
void op_shield(void *ctx, mw_disp *d, int up) {
    const mw_disp_scene_ops &r = of(ctx)->rest;
    if (r.shield) r.shield(r.ctx, d, up);
}

} // namespace

int64_t mw_ready_clock_ns(const mw_ready_window *rw) {
    return mw_clock_now_ns(rw->deps.clock);
}

double mw_ready_scene_time(const mw_ready_window *rw, const mw_disp *d) {
    // Without a clock of its own the scene counts from the display's start, so it shares the
    // display's time base; otherwise it counts from the record's creation. The result is in
    // seconds: 2,500,000,000 ns is 2.5.
    if (!rw->deps.clock && d) return double(mw_clock_monotonic_ns() - d->scene_start_ns) * 1e-9;
    return double(mw_ready_clock_ns(rw) - rw->start_ns) * 1e-9;
}

void mw_ready_log(const mw_ready_window *rw, const char *fmt, ...) {
    // Longer lines are cut at 1023 bytes by vsnprintf.
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (rw && rw->deps.log)
        rw->deps.log(rw->deps.log_ctx, line);
    else
        fputs(line, stderr);
}

// Two marks work together: a count of -1 never equals a built list, and force_redraw also gets
// past the wait for the next link tick or software frame.
void mw_ready_force_redraw(mw_ready_window *rw, mw_disp *d) {
    rw->last_count = -1;
    if (d) d->idle.force_redraw = 1;
}

void mw_ready_release_screen(mw_ready_window *rw, mw_disp *d, int screen) {
    const mw_ready_renderer_ops *ops = rw->deps.renderer;
    if (d && d->scene_renderer && ops && ops->release_screen)
        ops->release_screen(d->scene_renderer, screen);
    // The count is cleared even without a renderer, so that the layout never refers to crops that
    // have been given up.
    rw->layout.crop_count[screen] = 0;
    if (screen == 2) rw->layout.ripple_frames = 0;
}

void mw_ready_stop_answer(mw_ready_window *rw, mw_disp *d) {
    rw->scene.answer = mw_answer{};
    mw_ready_release_screen(rw, d, 2);
}

mw_ready_window *mw_ready_window_create(const mw_ready_deps *deps) {
    std::unique_ptr<mw_ready_window> rw;
    try {
        // Value initialisation zeroes the plain fields as well. The pass relies on this: empty
        // keys and a 0 x 0 drawable make the first pass lay out and compose everything.
        rw = std::make_unique<mw_ready_window>();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    if (deps) rw->deps = *deps;
    // Needs the clock from deps, so it comes after the copy. The deps struct is copied, but what
    // its pointers lead to must outlive the record.
    rw->start_ns = mw_ready_clock_ns(rw.get());
    rw->last_count = -1;
    return rw.release();
}

void mw_ready_window_destroy(mw_ready_window *rw) {
    if (!rw) return;
    std::unique_ptr<mw_ready_window> owned(rw);
    // No display is passed, so this stops only the link; vsync can be given back only through a
    // reset or a pass that still has the display.
    mw_ready_stop_pacing(rw, nullptr);
    // The link goes before the panel it was made on, and the panel is destroyed only if it was
    // made here.
    if (rw->link) mw_display_link_destroy(rw->link);
    if (rw->own_panel && rw->panel) mw_display_destroy(rw->panel);
}

// The returned table carries rw as its ctx, so rw must live as long as the table is used. The
// other owner's table is copied; null leaves its members empty.
mw_disp_scene_ops mw_ready_scene_ops(mw_ready_window *rw, const mw_disp_scene_ops *rest) {
    rw->rest = rest ? *rest : mw_disp_scene_ops{};
    mw_disp_scene_ops ops{};
    ops.ctx = rw;
    ops.way_in_step = op_way_in_step;
    ops.way_in_borderless = op_way_in_borderless;
    ops.shield = op_shield;
    ops.renderer_create = op_renderer_create;
    ops.renderer_premultiplied = op_premultiplied;
    ops.renderer_set_detail = op_set_detail;
    ops.renderer_destroy = op_renderer_destroy;
    ops.draw_standby = op_draw;
    ops.reset_idle = op_reset;
    ops.scene_kind = op_kind;
    ops.cursor_hidden = op_cursor_hidden;
    ops.install_now = op_install;
    return ops;
}

const mw_scene_state *mw_ready_scene(const mw_ready_window *rw) {
    return rw ? &rw->scene : nullptr;
}
mw_scene_state *mw_ready_scene_state(mw_ready_window *rw) {
    return rw ? &rw->scene : nullptr;
}
const mw_scene_layout *mw_ready_layout(const mw_ready_window *rw) {
    return rw ? &rw->layout : nullptr;
}
int mw_ready_text_passes(const mw_ready_window *rw) {
    return rw ? rw->text_passes : 0;
}
int mw_ready_draws(const mw_ready_window *rw) {
    return rw ? rw->draws : 0;
}

const char *mw_disp_title(void) {
    const char *t = mw_lang_tr("receiver.ui.title");
    // A missing or empty translation, or one beginning with "[[", is replaced by the fixed title.
    return t && t[0] && strncmp(t, "[[", 2) != 0 ? t : "Marlowave Display";
}

// The facts point into the local buffers for the sender and the trackpad line, which is enough
// because the texts are copied out before this returns. The trackpad pointer stays null when there
// is no line.
void mw_ready_compose(mw_ready_window *rw, mw_disp *d, const mw_ready_pass *in,
                      mw_ready_texts *out) {
    mw_ready_facts f{};
    f.cable = in && in->cable;
    f.reconnecting = in && in->reconnecting;
    f.dark = rw->layout.dark;
    f.computer_name = rw->computer_name;
    f.language = mw_lang_current();
    char sender[MW_READY_NAME_SIZE];
    f.mac_state = mw_ready_mac_status(sender, sizeof sender, nullptr);
    f.sender_name = sender;
    MW_OPV(rw->deps.upkeep, updater_status_line, &f.update);
    char trackpad[MW_READY_LINE_SIZE] = "";
    if (rw->deps.input && rw->deps.input->trackpad_ready_line) {
        const char *line = rw->deps.input->trackpad_ready_line(nullptr);
        if (line) {
            mw_text_copy_cut(trackpad, sizeof trackpad, line, static_cast<size_t>(-1), 319);
            f.trackpad_line = trackpad;
        }
    }
    (void)d;
    mw_ready_compose_texts(&f, out);
}

// Drops the whole idle screen: crops, keys, answer and pacing. The emptied state key makes the
// next visible pass compose again although no fact has changed, and dropped makes that pass put up
// the fill first.
void mw_ready_reset_idle(mw_ready_window *rw, mw_disp *d) {
    if (!rw) return;
    mw_scene_set_kind(&rw->scene, MW_SCENE_NONE, mw_ready_scene_time(rw, d), 0);
    for (int s = 0; s < MW_SCENE_SCREENS; ++s) {
        mw_ready_release_screen(rw, d, s);
        rw->snapshot[s][0] = '\0';
    }
    rw->structure[0] = '\0';
    rw->state_key[0] = '\0';
    rw->scene.answer = mw_answer{};
    mw_scene_cursor_hide_reset(&rw->cursor_hidden);
    mw_ready_stop_pacing(rw, d);
    mw_ready_force_redraw(rw, d);
    rw->dropped = 1;
}

int mw_disp_draw_standby(mw_ready_window *rw, mw_disp *d, const mw_ready_pass *in) {
    if (!rw || !d || !d->window || !d->renderer || !in) return 1;
    double now = mw_ready_scene_time(rw, d);
    uint32_t ticks = mw_disp_ticks(d);
    mw_scene_state &s = rw->scene;

    // 1. The panel blanked: the core fills the window itself.
    if (in->mode == 2) {
        // Only the first blank pass changes the kind and stops the pacing; the following ones
        // return at once.
        if (s.kind == MW_SCENE_BLANK) return 10;
        mw_scene_set_kind(&s, MW_SCENE_BLANK, now, 0);
        mw_ready_stop_pacing(rw, d);
        mw_ready_force_redraw(rw, d);
        return 10;
    }
    // 2, 3. Appearance and Reduce Motion.
    reread_settings(rw, d, ticks);
    s.calm = mw_disp_reduce_motion(d);
    // 4, 5, 6. The kind asked for, and the scene's and the way's steps.
    int requested = choose_kind(rw, d, in, now);
    // Must follow choose_kind, which may already have switched the kind directly; the tick then
    // moves the scene towards the requested one.
    mw_scene_tick(&s, requested, now);
    if (rw->deps.way_tick) rw->deps.way_tick(rw->deps.way_ctx, d, now);
    // 7. The answer's leftovers.
    answer_housekeeping(rw, d, now);
    // 8. Full screen kept through the dark ends with it.
    if (d->stay_fullscreen && s.kind != MW_SCENE_DARK) {
        d->stay_fullscreen = 0;
        mw_disp_apply_mode(d);
    }
    if (s.kind == MW_SCENE_WINDOW && (!s.sheet.on || s.sheet.progress <= 0))
        mw_disp_window_appearance(d);
    // 9. The idle cursor.
    if (mw_scene_cursor_hide_update(&rw->cursor_hidden, s.kind, d->fullscreen,
                                    int64_t(ticks - d->idle.last_motion_ticks)))
        mw_disp_apply_mode(d);
    // 10. Nothing to draw with.
    if (!d->scene_renderer || !rw->deps.renderer) {
        mw_ready_stop_pacing(rw, d);
        return 100;
    }
    // 11. Visible at all?
    if (!check_visible(rw, d, ticks)) {
        mw_ready_stop_pacing(rw, d);
        return 100;
    }
    // 12. The drawable.
    int w = 0, h = 0;
    // During a failed query or an empty drawable nothing is touched, and the pass is tried again
    // after 50 ms.
    if (SDL_GetRendererOutputSize(d->renderer, &w, &h) != 0 || w <= 0 || h <= 0) return 50;
    if (w != rw->drawable_width || h != rw->drawable_height) {
        rw->drawable_width = w;
        rw->drawable_height = h;
        mw_scene_layout_reset(&rw->layout, w, h, rw->layout.dark);
        int ww = 0, wh = 0;
        SDL_GetWindowSize(d->window, &ww, &wh);
        // Drawable pixels per window unit: 800 pixels across a 400-wide window give 2. A window
        // width of 0 falls back to 1.
        rw->layout.pixel_ratio = ww > 0 ? float(w) / float(ww) : 1.0f;
        for (int i = 0; i < MW_SCENE_SCREENS; ++i) {
            rw->snapshot[i][0] = '\0';
            mw_ready_release_screen(rw, d, i);
        }
        rw->structure[0] = '\0';
        // The crops were made for the old size, so all keys are emptied along with them and the
        // text pass below draws the card anew.
        rw->state_key[0] = '\0';
        mw_ready_force_redraw(rw, d);
    }
    // 13. Dark: the night in the dark kind, else the appearance.
    int dark = s.kind == MW_SCENE_DARK ? mw_disp_night_now(d, local_hour()) : (d->dark > 0 ? 1 : 0);
    if (dark != rw->layout.dark) {
        rw->layout.dark = dark;
        mw_ready_force_redraw(rw, d);
    }
    // 14. Back after the picture: the fill at once.
    if (rw->dropped) {
        rw->dropped = 0;
        first_fill(rw, d, now);
    }
    // 15. The computer's name, every 10 s.
    if (!rw->name_known || ticks - rw->name_ticks >= 10000) {
        rw->name_known = 1;
        rw->name_ticks = ticks;
        char name[MW_READY_NAME_SIZE] = "";
        mw_local_computer_name(name, sizeof name);
        // Read before the state key is built, because the name is part of it: a renamed computer
        // starts a text pass in this same pass.
        mw_text_copy_cut(rw->computer_name, sizeof rw->computer_name, name, static_cast<size_t>(-1),
                         MW_READY_NAME_SIZE - 1);
    }
    // 16. The text pass, when the state changed.
    char key[MW_READY_STATE_KEY_SIZE];
    build_state_key(rw, d, in, key, sizeof key);
    if (strcmp(key, rw->state_key) != 0 &&
        !(rw->text_failed && ticks - rw->text_failed_ticks < 1000)) {
        // Stored before the text pass, since a failed pass empties it again to ask for a retry;
        // storing it afterwards would undo that.
        memcpy(rw->state_key, key, sizeof key);
        if (text_pass(rw, d, in, now)) {
            // The window was resized and nothing was drawn. With the key emptied, the pass that
            // follows 1 ms later composes the card for the new size.
            rw->state_key[0] = '\0';
            mw_ready_force_redraw(rw, d);
            return 1;
        }
    }
    // 17.
    return mw_ready_pace_and_draw(rw, d, now);
}
