#include "receiver/program/main_loop.h"

#include "platform/power/console.h"
#include "receiver/base/time_stamp.h"
#include "receiver/input/period.h"
#include "receiver/intake/video_presenter.h"
#include "receiver/link/reader_thread.h"
#include "receiver/link/relay_session.h"
#include "receiver/program/input_capture.h"
#include "receiver/program/light_levels.h"
#include "receiver/program/light_settings.h"
#include "receiver/program/loop_clipboard.h"
#include "receiver/program/media_roads.h"
#include "receiver/program/nudge_handler.h"
#include "receiver/program/pair_hint.h"
#include "receiver/program/prompt_relay_step.h"
#include "receiver/session/dispatch.h"
#include "receiver/session/permission_watch.h"
#include "receiver/session/screen_steps.h"
#include "receiver/session/stats_tick.h"
#include "receiver/session/supervision.h"
#include "receiver/session/workers.h"
#include "shared/support_paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

uint64_t clock_us(const mw_clock *clock) {
    return static_cast<uint64_t>(mw_clock_now_ns(clock) / MW_NS_PER_US);
}

size_t slice_of(const mw_receiver *r) {
    return __atomic_load_n(&r->session.state, __ATOMIC_ACQUIRE) == MW_SESSION_SECURE
               ? MW_READ_SLICE_SECURE
               : MW_READ_SLICE_PLAIN;
}

// After each framing: a failed session, a refused pending header or a broken send ends it.
bool framing_failed(mw_receiver *r, int framed) {
    if (framed != 0) return true;
    if (mw_session_check_pending(&r->session, &r->rx) != 0) return true;
    return r->session.failed != 0;
}

void add_drain(mw_receiver *r, uint64_t us) {
    r->drain.count++;
    r->drain.total += static_cast<int64_t>(us);
    if (static_cast<int64_t>(us) > r->drain.largest) r->drain.largest = static_cast<int64_t>(us);
}

int read_from_reader(mw_receiver *r, uint64_t start, uint64_t budget_us, const mw_clock *clock) {
    bool took = false;
    mw_net_reader_drain_wake(r->reader);
    for (;;) {
        size_t avail = 0;
        const uint8_t *span = mw_net_reader_peek(r->reader, &avail);
        if (!span || avail == 0) {
            int err = 0;
            int end = mw_net_reader_take_end(r->reader, &err);
            if (end > 0) return -1;
            if (end < 0) {
                fprintf(stderr, "[main] read: %s\n", strerror(err));
                return -1;
            }
            break;
        }
        size_t n = avail < slice_of(r) ? avail : slice_of(r);
        r->received_bytes += n;
        int framed = mw_net_rxbuf_append(&r->rx, span, n);
        mw_net_reader_consume(r->reader, n);
        took = true;
        if (framing_failed(r, framed)) return -1;
        if (r->sock < 0) return -1; // a handler closed the connection
        if (r->hooks.input_pump) r->hooks.input_pump(r);
        if (budget_us && clock_us(clock) - start >= budget_us) break;
    }
    return took ? 1 : 0;
}

int read_from_socket(mw_receiver *r, uint64_t start, uint64_t budget_us, const mw_clock *clock) {
    bool took = false;
    for (;;) {
        size_t slice = slice_of(r);
        uint8_t *at = mw_net_rxbuf_reserve(&r->rx, slice);
        if (!at) return -1;
        ssize_t n = recv(r->sock, at, slice, 0);
        if (n == 0) return -1;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            fprintf(stderr, "[main] read: %s\n", strerror(errno));
            return -1;
        }
        r->received_bytes += static_cast<uint64_t>(n);
        took = true;
        if (framing_failed(r, mw_net_frame_packets(&r->rx, static_cast<size_t>(n)))) return -1;
        if (r->sock < 0) return -1;
        if (r->hooks.input_pump) r->hooks.input_pump(r);
        if (budget_us && clock_us(clock) - start >= budget_us) break;
    }
    return took ? 1 : 0;
}

