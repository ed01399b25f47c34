/*
 * Lets the receiver core drive the tile presenter through a table of plain function pointers. The
 * small adapters here turn the opaque pointer back into a presenter, convert between bool and int,
 * and forward the call; mw_tile_presenter_fill_ops puts them into the table. Calls about packets,
 * pipelines and warmth go on to the presenter's intake, while those about the window and the
 * cursor pass the presenter itself. For warmth, warmth_prepare builds and enables what
 * warmth_ready later tests. take_present_stats empties the counters it reports, so a second reader
 * gets only what was counted since the first.
 */
#include "receiver/present/presenter_services.h"

#include "receiver/base/clocks.h"
#include "receiver/intake/tile_probe.h"
#include "receiver/intake/warmth.h"
#include "receiver/present/advertised_facts.h"
#include "receiver/present/diag_switches.h"
#include "receiver/present/present_handlers.h"
#include "receiver/present/present_switches.h"
#include "receiver/present/ready_path.h"
#include "receiver/present/tile_cursor.h"
#include "receiver/present/tile_present.h"
#include "receiver/present/tile_way.h"
#include "receiver/present/trace_csv.h"

#include <algorithm>
#include <cmath>

namespace {

// The cast checks nothing: p must be the very mw_tile_presenter pointer the core was given with
// the table. A null stays null, which is why callers can test of(p).
mw_tile_presenter *of(void *p) {
    return static_cast<mw_tile_presenter *>(p);
}

// The intake hangs off the presenter, so a null presenter must be caught before it is read; -1
// stands for that case, otherwise the intake's own result goes back.
int take_packet(void *p, const uint8_t *payload, size_t len) {
    return of(p) ? mw_tile_take_packet(of(p)->intake, payload, len) : -1;
}

// p is not tested here: a null presenter goes on to the called function as it is. Adapters that
// read a presenter field themselves test it first.
void hide_picture(void *p, bool hidden) {
    mw_tile_hide_picture(of(p), hidden ? 1 : 0);
}

// The session's picture starts (on) or stops being shown, with the way in or back.
void window_update(void *p, bool on) {
    mw_tile_window_update(of(p), on ? 1 : 0);
}

void set_arrival(void *p, bool light, int night) {
    // Reduced arrivals follow the window's Reduce Motion, which is never on here.
    mw_tile_set_arrival(of(p), light ? 1 : 0, 0, night);
}

void set_wisp_stage(void *p, double stage) {
    mw_tile_set_wisp_stage(of(p), stage);
}

void set_keep_warm(void *p, bool on) {
    mw_tile_set_keep_warm(of(p), on ? 1 : 0);
}

void way_in_poll(void *p) {
    mw_tile_way_in_poll(of(p));
}

void mac_screens_woke(void *p) {
    mw_tile_mac_screens_woke(of(p));
}

bool window_counts_as_full_screen(void *p) {
    return mw_tile_window_counts_as_full_screen(of(p)) != 0;
}

void window_left_full_screen(void *p) {
    mw_tile_window_left_full_screen(of(p));
}

void take_clock_offset(void *p, const mw_clock_offset *offset) {
    mw_tile_take_clock_offset(of(p), offset);
}

// Any nonzero answer becomes true, unlike in supports_near_copies, where only 1 does.
bool hardware_cursor_on(void *p) {
    return mw_tile_hardware_cursor_on(of(p)) != 0;
}

void set_system_cursor(void *p, bool on) {
    mw_tile_set_system_cursor(of(p), on ? 1 : 0);
}

void cursor_set_smoothing(void *p, int ms) {
    mw_cursor_set_smoothing(of(p), ms);
}

int take_cursor_image(void *p, const uint8_t *payload, size_t len) {
    return mw_tile_take_cursor_image(of(p), payload, len);
}

void show_mac_cursor(void *p, int x, int y, int width, int height, bool visible) {
    mw_tile_show_mac_cursor(of(p), x, y, width, height, visible ? 1 : 0);
}

bool cursor_predictor_take(void *p, int kind, uint64_t event_us, uint8_t buttons, double x,
                           double y, int width, int height) {
    return mw_cursor_predictor_take(of(p), kind, event_us, buttons, x, y, width, height) != 0;
}

bool cursor_smoothing_active(void *p) {
    return mw_cursor_smoothing_active(of(p)) != 0;
}

bool cursor_smoother_take(void *p, double x, double y, int width, int height) {
    return mw_cursor_smoother_take(of(p), x, y, width, height) != 0;
}

bool warp_system_cursor(void *p, int x, int y, int width, int height) {
    return mw_tile_warp_system_cursor(of(p), x, y, width, height) != 0;
}

void local_pointer_set(void *p, bool on) {
    mw_local_pointer_set(of(p), on ? 1 : 0);
}

void local_pointer_move(void *p, double dx, double dy) {
    mw_local_pointer_move(of(p), dx, dy);
}

void local_pointer_touch(void *p) {
    mw_local_pointer_touch(of(p));
}

bool local_pointer_take_mac_position(void *p, int x, int y, int width, int height) {
    return mw_local_pointer_take_mac_position(of(p), x, y, width, height) != 0;
}

void local_pointer_report(void *p) {
    mw_local_pointer_report(of(p));
}

bool has_presented(void *p) {
    // The ready path's presented handler raises this flag once a drawable has been presented. It
    // is atomic because that handler can run on another thread than the caller.
    return of(p) && of(p)->presented_once.load() != 0;
}

// After this has_presented answers false until a later present raises the flag again, so the core
// can wait for a fresh picture.
void clear_presented(void *p) {
    if (of(p)) of(p)->presented_once.store(0);
}

// The pair probe's offscreen measurement, with the intake's writers, gain texture and warmth.
void probe_run(void *p, int format, int copy_mode, mw_tile_probe_done_fn done, void *job,
               double deadline_s) {
    // Without a presenter the probe is still called, with a null intake, instead of returning
    // here: this adapter never calls done itself, so the outcome is the probe's to give.
    mw_tile_probe_run(of(p) ? of(p)->intake : nullptr, format, copy_mode, done, job, deadline_s);
}

// Warmth: the core asks for a strength; the batch apply turns it into writer gains at the
// next whole frame. All of it runs on the main thread, where packets are applied.
mw_tile_intake *intake_of(void *p) {
    // The warmth adapters go through this one test, so a missing presenter and a missing intake
    // look the same to them.
    return of(p) ? of(p)->intake : nullptr;
}

// Warmth needs both tile writers and the gain pass over rectangles; with one of the three missing
// it counts as not available. The intake must not be null, so callers test it first.
bool warm_writers(const mw_tile_intake *in) {
    return in->warm_write_tiles && in->warm_write_tiles_raw && in->warm_gain_rects;
}

// Builds the warm writers and enables warmth at the strength held (none after a cancel). A
// warmth table that could not be made leaves the writers' gains, which still tint.
void warmth_prepare(void *p) {
    mw_tile_intake *in = intake_of(p);
    if (!in) return;
    // The build comes before the test below, which looks at the pipelines it leaves behind. If one
    // is still missing, the refresh state is left alone and warmth_ready answers false.
    mw_tile_writer_pipelines(in);
    if (warm_writers(in))
        mw_warmth_refresh_set(&in->warmth_refresh, 1, in->warmth_refresh.strength);
}

// Asks for the writers as well as the enabled flag, since the flag alone does not show that there
// are pipelines to draw with.
bool warmth_ready(void *p) {
    const mw_tile_intake *in = intake_of(p);
    return in && warm_writers(in) && in->warmth_refresh.enabled;
}

void warmth_request(void *p, double strength) {
    if (mw_tile_intake *in = intake_of(p)) mw_warmth_request(&in->warmth_refresh, strength);
}

void warmth_cancel(void *p) {
    if (mw_tile_intake *in = intake_of(p)) mw_warmth_cancel(&in->warmth_refresh);
}

bool warmth_refresh_wanted(void *p) {
    const mw_tile_intake *in = intake_of(p);
    return in && mw_warmth_refresh_wanted(&in->warmth_refresh);
}

void warmth_refresh_asked(void *p) {
    if (mw_tile_intake *in = intake_of(p)) mw_warmth_refresh_asked(&in->warmth_refresh);
}

// A presenter alone is not enough: the intake must also have a picture to give.
bool picture_ready(void *p) {
    return of(p) && mw_tile_intake_picture(of(p)->intake) != nullptr;
}

// The && binds before the ?:, so the answer is 1 only with a presenter and a pipeline, and 0
// otherwise.
int residual_pipeline(void *p, int on) {
    return of(p) && mw_tile_residual_pipeline(of(p)->intake, on != 0) ? 1 : 0;
}

// Here -1 means no presenter, kept apart from whatever the intake answers for the mode.
int scroll_copy_pipeline(void *p, int mode) {
    return of(p) ? mw_tile_scroll_copy_pipeline(of(p)->intake, mode) : -1;
}

// The intake's config is read directly, so the intake is tested too; the deep copy pipeline's
// existence is the whole answer.
bool supports_deep(void *p) {
    return of(p) && of(p)->intake && of(p)->intake->config.deep_copy_pipeline;
}

// Compares with 1 instead of testing for nonzero, so a negative answer does not pass for support.
bool supports_near_copies(void *p) {
    return mw_tile_supports_near_copies(of(p)) == 1;
}

int supports_kept_screens(void *p, uint32_t width, uint32_t height) {
    return mw_tile_supports_kept_screens(of(p), width, height);
}

// The same planning pass that the ready path runs after its commit, when it has released both
// pending_lock and stats_lock.
void schedule_plan(void *p) {
    mw_tile_replan(of(p));
}

int take_present_stats(void *p, mw_tile_present_stats *out) {
    mw_tile_presenter *t = of(p);
    if (!t || !out) return 0;
    // Held to the end, so the copy and the reset are one step against the present and completion
    // handlers, which add to these statistics under the same lock.
    std::lock_guard<std::mutex> lock(t->stats_lock);
    auto &s = t->stats;
    const uint32_t frames = s.intervals[0] + s.intervals[1] + s.intervals[2];
    // With no intervals and no latency sample there is nothing to report: *out is not written and
    // the counters stay as they are.
    if (!frames && !s.capture_to_glass_period.count) return 0;
    *out = mw_tile_present_stats{};
    out->frames = frames;
    out->missed = s.steps_below;
    // The period is kept in seconds and reported in milliseconds: 1/60 s gives about 16.67.
    out->refresh = t->refresh_period.load() * 1000;
    out->cadence1 = s.intervals[0];
    out->cadence2 = s.intervals[1];
    out->cadence34 = s.intervals[2];
    out->content_steps = s.source_steps;
    out->content_late = s.steps_below;
    // Presents committed by the pacer and not yet on the glass.
    out->queue_depth = uint32_t(std::max(t->threads.queued_presents.load(), 0));
    // The samples are turned into milliseconds with the clock offset in force now. The result may
    // be not finite, which the return below allows for.
    out->capture_to_glass_ms =
        mw_tile_capture_to_glass_ms(s.capture_to_glass_period, mw_tile_clock_offset(),
                                    uint64_t(mw_perf_now_us()));
    // Starts the next interval. steps_above is cleared along with the others although it is not
    // reported.
    s.intervals[0] = s.intervals[1] = s.intervals[2] = 0;
    s.source_steps = s.steps_below = s.steps_above = 0;
    s.capture_to_glass_period = mw_tile_latency{};
    // Latency alone is enough for a report without frames, but a known refresh period is needed in
    // either case. The counters are already cleared here, so a 0 from this line also ends the
    // interval.
    return (frames || std::isfinite(out->capture_to_glass_ms)) && out->refresh > 0 ? 1 : 0;
}

void show_brightness_hud(void *p, int dark, double level) {
    if (of(p)) mw_tile_show_brightness_hud(of(p), dark, level);
}

int status_json(void *p, char *buf, size_t size) {
    return mw_tile_status_json(of(p), buf, size);
}

// The presenter pointer is ignored, since the function behind this takes none; set_cable_usb does
// the same.
void system_prompt_changed(void *, int level_plus_1, const char *owner, uint64_t now_ms) {
    mw_tile_system_prompt_changed(level_plus_1, owner, now_ms);
}

void log_timing_report(void *p, mw_tile_timing_report *out) {
    mw_tile_log_timing_report(of(p), out);
}

void set_cable_usb(void *, bool on_usb) {
    mw_tile_set_cable_usb(on_usb);
}

// Hands out the presenter's own device pointer and takes no reference here.
void *motion_device(void *p) {
    return of(p) ? of(p)->device : nullptr;
}

int take_motion_frame(void *p, const mw_video_picture *picture, uint32_t sequence,
                      uint64_t capture_ns, uint8_t flags, size_t payload_bytes,
                      int64_t arrival_us) {
    return of(p) ? mw_tile_take_motion_frame(of(p)->intake, picture, sequence, capture_ns, flags,
                                             payload_bytes, arrival_us)
                 : -1;
}

} // namespace

