/*
 * Joins the watch state machine in the input capture's post.watch to the rest of the receiver.
 * Setup fills a table of callbacks with the host as their context, and mw_watch_host_step then
 * drives the machine once per call. When watching begins, the present levels are gathered into a
 * saved record, and when it ends rec_leave puts them back. A copy is also handed to the window
 * operations as a hold, from which a restarted receiver can resume. The display's return waits for
 * a fresh picture, found either by the video decoder or by counting drawn frames.
 */
#include "receiver/program/watch_host.h"

#include "receiver/base/time_stamp.h"
#include "receiver/program/input_capture.h"
#include "receiver/program/light_settings.h"
#include "receiver/program/media_roads.h"
#include "receiver/program/watch_guard.h"
#include "receiver/session/receiver.h"
#include "receiver/session/watch_msg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Only the exact text "1" turns it on. The variable is read at each call, not stored.
bool watch_mode() {
    const char *w = getenv("MW_WATCH_ON_IMAC");
    return w && strcmp(w, "1") == 0;
}

mw_watch_host *host(void *ud) {
    return static_cast<mw_watch_host *>(ud);
}
// Can be null when the receiver has no input capture, so callers test the result before using it.
mw_input_capture *capture(void *ud) {
    return host(ud)->r->input_capture;
}

// A sender set in the host takes the place of the normal one; guard_held and guard_set choose in
// the same way.
int send(void *ud, const uint8_t msg[16]) {
    mw_watch_host *h = host(ud);
    return h->send ? h->send(h->send_ctx, msg) : mw_watch_send(h->r, msg);
}
bool input_allowed(void *ud) {
    return capture(ud) && mw_input_may_post(capture(ud));
}
bool guard_held(void *ud) {
    mw_watch_host *h = host(ud);
    return h->guard_held ? h->guard_held() : mw_watch_host_guard_held();
}
int guard_set(void *ud, bool on) {
    mw_watch_host *h = host(ud);
    int rc = h->guard_set ? h->guard_set(on) : mw_watch_host_guard_set(on);
    // Only a negative result is marked as failed. A 1, written but still awaiting the echo, prints
    // "held" just as 0 does.
    fprintf(stderr, "[watch] %s nap guard %s%s\n", mw_main_time_stamp(), on ? "held" : "released",
            rc < 0 ? " (failed)" : "");
    return rc;
}
bool prepare(void *ud, uint64_t token, uint32_t service) {
    mw_watch_host *h = host(ud);
    // Without a launcher the request is refused each time, but the line about it is logged once
    // per host.
    if (h->launcher_arm) return h->launcher_arm(h->launcher_ctx, token, service);
    if (!h->no_launcher_logged)
        fprintf(stderr, "[watch] %s no launcher on this machine: the Mac's request is refused\n",
                mw_main_time_stamp());
    h->no_launcher_logged = true;
    return false;
}
void begin(void *ud) {
    mw_watch_host *h = host(ud);
    fprintf(stderr, "[watch] %s opening Safari on the iMac\n", mw_main_time_stamp());
    if (h->launcher_open) h->launcher_open(h->launcher_ctx);
}
void dismiss(void *ud) {
    mw_watch_host *h = host(ud);
    if (h->launcher_cancel) h->launcher_cancel(h->launcher_ctx);
}
void local_begin(void *ud) {
    mw_receiver *r = host(ud)->r;
    // Goes first, because the hold below is made from the saved levels that it puts into the
    // record.
    mw_watch_host_begin(r);
    mw_input_capture *c = r->input_capture;
    if (!c) return;
    mw_watch_local_requests hold = mw_watch_hold_from_saved(&c->watch.record.saved);
    MW_OPV(r->ops.windows, watch_local_hold_set, true, &hold);
}
void local_end(void *ud) {
    mw_receiver *r = host(ud)->r;
    mw_watch_host_end(r);
    // Cleared after the record is finished: mw_watch_host_setup asks for this hold to decide
    // whether watching resumes, so it stays until the levels have been handled.
    MW_OPV(r->ops.windows, watch_local_hold_set, false, nullptr);
}
void mac_gone(void *ud) {
    mw_aside_hold_switch(&host(ud)->r->aside);
    fprintf(stderr, "[watch] %s the Mac went while watching: the iMac keeps playing\n",
            mw_main_time_stamp());
}
void return_clear(void *ud) {
    mw_watch_host *h = host(ud);
    h->return_armed = false;
    h->awaited = 0;
    // The media side is told to stop waiting only if this host had asked it to wait.
    if (h->video_return) mw_media_video_await_clear(h->r);
    h->video_return = false;
}
// Notes which count is awaited and how many frames were drawn so far, then picks the way to
// recognise the fresh picture. A count of 0 never takes the video way.
void return_begin(void *ud, uint64_t count) {
    mw_watch_host *h = host(ud);
    h->awaited = count;
    h->frames_at_return = h->r->frames_drawn;
    // Video only: the fresh picture is the first one decoded after this point that carries
    // the count as its identity (tiles keep counting drawn frames).
    h->video_return = count != 0 && !h->r->tile_session_started && mw_media_video_can_await(h->r);
    if (h->video_return) mw_media_video_await(h->r, count);
}
void video_fresh_picture(void *ud, uint64_t count) {
    mw_watch_host *h = host(ud);
    // Cleared before the picture is reported, so a return_clear that follows does not cancel a
    // wait that is already done.
    h->video_return = false;
    mw_media_video_await_done(h->r);
    mw_watch_fresh_picture(h->r, count);
}
// On the video way the frame counter stays disarmed and the media side calls back on the first
// matching picture. Otherwise the counter is armed, and mw_watch_host_step reports the first frame
// past the noted number: with 500 noted, the first step that sees 501 or more. A count other than
// the awaited one arms nothing.
void return_on_shown(void *ud, uint64_t count) {
    mw_watch_host *h = host(ud);
    if (h->video_return) {
        h->return_armed = false;
        if (h->awaited == count) mw_media_video_on_first(h->r, count, video_fresh_picture, h);
        return;
    }
    h->return_armed = h->awaited == count;
}
void lease_release(void *ud) {
    if (capture(ud)) mw_input_end_watch_lease(&capture(ud)->post);
}
void lease_set(void *ud, int64_t session, uint32_t value, uint64_t token) {
    if (!capture(ud)) return;
    mw_watch_lease l{static_cast<uint64_t>(session), value, token, true};
    mw_input_set_watch_lease(&capture(ud)->post, &l);
}
void mode_set(void *ud, const char *mode) {
    mw_input_set_control_mode(host(ud)->r, mode);
}
const char *mode_get(void *ud) {
    return host(ud)->r->control_mode;
}