// The rest wait's input wake follows its marker file; a new picture wakes the poll only while
// the poll watches the self-pipe.
void rest_wait_reread(mw_loop *l) {
    bool on =
        l->self_pipe[0] >= 0 && !mw_cfg_support_marker(getenv("HOME"), "rest-wait-input-wake.off");
    if (on == l->rest_wait_input_wake) return;
    l->rest_wait_input_wake = on;
    mw_vtp_set_wake_fd(on ? l->self_pipe[1] : -1);
}

void log_once_a_second(mw_loop *l, uint64_t now, uint64_t elapsed) {
    mw_receiver *r = l->r;
    rest_wait_reread(l);
    // Pairing: a deadline that passed ends the pairing and the connection.
    if (mw_session_pair_check_timeout(&r->session) == -1 && r->sock >= 0) r->broken.store(1);
    if (mw_session_pair_window_expired(&r->session))
        fprintf(stderr, "[net] pairing: the pairing window closed after 120 s without a new Mac; "
                        "type p and Return to open it again\n");
    MW_OPV(r->ops.windows, paircard_tick);
    mw_pair_hint_step(r);
    mw_warmth_switch_reread(r);
    mw_loop_upkeep_tick(&l->upkeep, r, &l->socket_poll, mw_receiver_now_ms(r));
    if (r->reader) {
        mw_net_reader_stats_rec s{};
        mw_net_reader_stats(r->reader, &s);
        fprintf(stderr,
                "[main] reader: %llu bytes moved, ring high-water %llu bytes, ring-full stalls "
                "%llu, %.3f ms total (session)\n",
                static_cast<unsigned long long>(s.bytes_read),
                static_cast<unsigned long long>(s.high_water),
                static_cast<unsigned long long>(s.times_full),
                static_cast<double>(s.time_full_us) / 1000.0);
    }
    if (mw_session_live(r->sock >= 0, r->session_live)) {
        mw_session_stats_tick(r, elapsed);
        mw_session_watched_mark(r);
    }
    double ms = elapsed ? static_cast<double>(elapsed) : 1.0;
    fprintf(stderr, "[main] %.1f loops/s\n", static_cast<double>(l->passes) * 1000.0 / ms);
    uint64_t frames = r->frames_drawn - l->frames_at_stats;
    if (frames) fprintf(stderr, "[main] %llu fps\n", static_cast<unsigned long long>(frames));
    l->frames_at_stats = r->frames_drawn;
    l->stats_mark = now;
    l->passes = 0;
}

// Busy keeps the socket poll at 1 ms: a person works this machine (the window's keys and mouse,
// or the tap woke the loop lately; without a tap the loop is not woken by input and must look
// often), or the standby moves on screen.
constexpr int64_t kRecentInputMs = 2000;
// An animating window whose refresh is not known wakes the loop at 60 Hz.
constexpr int kFallbackFrameMs = 16;

bool wait_busy(const mw_loop *l) {
    const mw_receiver *r = l->r;
    int64_t since = MW_OP(r->ops.display, ms_since_input, -1, r->display);
    bool recent = since >= 0 && since < kRecentInputMs;
    if (l->rest_wait_input_wake) {
        mw_tap_wake_facts tap = mw_input_tap_wake_facts(r);
        return mw_wait_input_busy(tap.present, tap.thread_running, recent,
                                  static_cast<uint64_t>(mw_clock_now_ns(mw_loop_clock(l))),
                                  tap.last_wake_ns) != 0;
    }
    return recent || MW_OP(r->ops.display, animating, false, r->display) ||
           MW_OP(r->ops.display, needs_redraw, false, r->display);
}