// Writes only the members named below and does not clear the table, so other members keep what the
// caller put there. A null table is ignored.
void mw_tile_presenter_fill_ops(mw_presenter_ops *ops) {
    if (!ops) return;
    ops->take_packet = take_packet;
    ops->hide_picture = hide_picture;
    ops->window_update = window_update;
    ops->hand_over_first_picture = [](void *p) { mw_tile_hand_over_first_picture(of(p)); };
    ops->has_presented = has_presented;
    ops->clear_presented = clear_presented;
    ops->picture_ready = picture_ready;
    ops->residual_pipeline = residual_pipeline;
    ops->scroll_copy_pipeline = scroll_copy_pipeline;
    ops->supports_deep = supports_deep;
    ops->supports_near_copies = supports_near_copies;
    ops->supports_kept_screens = supports_kept_screens;
    ops->schedule_plan = schedule_plan;
    ops->take_present_stats = take_present_stats;
    ops->show_brightness_hud = show_brightness_hud;
    ops->status_json = status_json;
    ops->set_cable_usb = set_cable_usb;
    // The two reload functions, the frame store log and the trace functions need no adapter and go
    // into the table directly.
    ops->present_switches_reload = mw_present_switches_reload;
    ops->diagnostic_switches_reload = mw_diagnostic_switches_reload;
    ops->log_frame_store = mw_tile_log_frame_store;
    ops->probe_run = probe_run;
    ops->warmth_prepare = warmth_prepare;
    ops->warmth_ready = warmth_ready;
    ops->warmth_request = warmth_request;
    ops->warmth_cancel = warmth_cancel;
    ops->warmth_refresh_wanted = warmth_refresh_wanted;
    ops->warmth_refresh_asked = warmth_refresh_asked;
    ops->system_prompt_changed = system_prompt_changed;
    ops->log_timing_report = log_timing_report;
    ops->set_arrival = set_arrival;
    ops->set_wisp_stage = set_wisp_stage;
    ops->set_keep_warm = set_keep_warm;
    ops->way_in_poll = way_in_poll;
    ops->mac_screens_woke = mac_screens_woke;
    ops->window_counts_as_full_screen = window_counts_as_full_screen;
    ops->window_left_full_screen = window_left_full_screen;
    ops->take_clock_offset = take_clock_offset;
    ops->hardware_cursor_on = hardware_cursor_on;
    ops->set_system_cursor = set_system_cursor;
    ops->cursor_set_smoothing = cursor_set_smoothing;
    ops->take_cursor_image = take_cursor_image;
    ops->show_mac_cursor = show_mac_cursor;
    ops->cursor_predictor_take = cursor_predictor_take;
    ops->cursor_smoothing_active = cursor_smoothing_active;
    ops->cursor_smoother_take = cursor_smoother_take;
    ops->warp_system_cursor = warp_system_cursor;
    ops->local_pointer_set = local_pointer_set;
    ops->local_pointer_move = local_pointer_move;
    ops->local_pointer_touch = local_pointer_touch;
    ops->local_pointer_take_mac_position = local_pointer_take_mac_position;
    ops->local_pointer_report = local_pointer_report;
    ops->motion_device = motion_device;
    ops->take_motion_frame = take_motion_frame;
    ops->trace_cursor = mw_trace_cursor;
    ops->trace_motion_frame = mw_trace_motion_frame;
}