// The watch record's steps.
void rec_prepare(void *ctx) {
    mw_receiver *r = static_cast<mw_receiver *>(ctx);
    MW_OPV(r->ops.media, audio_close_idle, r);
}
// The iMac's own sound level while it plays by itself (no saved device settings exist here).
void rec_keep_levels(void *ctx, const mw_watch_saved *saved) {
    mw_receiver *r = static_cast<mw_receiver *>(ctx);
    // A negative level means unknown, and the sound is then left as it is.
    if (saved->own_volume >= 0) MW_OPV(r->ops.media, audio_set_volume, saved->own_volume);
}
void rec_night_shift(void *ctx) {
    mw_night_shift_give_back(static_cast<mw_receiver *>(ctx));
}
void rec_enter(void *ctx) {
    mw_receiver *r = static_cast<mw_receiver *>(ctx);
    mw_aside_hold(&r->aside, mw_receiver_now_ms(r));
    MW_OPV(r->ops.display, set_ready_window, r->display, true);
    MW_OPV(r->ops.display, watch_mode, r->display, true);
}
// Undoes rec_enter and puts the saved levels back. Numbers below zero mean unknown, and those
// settings are not touched.
void rec_leave(void *ctx, const mw_watch_saved *saved) {
    mw_receiver *r = static_cast<mw_receiver *>(ctx);
    const mw_display_ops *d = r->ops.display;
    // Null without a presenter, so the warmth and full-screen requests below are left out.
    const mw_presenter_ops *pres = r->presenter ? r->ops.presenter : nullptr;
    bool live = mw_session_live(r->sock >= 0, r->session_live);
    MW_OPV(d, watch_mode, r->display, false);
    mw_aside_release(&r->aside, mw_receiver_now_ms(r), live);
    MW_OPV(d, set_ready_window, r->display, false);
    if (saved->brightness >= 0) {
        // The ramp starts from where the panel is now, so the level glides back.
        if (d && d->ramp_set)
            d->ramp_set(r->display, saved->brightness, mw_receiver_now_ms(r));
        else
            MW_OPV(d, set_brightness, saved->brightness);
    }
    if (saved->volume >= 0) MW_OPV(r->ops.media, audio_set_volume, saved->volume);
    if (saved->auto_brightness >= 0) MW_OPV(d, als_set, saved->auto_brightness != 0);
    // Warmth is asked for again only if it had been taken over when watching began and its
    // strength is known.
    if (saved->holds_warmth && saved->night_strength >= 0)
        MW_OPV(pres, warmth_request, r->presenter, saved->night_strength);
    if (saved->full_screen) MW_OPV(pres, window_left_full_screen, r->presenter);
}
// Filled by position, so the order here must match the members of mw_watch_ops.
const mw_watch_ops kRecordOps = {rec_prepare, rec_keep_levels, rec_night_shift, rec_enter,
                                 rec_leave};

} // namespace