void wait_for_next(mw_loop *l) {
    mw_receiver *r = l->r;
    mw_wait_facts f{};
    f.reader = r->reader != nullptr;
    f.reader_pending = r->reader && mw_net_reader_pending(r->reader);
    f.socket_open = r->sock >= 0;
    f.stream_active = r->stream_active;
    f.busy_pass = l->busy_pass;
    f.socket_poll = l->socket_poll;
    f.motion_in_flight = mw_media_roads_motion_in_flight(r);
    f.busy = wait_busy(l);
    f.requested_ms = l->requested_wait_ms;
    if (MW_OP(r->ops.display, animating, false, r->display)) {
        const int frame = MW_OP(r->ops.display, frame_ms, 0, r->display);
        f.frame_ms = frame > 0 ? frame : kFallbackFrameMs;
    }
    mw_wait_plan plan = mw_wait_choose(&f);
    // Work on the main queue comes due: the wait ends no later than that.
    if (l->main_queue && plan.kind != MW_WAIT_NONE)
        plan.ms = mw_main_queue_wait_ms(l->main_queue, plan.ms);
    // The window layer's next timer or its next frame.
    if (plan.kind != MW_WAIT_NONE && l->layer_wait_ms >= 0 && plan.ms > l->layer_wait_ms)
        plan.ms = l->layer_wait_ms;
    l->last_wait = plan;
    switch (plan.kind) {
    case MW_WAIT_NONE:
        return;
    case MW_WAIT_EVENT:
        if (l->ops.wait_event) {
            l->ops.wait_event(l->ops.ctx, plan.ms);
            return;
        }
        [[fallthrough]];
    case MW_WAIT_SLEEP:
        if (l->ops.sleep_ms) {
            l->ops.sleep_ms(l->ops.ctx, plan.ms);
        } else {
            timespec ts{plan.ms / 1000, (plan.ms % 1000) * 1000000L};
            nanosleep(&ts, nullptr);
        }
        return;
    case MW_WAIT_POLL: {
        int fd = r->reader ? mw_net_reader_wake_fd(r->reader) : r->sock;
        int pipe_fd = l->rest_wait_input_wake ? l->self_pipe[0] : -1;
        if (l->ops.poll_socket)
            l->ops.poll_socket(l->ops.ctx, fd, pipe_fd, plan.ms);
        else
            mw_wait_socket_or_pipe(fd, pipe_fd, plan.ms);
        if (pipe_fd >= 0) {
            char drain[128];
            while (read(pipe_fd, drain, sizeof drain) > 0) {
            }
        }
        return;
    }
    }
}

} // namespace

const mw_clock *mw_loop_clock(const mw_loop *l) {
    return l->clock ? l->clock : l->r ? l->r->clock : nullptr;
}
uint64_t mw_loop_now_ms(const mw_loop *l) {
    return static_cast<uint64_t>(mw_clock_now_ns(mw_loop_clock(l)) / MW_NS_PER_MS);
}
uint64_t mw_loop_now_us(const mw_loop *l) {
    return clock_us(mw_loop_clock(l));
}

int mw_main_read_socket(mw_receiver *r, int budget_ms, const mw_clock *clock) {
    if (r->sock < 0) return -1;
    uint64_t start = clock_us(clock);
    uint64_t budget_us = budget_ms > 0 ? static_cast<uint64_t>(budget_ms) * 1000u : 0;
    int got = r->reader ? read_from_reader(r, start, budget_us, clock)
                        : read_from_socket(r, start, budget_us, clock);
    if (got > 0) add_drain(r, clock_us(clock) - start);
    return got;
}

namespace {

bool watch_runs(mw_receiver *r) {
    return r->hooks.watch_running && r->hooks.watch_running(r);
}

// Tells the presenter whether a system prompt is up, and which.
void tell_system_prompt(mw_receiver *r, uint64_t now) {
    if (!r->prompt_watcher_on) return;
    const mw_prompt_watch *pw = mw_prompt_watch_default();
    const int owner = pw->owner.load();
    MW_OPV(r->presenter ? r->ops.presenter : nullptr, system_prompt_changed, r->presenter,
           pw->layer1.load(),
           owner >= 0 && owner < mw_system_prompt_name_count ? mw_system_prompt_names[owner]
                                                             : nullptr,
           now);
}

// Light and sound reports every 500 ms once the session is past its handshake.
void light_and_sound(mw_loop *l, uint64_t now) {
    mw_receiver *r = l->r;
    if (mw_period_due(now, &l->light_mark, 500, nullptr) == MW_PERIOD_NOT_DUE) return;
    l->light_mark = now;
    mw_warmth_step(r);
    bool secure =
        r->sock >= 0 && __atomic_load_n(&r->session.state, __ATOMIC_ACQUIRE) == MW_SESSION_SECURE;
    if (secure && l->ops.light_report) l->ops.light_report(l->ops.ctx, r);
    mw_report_light(r, &l->reports);
    mw_report_volume(r, &l->reports, now);
}

} // namespace