// Brings saved levels into the ranges of the hold. Unknown brightness, -1, becomes 0, while
// unknown volume stays -1; a volume of 1.3 becomes 1. Unknown automatic brightness, -1, becomes 0,
// and full_screen is turned round into windowed.
mw_watch_local_requests mw_watch_hold_from_saved(const mw_watch_saved *s) {
    auto unit = [](double v) { return v >= 0 && v <= 1 ? v : 0.0; };
    mw_watch_local_requests q{};
    q.brightness = unit(s->brightness); // watching leaves it alone: a restart reads it again
    q.volume = s->volume < 0 ? -1.0 : s->volume > 1 ? 1.0 : s->volume;
    q.warmth = unit(s->night_strength);
    q.auto_bright = s->auto_brightness == 1 ? 1 : 0;
    q.warmth_on = s->holds_warmth ? 1 : 0;
    q.windowed = s->full_screen ? 0 : 1;
    return q;
}

void mw_watch_saved_from_hold(mw_watch_saved *s, const mw_watch_local_requests *q) {
    // Brightness and automatic brightness are not changed by watching: the fresh reads stand
    // (the hold's are only placeholders when they were unknown).
    s->volume = q->volume;
    s->holds_warmth = q->warmth_on != 0;
    // With warmth off the strength becomes -1, unknown, whatever number the hold carries.
    s->night_strength = q->warmth_on ? q->warmth : -1;
    s->full_screen = q->windowed == 0;
}

// r->input_capture has to be set before this call. Without it the callbacks and the record are
// prepared, but the state machine is not started and no hold is looked up.
void mw_watch_host_setup(mw_watch_host *h, mw_receiver *r) {
    h->r = r;
    mw_watch_state_ops &o = h->ops;
    o = mw_watch_state_ops{};
    o.ud = h;
    o.send = send;
    o.input_allowed = input_allowed;
    o.guard_held = guard_held;
    o.guard_set = guard_set;
    o.prepare = prepare;
    o.begin = begin;
    o.dismiss = dismiss;
    o.local_begin = local_begin;
    o.local_end = local_end;
    o.mac_gone = mac_gone;
    o.return_clear = return_clear;
    o.return_begin = return_begin;
    o.return_on_shown = return_on_shown;
    o.lease_release = lease_release;
    o.lease_set = lease_set;
    o.mode_set = mode_set;
    o.mode_get = mode_get;
    bool on = watch_mode();
    mw_watch_record_init(&h->record, on, r);
    mw_input_capture *c = r->input_capture;
    if (!c) return;
    mw_watch_init(&c->post.watch, on, &h->ops);
    mw_watch_local_requests held{};
    bool hold = MW_OP(r->ops.windows, watch_local_hold, false, &held);
    // The hold is stored before watching is restored, because mw_watch_host_begin below takes the
    // earlier levels from it.
    h->held = held;
    h->held_valid = hold;
    mw_watch_restore_watching(&c->post.watch, hold);
    if (c->post.watch.watching) mw_watch_host_begin(r);
}