bool mw_main_loop_pass(mw_loop *l) {
    mw_receiver *r = l->r;
    tell_system_prompt(r, mw_loop_now_ms(l));
    if (l->ops.renew_pool) l->ops.renew_pool(l->ops.ctx);

    // Time of the pass and the longest gap between passes.
    uint64_t us = mw_loop_now_us(l);
    if (l->pass_start_us && us > l->pass_start_us &&
        static_cast<int64_t>(us - l->pass_start_us) > r->longest_gap_us)
        r->longest_gap_us = static_cast<int64_t>(us - l->pass_start_us);
    l->pass_start_us = us;
    // The heartbeat first: the tap thread judges the loop late by it, so nothing in the pass may
    // delay it.
    mw_input_pass_start(r);

    bool quit = l->ops.poll_events && l->ops.poll_events(l->ops.ctx);
    if (l->ops.run_loop_once) l->ops.run_loop_once(l->ops.ctx);
    if (l->main_queue) mw_main_queue_run(l->main_queue);
    if (quit) return false;
    // The window layer: its timers, the events the display's poll handed it, its pixels.
    l->layer_wait_ms = l->ops.layer_pump ? l->ops.layer_pump(l->ops.ctx) : -1;
    uint64_t now = mw_loop_now_ms(l);
    bool watching = watch_runs(r);
    if (!watching) {
        mw_light_ramp_step(r);
        mw_light_panel_check(r);
    }
    // The presenter's way in: its cover, its rise and keep-warm move on with the passes.
    if (r->presenter) MW_OPV(r->ops.presenter, way_in_poll, r->presenter);
    mw_step_way_in(r);
    // The forward gate: the window's changes taken, then the cache answered afresh. Every change
    // of the window or the desktops marks it stale, so it stays on: the server is asked again
    // only after a change, not on every pass.
    MW_OPV(r->ops.display, active_space_cache_enable, true);
    MW_OPV(r->ops.display, active_space_poll);
    // The member itself decides when its statistics are due.
    if (r->presenter) MW_OPV(r->ops.presenter, local_pointer_report, r->presenter);

    // The Mac's nudges while a session runs (the idle upkeep answers them otherwise).
    if (r->nudge_on && r->nudge_waiting.load()) {
        int64_t idle =
            r->hooks.imac_idle_seconds ? r->hooks.imac_idle_seconds(r) : mw_console_idle_seconds();
        mw_nudge_loop_step(r, watching, mw_session_live(r->sock >= 0, r->session_live), idle);
    }

    // The session: read and supervise, or accept.
    l->busy_pass = false;
    bool live = mw_session_live(r->sock >= 0, r->session_live);
    if (!live) mw_idle_link_upkeep(r);
    if (r->sock >= 0) {
        int got =
            r->broken.load() ? 0 : mw_main_read_socket(r, l->drain_budget_ms, mw_loop_clock(l));
        l->busy_pass = mw_session_watchdogs(r, got, got > 0);
    }
    // Also while a session is not yet secure: the others wait in the lobby for their turn.
    mw_session_accept_pass(r);
    // Decoded video takes the window once it comes.
    if (r->hooks.video_step && r->hooks.video_step(r)) l->busy_pass = true;
    // The read may have begun or ended a watch.
    watching = watch_runs(r);
    if (!watching) mw_step_unblank_follow_up(r);
    // The pairing card's own input (the terminal card reads its lines here).
    if (l->ops.card_tick) l->ops.card_tick(l->ops.ctx);
    const bool prompt_up = r->prompt_watcher_on && mw_prompt_watch_default()->layer1.load() != 0;
    MW_OPV(r->ops.windows, prompt_tick, r, prompt_up, now);
    MW_OPV(r->ops.windows, step_aside_tick, r);

    // A system prompt here, told to the Mac while the picture has stepped aside for it.
    mw_prompt_relay_loop_step(r, &l->prompt_relay, now);
    mw_report_disks(r, &l->reports);
    mw_report_camera(r, &l->reports);
    MW_OPV(r->ops.windows, show_on_imac_tick, r);
    if (l->ribbon_mark == 0 || now - l->ribbon_mark >= 250) {
        l->ribbon_mark = now;
        MW_OPV(r->ops.windows, ribbon_update, r, mw_permission_ribbon_wanted(r));
    }

    mw_input_permission_step(r);
    mw_input_watch_step(r);
    // The frame statistics, every 250 ms while tiles stream.
    if (r->sock < 0) mw_reports_forget(&l->reports);
    mw_report_frame_stats(r, &l->reports, now, watching);
    mw_input_lock_probe_step(r);
    if (!watching) {
        light_and_sound(l, now);
        mw_main_request_refresh(r, now);
    }

    // The screen states: refresher, full screen, standby blank, hand-over, ready window.
    if (!watching) mw_step_panel_refresher(r);
    if (!watching) mw_step_fullscreen_check(r);
    mw_step_fullscreen_wait(r);
    if (!watching) mw_step_standby_blank(r);
    if (!watching) mw_step_handover_release(r);
    mw_step_aside(r);
    mw_step_handover(r);

    // The windows and the updater keep out of the way while a session or the hand-over runs.
    live = mw_session_live(r->sock >= 0, r->session_live);
    const bool standby = !watching && (!live || !r->stream_active);
    const bool session_up = r->sock >= 0 || r->handover_held;
    MW_OPV(r->ops.windows, set_session_state, standby, session_up);
    MW_OPV(r->ops.upkeep, updater_set_session_state, standby, session_up);

    // The standby drawing asks for this pass's wait.
    l->requested_wait_ms = 0;
    if (standby) {
        int scene = mw_step_standby_scene(r);
        if (scene > 0) l->requested_wait_ms = scene;
        if (l->ops.draw_standby) l->requested_wait_ms = l->ops.draw_standby(l->ops.ctx);
    }

    // This machine's input to the Mac, and the Mac's posted keys' timed release.
    mw_input_forward_step(r, now);
    // This machine's clipboard to the Mac.
    mw_clipboard_loop_step(r, now);
    mw_input_send_step(r, now);

    // The ready answer and the pair probe's replies; the receiver's condition.
    mw_report_ready(r, &l->reports);
    mw_report_condition(r, &l->reports, now);
    // The camera lent to the Mac: its packets go out while the session lives; with no Mac
    // connected it is stopped, so a camera is never left running for nobody.
    if (r->relay) {
        if (mw_session_live(r->sock >= 0, r->session_live) && !r->broken.load())
            mw_relay_drain(r->relay, mw_main_send_packet_relay, r, nullptr);
        else if (r->sock < 0)
            mw_relay_stop(r->relay);
    }
    // The pointer walk, a visit's tick and the input statistics.
    mw_input_pass_end(r, now);

    l->passes++;
    uint64_t elapsed = 0;
    if (l->stats_mark == 0) l->stats_mark = now;
    int due = mw_period_due(now, &l->stats_mark, 1000, &elapsed);
    if (due != MW_PERIOD_NOT_DUE) log_once_a_second(l, now, elapsed);

    wait_for_next(l);
    return !(l->quit && l->quit->load());
}

void mw_main_loop_run(mw_loop *l) {
    if (l->quit && l->quit->load()) return;
    while (mw_main_loop_pass(l)) {
    }
}