void mw_watch_host_step(mw_watch_host *h, uint64_t now_ms) {
    if (void (*work)(void *) = h->launcher_work) {
        // Taken out before it runs, so each piece of work runs once and may itself leave another
        // for the next step. This happens even when watching is not enabled.
        h->launcher_work = nullptr;
        work(h->launcher_work_arg);
    }
    mw_input_capture *c = h->r ? h->r->input_capture : nullptr;
    if (!c || !c->post.watch.enabled) return;
    mw_watch_tick(&c->post.watch, now_ms);
    // The first picture drawn after the hand-back is the fresh one.
    if (h->return_armed && h->r->frames_drawn > h->frames_at_return) {
        // Disarmed before reporting, so further frames do not report the same return again.
        h->return_armed = false;
        mw_watch_fresh_picture(h->r, h->awaited);
    }
}

void mw_watch_host_begin(mw_receiver *r) {
    mw_input_capture *c = r->input_capture;
    // While a record is active a second begin does nothing. Reading the levels again would replace
    // the saved ones with those that watching itself has set.
    if (!c || !watch_mode() || c->watch.record.active) return;
    r->unblank_deadline = 0;
    mw_watch_saved saved{};
    saved.brightness = MW_OP(r->ops.display, get_brightness, -1.0);
    saved.own_volume = MW_OP(r->ops.media, audio_get_volume, -1.0);
    // Two volumes are kept: with the Mac's at 0.3 and this machine's own at 0.6, rec_keep_levels
    // sets 0.6 while watching and rec_leave goes back to 0.3.
    saved.volume = r->mac_volume_valid ? r->mac_volume : saved.own_volume;
    saved.holds_warmth = r->warmth_taken;
    saved.night_shift = -1;
    saved.night_strength = r->night_strength;
    int supported = 0;
    int als = MW_OP(r->ops.display, als_enabled, -1, &supported);
    // Unknown, -1, unless the sensor is supported and its state could be read; rec_leave then
    // leaves the setting alone.
    saved.auto_brightness = supported && als >= 0 ? als : -1;
    const mw_presenter_ops *pres = r->presenter ? r->ops.presenter : nullptr;
    saved.full_screen = MW_OP(pres, window_counts_as_full_screen, false, r->presenter);
    // Watching resumed after a restart: what this machine had before it began is the hold's,
    // not the levels watching left behind (the Mac's volume, its warmth, the window's state).
    if (c->watch.held_valid) {
        mw_watch_saved_from_hold(&saved, &c->watch.held);
        // Used once: a later begin in the same run relies on the levels just read.
        c->watch.held_valid = false;
    }
    mw_watch_begin(&c->watch.record, true, &kRecordOps, r, &saved);
}

void mw_watch_host_end(mw_receiver *r) {
    mw_input_capture *c = r->input_capture;
    if (c) mw_watch_finish(&c->watch.record, watch_mode(), &kRecordOps, r);
}

void mw_watch_local_answer(mw_receiver *r, bool yes) {
    mw_input_capture *c = r->input_capture;
    if (c) mw_watch_on_local_answer(&c->post.watch, yes, mw_receiver_now_ms(r));
}

void mw_watch_fresh_picture(mw_receiver *r, uint64_t count) {
    mw_input_capture *c = r->input_capture;
    if (!c) return;
    fprintf(stderr, "[watch] %s a fresh picture is on the screen: the display returns\n",
            mw_main_time_stamp());
    mw_watch_on_fresh_picture(&c->post.watch, count, mw_receiver_now_ms(r));
}

void mw_input_set_control_mode(mw_receiver *r, const char *mode) {
    // An unchanged mode ends here, so the input capture is not applied again for nothing.
    if (!mode || strcmp(r->control_mode, mode) == 0) return;
    snprintf(r->control_mode, sizeof r->control_mode, "%s", mode);
    // The posting has its own copy of the mode, and both copies are written before the capture is
    // applied.
    if (mw_input_capture *c = r->input_capture)
        snprintf(c->post.control_mode, sizeof c->post.control_mode, "%s", mode);
    mw_main_apply_input_capture(r);
}
