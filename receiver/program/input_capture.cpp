#include "receiver/program/input_capture.h"

#include "platform/clock/clock.h"
#include "receiver/base/input_log.h"
#include "receiver/base/packet_types.h"
#include "receiver/base/time_stamp.h"
#include "receiver/input/device_census.h"
#include "receiver/input/input_kinds.h"
#include "receiver/input/local_keys.h"
#include "receiver/session/blanking.h"
#include "receiver/session/dispatch.h"
#include "receiver/session/profile.h"
#include "receiver/session/receiver.h"
#include "shared/support_paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kDrainPerPass = 128;
constexpr int kDrainPerPump = 16;
constexpr uint64_t kModifierSyncMs = 200;
constexpr uint64_t kPermissionStepMs = 250;
constexpr uint64_t kSwitchesMs = 1000;
constexpr uint64_t kCensusMs = 2000;
constexpr uint64_t kWalkFilesMs = 1000;

// The loop's clock: the heartbeat and the statistics interval (an event's own times stay on the
// input system's clock).
uint64_t loop_ns(const mw_input_capture *c) {
    return static_cast<uint64_t>(mw_clock_now_ns(c->feed.clock));
}

mw_input_access x_access() {
    return mw_input_access_query(nullptr);
}
mw_input_tap *x_tap_start(mw_raw_input_fn fn, void *ctx, mw_post_marks *marks, char *err,
                          size_t size) {
    return mw_input_tap_start(nullptr, fn, ctx, marks, err, size);
}

// What the watch last took over when both are known (the loop never asks the system itself
// then), else the platform's answer now.
mw_input_access access_now(const mw_input_capture *c) {
    if (c->perm.input_monitoring >= 0 && c->perm.accessibility >= 0)
        return {c->perm.input_monitoring != 0, c->perm.accessibility != 0};
    return c->platform.access();
}

void poll_thread(mw_input_capture *c) {
    std::unique_lock<std::mutex> hold(c->perm_lock);
    while (!c->perm_stop) {
        uint64_t now = static_cast<uint64_t>(mw_clock_monotonic_ns()) / 1000000u;
        if (mw_permission_poll_due(&c->perm_poll, now)) {
            hold.unlock();
            mw_input_access a = c->platform.access();
            mw_permission_poll_store(&c->perm_poll, now, a.listen, a.post);
            hold.lock();
        }
        c->perm_wake.wait_for(hold, std::chrono::milliseconds(kPermissionStepMs),
                              [c] { return c->perm_stop; });
    }
}

bool watch_switch() {
    const char *w = getenv("MW_WATCH_ON_IMAC");
    return w && strcmp(w, "1") == 0;
}

bool receiver_master(const mw_receiver *r) {
    return strcmp(r->control_mode, "receiverMaster") == 0;
}

// One byte into the loop's self-pipe; a full pipe already wakes it.
void wake_loop(void *ctx) {
    int fd = *static_cast<int *>(ctx);
    if (fd < 0) return;
    char b = 1;
    int saved = errno;
    while (write(fd, &b, 1) < 0 && errno == EINTR) {
    }
    errno = saved;
}

// A new control mode from the Mac re-applies the path at once, and the Mac hears the profile
// again: the input path it advertises follows the mode.
void mode_changed(void *ctx) {
    auto *r = static_cast<mw_receiver *>(ctx);
    mw_main_apply_input_capture(r);
    if (r->sock >= 0) mw_main_send_display_profile(r);
}

void clear_ring(mw_input_capture *c) {
    std::lock_guard<std::mutex> hold(c->feed.lock);
    c->feed.ring = mw_input_ring{};
}

const char *path_name(mw_capture_path p) {
    return p == MW_CAPTURE_TAP ? "global-tap" : "sdl-keys-only";
}

void set_window(mw_receiver *r, bool capture, bool forwarding) {
    const mw_display_ops *d = r->ops.display;
    MW_OPV(d, set_input_capture, r->display, capture);
    MW_OPV(d, set_window_forwarding, r->display, forwarding);
}

void forget_session(mw_input_capture *c) {
    c->fwd.held = mw_input_keys{};
    for (bool &m : c->fwd.mods)
        m = false;
    c->fwd.hscroll_sum = 0;
}

bool is_motion(uint32_t type) {
    return type == MW_EV_MOVED || type == MW_EV_LEFT_DRAG || type == MW_EV_RIGHT_DRAG ||
           type == MW_EV_OTHER_DRAG;
}

// Up to `limit` queued events converted and sent; false when nothing is forwarded (the ring is
// emptied instead).
bool drain_some(mw_input_capture *c, bool forwarding, uint64_t now_ms, int limit) {
    mw_receiver *r = c->r;
    if (!forwarding) {
        clear_ring(c);
        return false;
    }
    const mw_presenter_ops *pres = r->presenter ? r->ops.presenter : nullptr;
    // The gate as this pass's poll left it: closed while the picture is on another desktop.
    const mw_display_ops *disp = r->ops.display;
    bool gate = disp && disp->active_space_cached ? disp->active_space_cached()
                                                  : MW_OP(disp, on_active_space, true, r->display);
    for (int i = 0; i < limit; i++) {
        mw_input_event e;
        if (!mw_tap_feed_pop(&c->feed, &e)) break;
        // Without the cache every event asks where the window is.
        if (!c->space_cache && i) gate = MW_OP(r->ops.display, on_active_space, true, r->display);
        // Nothing taken while the window was away, or the loop was late, goes to the Mac.
        if (!gate || !e.capture_active) continue;
        mw_input_stats_stamp stamp;
        mw_input_stats_note_kind(&c->stats, &stamp, mw_input_stats_kind_of(e.type),
                                 e.event_time_ns, e.tap_time_ns);
        if (is_motion(e.type))
            mw_input_stats_note_rounding(&c->stats, e.dx, e.dy, e.precise_dx, e.precise_dy);
        uint64_t before = c->fwd.sent;
        if (mw_input_forward_event(&c->fwd, &e, now_ms)) c->forwarded++;
        if (c->fwd.sent != before) {
            mw_input_stats_mark_sent(&c->stats, &stamp,
                                     static_cast<uint64_t>(mw_clock_monotonic_ns()));
            if (is_motion(e.type)) {
                MW_OPV(pres, local_pointer_touch, r->presenter);
                // The picture's own pointer follows at once instead of waiting for the Mac.
                if (c->local_pointer)
                    MW_OPV(pres, local_pointer_move, r->presenter,
                           c->fwd.precise ? e.precise_dx : e.dx,
                           c->fwd.precise ? e.precise_dy : e.dy);
            }
        }
        mw_input_stats_note_event(&c->stats, &stamp, c->hold.swallow);
    }
    return true;
}

void drain_ring(mw_input_capture *c, bool forwarding, uint64_t now_ms) {
    if (!drain_some(c, forwarding, now_ms, kDrainPerPass)) return;
    bool overflow;
    {
        std::lock_guard<std::mutex> hold(c->feed.lock);
        overflow = c->feed.ring.overflow != 0;
    }
    if (!overflow) return;
    // The tap lost events: what the Mac holds may never be let go, so hand control back.
    mw_input_capture_stop(c);
    mw_input_release_all_to_mac(&c->fwd);
    mw_input_send_kind(&c->fwd, "deactivateInputControl", nullptr);
    fprintf(stderr, "[input] tap queue overflow: capture stopped, remote input released; arm "
                    "invalid (toggle input-tap-thread to retry)\n");
}

// The picture window's own keys and shortcuts (the path without a tap).
void drain_window(mw_input_capture *c, bool forwarding) {
    mw_receiver *r = c->r;
    const mw_display_ops *d = r->ops.display;
    if (!d || !d->take_input) return;
    mw_local_key_event e;
    while (d->take_input(r->display, &e)) {
        if (!forwarding) continue;
        c->window_events++;
        if (e.kind == MW_INPUT_KEY_DOWN || e.kind == MW_INPUT_KEY_UP) {
            mw_input_send_key(&c->fwd, e.kind == MW_INPUT_KEY_DOWN, e.v[4]);
        } else if (const char *name = mw_input_kind_name(e.kind)) {
            mw_input_send_kind(&c->fwd, name, nullptr);
        }
    }
}

// Every 200 ms with the ring empty: modifiers the Mac holds that this machine no longer does go
// up, then the Mac hears the whole modifier state.
void modifier_sync(mw_input_capture *c, uint64_t now_ms) {
    if (now_ms - c->sync_mark < kModifierSyncMs) return;
    c->sync_mark = now_ms;
    uint64_t flags;
    {
        std::lock_guard<std::mutex> hold(c->feed.lock);
        if (c->feed.ring.count) return;
        flags = c->feed.state.flags;
    }
    static constexpr struct {
        uint64_t flag;
        int code, index;
    } kMods[] = {{MW_FLAG_COMMAND, 0x37, 0}, {MW_FLAG_SHIFT, 0x38, 1}, {MW_FLAG_OPTION, 0x3A, 2},
                 {MW_FLAG_CONTROL, 0x3B, 3}, {MW_FLAG_CAPS, 0x39, 4}};
    if (c->path == MW_CAPTURE_TAP)
        for (const auto &m : kMods)
            if (c->fwd.mods[m.index] && !(flags & m.flag)) {
                mw_input_send_key(&c->fwd, false, m.code);
                c->fwd.mods[m.index] = false;
            }
    char members[96];
    snprintf(members, sizeof members, ",\"shift\":%d,\"control\":%d,\"option\":%d,\"command\":%d",
             c->fwd.mods[1] ? 1 : 0, c->fwd.mods[3] ? 1 : 0, c->fwd.mods[2] ? 1 : 0,
             c->fwd.mods[0] ? 1 : 0);
    mw_input_send_kind(&c->fwd, "modifierSync", members);
}

// What the visit's last step asks: the visit flag, releases, the desktop switch, the cursor,
// the capture path and the answer to the Mac.
void visit_carry_out(mw_input_capture *c, int state_before) {
    mw_receiver *r = c->r;
    mw_visit_actions a = c->post.visit_todo;
    c->post.visit_todo = mw_visit_actions{};
    const mw_presenter_ops *pres = r->presenter ? r->ops.presenter : nullptr;
    c->post.visit_active = mw_visit_active(&c->post.visit);
    if (a.started) {
        mw_input_release_all_to_mac(&c->fwd);
        MW_OPV(pres, set_system_cursor, r->presenter, true);
        mw_main_apply_input_capture(r);
    }
    if (a.space_switch && c->x_poster)
        mw_x_poster_switch_desktop(c->x_poster, a.space_switch == 1 ? -1 : 1);
    if (a.ended) mw_input_release_held(&c->post);
    if (a.picture_back && !r->permission_bits) {
        MW_OPV(pres, set_system_cursor, r->presenter, false);
        mw_main_apply_input_capture(r);
    }
    bool sent = false;
    if (a.answer && r->visits_allowed) {
        mw_visit_message m{1, a.answer_state, 0, a.answer_reason, a.answer_token};
        uint8_t pkt[5 + MW_VISIT_MESSAGE] = {0, 0, 0, MW_VISIT_MESSAGE + 1, MW_PKT_VISIT_REPLY};
        if (mw_visit_check(&m, pkt + 5) == 0) {
            mw_main_send_packet(r, pkt, sizeof pkt);
            sent = true;
        }
    }
    if (sent || a.space_switch || c->post.visit.state != state_before)
        mw_input_log("[input] visit state=%d token=%016llx direction=%u reason=%u\n",
                     c->post.visit.state,
                     static_cast<unsigned long long>(sent ? a.answer_token : c->post.visit.token),
                     static_cast<unsigned>(a.space_switch), sent ? a.answer_reason : 0u);
}

bool support_exists(const char *name) {
    char path[1024];
    struct stat st;
    const char *home = getenv("HOME");
    return home && mw_cfg_support_path(home, name, path, sizeof path) == 0 && stat(path, &st) == 0;
}

// The switch files and the gain in force; a change of what shapes the deltas tells the Mac to
// start its motion afresh.
void read_switches(mw_input_capture *c, bool forwarding) {
    mw_receiver *r = c->r;
    bool precise = support_exists("input-double-deltas");
    bool smooth = support_exists("input-smoothing");
    c->fwd.virtual_pointer = support_exists("input-virtual-pointer");
    c->space_cache = support_exists("input-space-cache");
    c->fwd.swipe_end_decides = !support_exists("swipe-end-decides.off");
    c->pump = support_exists("input-pump");
    r->clipboard_popen = support_exists("clipboard-popen");
    bool tap_thread = support_exists("input-tap-thread");
    if (tap_thread != c->tap_thread)
        mw_input_log("[input] input-tap-thread %s: the X tap reads on a thread of its own either "
                     "way\n", tap_thread ? "on" : "off");
    c->tap_thread = tap_thread;
    bool local = r->mac_local_pointer >= 0 ? r->mac_local_pointer != 0
                                           : support_exists("input-local-pointer");
    if (local != c->local_pointer || !c->switches_read) {
        const mw_presenter_ops *pres = r->presenter ? r->ops.presenter : nullptr;
        MW_OPV(pres, local_pointer_set, r->presenter, local);
    }
    c->local_pointer = local;
    c->file_gain = mw_input_gain_switch();
    double gain = mw_input_gain_clamp(r->mac_input_gain, c->file_gain);
    bool changed = c->switches_read && (precise != c->fwd.precise ||
                                        smooth != c->fwd.smoother.on || gain != c->gain_in_force);
    c->fwd.precise = precise;
    if (smooth != c->fwd.smoother.on) mw_pointer_smooth_setup(&c->fwd.smoother, smooth, 0, 0);
    c->gain_in_force = gain;
    c->switches_read = true;
    if (changed && forwarding) {
        mw_input_send_kind(&c->fwd, "resetInputMotion", nullptr);
        mw_input_log("[input] delta settings changed (precise=%d smoothing=%d gain=%.2f): "
                     "resetInputMotion sent\n", precise ? 1 : 0, smooth ? 1 : 0, gain);
    }
}

// The media keys are read from the tap's own fields: brightness up must come out as a system
// event with key 2, pressed.
bool brightness_keys_decode() {
    mw_tap_state st;
    mw_raw_input raw{};
    raw.kind = MW_RAW_KEY;
    raw.down = true;
    raw.code = 225; // KEY_BRIGHTNESSUP
    mw_input_event e{};
    return mw_tap_convert(&st, &raw, MW_KEYS_ANSI, 0, &e) && e.type == MW_EV_SYSTEM &&
           mw_brightness_key(e.key_code) && e.key_code == 2 && e.dx == 1;
}

uint64_t mono_ns() {
    return static_cast<uint64_t>(mw_clock_monotonic_ns());
}

void walk_thread(mw_input_capture *c, mw_poster poster, mw_x_poster *own, double bounds_w,
                 double bounds_h) {
    mw_input_walk_init(&c->walk, c->walk_seconds, mono_ns(), 0, 0, bounds_w, bounds_h);
    // To the walk's centre first, as a warp the tap does not read as input; every step then
    // moves by its delta, the part below a pixel carried to the next step.
    poster.ops->place(poster.ctx, c->walk.cx, c->walk.cy);
    double carry_x = 0, carry_y = 0;
    while (!c->walk_cancel.load()) {
        mw_input_walk_step s;
        uint64_t now = mono_ns();
        int rc = mw_input_walk_next(&c->walk, now, &s);
        if (rc < 0) break;
        if (rc == 0) {
            uint64_t wait = mw_input_walk_due(&c->walk) - now;
            timespec ts{0, static_cast<long>(wait < kMwWalkStepNs ? wait : kMwWalkStepNs)};
            nanosleep(&ts, nullptr);
            continue;
        }
        carry_x += s.dx;
        carry_y += s.dy;
        int dx = static_cast<int>(carry_x), dy = static_cast<int>(carry_y);
        carry_x -= dx;
        carry_y -= dy;
        if (poster.ops->move_by(poster.ctx, dx, dy) != 0) {
            c->walk_failed = true;
            break;
        }
        c->walk_posted++;
    }
    if (own) mw_x_poster_close(own);
    c->walk_done = true;
}

// A walk starts only while this machine's input drives the Mac through a swallowing tap and the
// picture is in front; it goes on only while that holds.
bool walk_may_run(mw_input_capture *c) {
    mw_receiver *r = c->r;
    return c->path == MW_CAPTURE_TAP && c->hold.swallow && !r->permission_bits &&
           MW_OP(r->ops.display, on_active_space, true, r->display);
}

void walk_start(mw_input_capture *c, unsigned seconds) {
    mw_poster poster;
    mw_x_poster *own = nullptr;
    if (c->x_poster) {
        char err[160] = "";
        own = mw_x_poster_open(nullptr, &c->feed.walk_marks, err, sizeof err);
        if (!own) {
            fprintf(stderr, "[input] walk failed seconds=%u rate_hz=%d posted=0 skipped=0 (%s)\n",
                    seconds, kMwWalkRateHz, err);
            return;
        }
        poster = mw_x_poster_as_poster(own);
    } else {
        c->walk_recording = mw_recording_poster{};
        poster = mw_recording_poster_as_poster(&c->walk_recording);
    }
    c->walk_seconds = seconds;
    c->walk_cancel = false;
    c->walk_done = false;
    c->walk_failed = false;
    c->walk_posted = 0;
    c->walk_stop_file = false;
    c->walk_through_x = own != nullptr;
    mw_post_marks_clear(&c->feed.walk_marks);
    c->feed.walk_heard = 0;
    c->feed.walk_real_input = 0;
    c->feed.walk_running = true;
    double w = c->fwd.bounds[2] > 0 ? c->fwd.bounds[2] : 1920;
    double h = c->fwd.bounds[3] > 0 ? c->fwd.bounds[3] : 1080;
    c->walk_thread = std::thread(walk_thread, c, poster, own, w, h);
    fprintf(stderr, "[input] walk started seconds=%u rate_hz=%d\n", seconds, kMwWalkRateHz);
}

// Every second: "input-walk-stop" first (it wins), then "input-walk"; while a walk runs, it ends
// as soon as it may not go on or outside input came.
void walk_step(mw_input_capture *c, uint64_t now_ms) {
    bool running = c->walk_thread.joinable();
    if (running) {
        if (c->walk_done.load() || c->feed.walk_real_input.load() || !walk_may_run(c))
            mw_input_walk_stop(c);
    }
    if (c->walk_files_read && now_ms >= c->walk_files_mark &&
        now_ms - c->walk_files_mark < kWalkFilesMs)
        return;
    c->walk_files_read = true;
    c->walk_files_mark = now_ms;
    const char *home = getenv("HOME");
    char path[1024];
    if (!home || mw_cfg_support_path(home, "input-walk-stop", path, sizeof path) != 0) return;
    if (mw_input_walk_take_stop(path) == 1 && c->walk_thread.joinable()) {
        c->walk_stop_file = true;
        mw_input_walk_stop(c);
    }
    if (mw_cfg_support_path(home, "input-walk", path, sizeof path) != 0) return;
    unsigned seconds = 0;
    int rc = mw_input_walk_take_request(path, &seconds);
    if (rc < 0) fprintf(stderr, "[input] walk request refused (%d)\n", rc);
    if (rc != 1 || c->walk_thread.joinable()) return;
    if (!walk_may_run(c)) {
        fprintf(stderr, "[input] walk request ignored: no swallowing receiverMaster capture in "
                        "front\n");
        return;
    }
    walk_start(c, seconds);
}

void presence_raw(void *ctx, const mw_raw_input *raw) {
    if (!raw->ours) static_cast<mw_input_capture *>(ctx)->presence_count++;
}

bool lock_probe_switch() {
    return support_exists("lock-key-probe");
}

// The permission banner: shown over the picture while a live "receiverMaster" session lacks a
// permission. Touched: a person's input since the last step (counted only while some tap
// listens), and only while this machine's input is shared with the Mac.
void banner_step(mw_input_capture *c) {
    mw_receiver *r = c->r;
    uint64_t count = mw_local_input_count(c);
    bool touched = count != c->banner_touch_mark;
    c->banner_touch_mark = count;
    const mw_windows_ops *win = r->ops.windows;
    bool was_up = c->banner_up;
    bool share = MW_OP(win, share_input_enabled, true);
    c->banner_up = mw_permission_banner_step(r, &c->perm, touched, false, share);
    if (c->banner_up) {
        // Over the picture window's frame; the screen's mode without one.
        int x = 0, y = 0, w = 0, h = 0;
        if (MW_OP(r->ops.display, window_frame, -1, r->display, &x, &y, &w, &h) != 0) {
            mw_disp_info info{};
            MW_OP(r->ops.display, get_info, -1, r->display, &info);
            w = static_cast<int>(info.mode_width);
            h = static_cast<int>(info.mode_height);
        }
        MW_OPV(win, banner_show, x, y, w, h, c->perm.banner_kind);
    } else if (was_up) { // Not Now hides it as well as the watch
        MW_OPV(win, banner_hide);
    }
}

// What the tap holds: it swallows when this machine may post (the same trust that lets a tap
// swallow elsewhere) and detaches the mouse unless "input-keep-attached" says to keep it. The
// window is full screen whenever capture runs at all.
void apply_hold(mw_input_capture *c, bool log) {
    mw_input_hold want;
    if (c->tap) {
        want.swallow = access_now(c).post;
        want.detach = want.swallow && !support_exists("input-keep-attached");
    }
    bool was_detached = c->hold.detach;
    c->hold = want;
    if (c->tap && c->platform.tap_hold) c->platform.tap_hold(c->tap, want);
    if (log && was_detached != want.detach) {
        fprintf(stderr, "[input] iMac mouse %s\n",
                want.detach ? "detached from the iMac's pointer: only the Mac's position moves it"
                            : "attached to the iMac's pointer again");
    }
}

// The loop's heartbeat for the tap's valve; a stall that let this machine's input through is
// logged, and the hold taken again. True when input was let through.
bool heartbeat(mw_input_capture *c) {
    uint64_t now = loop_ns(c) / 1000000u;
    uint64_t old = c->feed.heartbeat_ms.exchange(now);
    bool passed = c->feed.passed_through.exchange(false);
    if (passed && old && mw_loop_is_late(now, old, kMwLoopStallMs))
        fprintf(stderr, "[input] %s main loop stalled %llu ms: the iMac's own mouse was passed "
                        "through meanwhile\n",
                mw_main_time_stamp(), static_cast<unsigned long long>(now - old));
    if (c->feed.reattach.exchange(false)) mw_main_apply_input_capture(c->r);
    return passed;
}

} // namespace

void mw_input_capture_setup(mw_input_capture *c, mw_receiver *r, int wake_fd) {
    c->r = r;
    if (!c->platform.access) c->platform.access = x_access;
    if (!c->platform.tap_start) {
        c->platform.tap_start = x_tap_start;
        if (!c->platform.tap_hold) c->platform.tap_hold = mw_input_tap_hold;
    }
    if (!c->platform.tap_stop) c->platform.tap_stop = mw_input_tap_stop;
    c->wake_fd = wake_fd;
    mw_keyboard_family family = mw_keymap_family();
    c->post.family = family;
    c->post.clock = r->clock;
    c->feed.family = family;
    c->feed.wake = wake_loop;
    c->feed.wake_ctx = &c->wake_fd;
    c->feed.valve = true;
    // The heartbeat's clock, which the tap judges the loop by: the one set before, else the
    // record's.
    if (!c->feed.clock) c->feed.clock = r->clock;
    if (!c->post.poster.ops) {
        char err[160] = "";
        if (!mw_input_test_no_post()) c->x_poster = mw_x_poster_open(nullptr, &c->marks, err, sizeof err);
        if (c->x_poster) {
            c->post.poster = mw_x_poster_as_poster(c->x_poster);
        } else {
            if (!mw_input_test_no_post())
                fprintf(stderr, "[input] the Mac's input cannot be posted here: %s\n", err);
            c->post.poster = mw_recording_poster_as_poster(&c->recording);
        }
    }
    c->post.mode_out = r->control_mode;
    snprintf(c->post.control_mode, sizeof c->post.control_mode, "%s", r->control_mode);
    c->post.mode_changed = mode_changed;
    c->post.mode_ctx = r;
    c->fwd.r = r;
    c->fwd.smooth_scroll = r->smooth_scroll;
    r->input = &c->post;
    r->input_capture = c;
    r->hooks.input_capture_apply = mw_main_apply_input_capture;
    r->hooks.open_pane = [](mw_receiver *rr, int pane) { mw_input_open_pane(rr, pane, nullptr); };
    r->hooks.local_input_counter = [](mw_receiver *rr) -> uint64_t {
        return rr->input_capture ? mw_local_input_count(rr->input_capture) : 0;
    };
    r->hooks.input_pump = [](mw_receiver *rr) {
        if (rr->input_capture && rr->input_capture->pump) mw_input_drain_tap_queue(rr);
    };
    c->perm.poll = &c->perm_poll;
    mw_trackpad_glue_setup(&c->trackpad, r, &c->post);
    r->hooks.watch_running = [](mw_receiver *rr) {
        return rr->input_capture && rr->input_capture->watch.record.active;
    };
    r->hooks.visit_outcome = [](mw_receiver *rr, int) {
        // The dispatcher stepped the visit; the state before it is no longer known here.
        if (rr->input_capture) visit_carry_out(rr->input_capture, -1);
    };
}

void mw_input_capture_teardown(mw_input_capture *c) {
    if (!c->r) return;
    mw_input_permission_poll_stop(c);
    mw_input_capture_stop(c);
    mw_input_release_held(&c->post);
    mw_trackpad_glue_exit(&c->trackpad);
    c->post.trackpad_apply = nullptr;
    c->post.trackpad_restore = nullptr;
    c->r->hooks.natural_scroll_read = nullptr;
    c->r->hooks.input_capture_apply = nullptr;
    c->r->hooks.open_pane = nullptr;
    c->r->hooks.input_pump = nullptr;
    c->r->hooks.local_input_counter = nullptr;
    mw_local_input_watch(c->r, false);
    c->r->hooks.watch_running = nullptr;
    c->r->input_capture = nullptr;
    if (c->x_poster) {
        c->post.poster = mw_poster{};
        mw_x_poster_close(c->x_poster);
        c->x_poster = nullptr;
    }
}

bool mw_input_capture_wanted(const mw_receiver *r, const mw_input_capture *c) {
    (void)c;
    const mw_input_ops *in = r->ops.input;
    void *state = r->input;
    bool visiting = MW_OP(in, visit_is_visiting, false, state);
    bool lease = MW_OP(in, watch_lease_active, false, state);
    bool sender_drives = watch_switch() && (lease || strcmp(r->control_mode, "senderMaster") == 0);
    if (visiting || sender_drives || !receiver_master(r)) return false;
    // Keys typed here go only to a Mac this receiver paired with, over the sealed session.
    if (r->sock < 0 || !mw_session_live(r->sock >= 0, r->session_live)) return false;
    if (__atomic_load_n(&r->session.state, __ATOMIC_ACQUIRE) != MW_SESSION_SECURE) return false;
    if (r->permission_bits) return false;
    if (r->forwarding_blocked) return false; // the window is not full screen
    // The user may keep this machine's keyboard and mouse to itself.
    if (!MW_OP(r->ops.windows, share_input_enabled, true)) return false;
    return !MW_OP(r->ops.windows, pairing_card_shown, false);
}

void mw_input_permission_poll_start(mw_input_capture *c) {
    if (c->perm_thread.joinable()) return;
    c->perm_stop = false;
    c->perm_thread = std::thread(poll_thread, c);
}

void mw_input_permission_poll_stop(mw_input_capture *c) {
    if (!c->perm_thread.joinable()) return;
    {
        std::lock_guard<std::mutex> hold(c->perm_lock);
        c->perm_stop = true;
    }
    c->perm_wake.notify_all();
    c->perm_thread.join();
}

bool mw_input_may_post(const mw_input_capture *c) {
    return access_now(c).post;
}

void mw_input_open_pane(mw_receiver *r, int pane, const char *reason) {
    mw_input_capture *c = r ? r->input_capture : nullptr;
    if (!c || (pane != 1 && pane != 2)) return;
    if (r->blank.blanked) mw_imac_restore_for(r, "opening System Preferences on the iMac");
    mw_permission_ask_open(r, &c->perm, pane, mw_receiver_now_ms(r), reason);
}

void mw_input_capture_start(mw_input_capture *c) {
    if (c->tap) return;
    if (!access_now(c).listen) return;
    char err[160] = "";
    {
        std::lock_guard<std::mutex> hold(c->feed.lock);
        c->feed.ring = mw_input_ring{};
        c->feed.state = mw_tap_state{};
    }
    c->feed.capture_active = true;
    // Posts made while no tap listened are never seen by this one: their marks would only ever
    // be taken by a person's matching input within the mark's time.
    mw_post_marks_clear(&c->marks);
    c->tap = c->platform.tap_start(mw_tap_feed_raw, &c->feed, &c->marks, err, sizeof err);
    if (!c->tap) {
        if (!c->tap_refused_logged)
            fprintf(stderr, "[input] global event tap unavailable (%s); pointer disabled, SDL keys "
                            "only\n", err);
        c->tap_refused_logged = true;
        return;
    }
    fprintf(stderr, "[input] global event tap enabled for receiverMaster mode (consume=%s)\n",
            access_now(c).post ? "true" : "false");
}

void mw_input_capture_stop(mw_input_capture *c) {
    c->feed.capture_active = false;
    mw_input_walk_stop(c);
    if (c->hold.detach)
        fprintf(stderr, "[input] iMac mouse attached to the iMac's pointer again\n");
    c->hold = mw_input_hold{};
    if (c->tap) {
        c->platform.tap_stop(c->tap);
        c->tap = nullptr;
    }
    clear_ring(c);
}

void mw_main_apply_input_capture(mw_receiver *r) {
    mw_input_capture *c = r ? r->input_capture : nullptr;
    if (!c) return;
    bool wanted = mw_input_capture_wanted(r, c);
    mw_capture_path was = c->path;
    mw_input_stats_reset(&c->stats, wanted, loop_ns(c));
    if (!wanted) {
        mw_input_capture_stop(c);
        if (r->sock < 0 || !receiver_master(r)) forget_session(c);
        set_window(r, false, false);
        c->path = MW_CAPTURE_OFF;
        if (was != MW_CAPTURE_OFF || !c->applied)
            fprintf(stderr, "[input] input capture disabled\n");
        c->applied = true;
        return;
    }
    mw_input_access access = access_now(c);
    mw_disp_info info{};
    if (MW_OP(r->ops.display, get_info, -1, r->display, &info) == 0) {
        c->fwd.bounds[2] = info.mode_width;
        c->fwd.bounds[3] = info.mode_height;
    }
    if (!c->brightness_checked) {
        c->brightness_checked = true;
        fprintf(stderr, "[input] brightness keys %s\n",
                brightness_keys_decode() ? "are read from the event's fields"
                                         : "stay on the iMac: the event's fields disagree with "
                                           "AppKit");
    }
    c->fwd.swipe_key = mw_modifier_name_parse(c->post.swipe_key);
    if (c->tap && !access.listen) mw_input_capture_stop(c);
    mw_input_capture_start(c);
    c->path = c->tap ? MW_CAPTURE_TAP : MW_CAPTURE_WINDOW_KEYS;
    apply_hold(c, true);
    set_window(r, true, c->tap == nullptr);
    if (was != c->path || !c->applied)
        fprintf(stderr, "[input] receiverMaster capture path = %s; %s; %s\n", path_name(c->path),
                c->tap ? "HID pointer input" : "pointer disabled",
                access.listen ? (access.post ? "Input Monitoring and Accessibility granted"
                                             : "Input Monitoring granted, Accessibility missing")
                              : (access.post ? "Input Monitoring missing, Accessibility granted"
                                             : "Input Monitoring and Accessibility missing"));
    c->applied = true;
}

uint64_t mw_local_input_count(const mw_input_capture *c) {
    return c->presence_count.load() + c->feed.presence_events.load();
}

void mw_local_input_watch(mw_receiver *r, bool on) {
    mw_input_capture *c = r ? r->input_capture : nullptr;
    if (!c) return;
    if (on && !c->presence_on) {
        char err[160] = "";
        c->presence_tap = c->platform.tap_start(presence_raw, c, &c->marks, err, sizeof err);
        if (!c->presence_tap)
            fprintf(stderr, "[input] presence monitors unavailable: %s\n", err);
    } else if (!on && c->presence_on && c->presence_tap) {
        c->platform.tap_stop(c->presence_tap);
        c->presence_tap = nullptr;
    }
    c->presence_on = on;
    c->presence_taken = mw_local_input_count(c);
}

mw_tap_wake_facts mw_input_tap_wake_facts(const mw_receiver *r) {
    const mw_input_capture *c = r ? r->input_capture : nullptr;
    mw_tap_wake_facts f;
    if (!c) return f;
    f.present = f.thread_running = c->tap != nullptr;
    f.last_wake_ns = c->feed.last_wake_ns.load();
    return f;
}

bool mw_local_input_take(mw_receiver *r) {
    mw_input_capture *c = r ? r->input_capture : nullptr;
    if (!c || !c->presence_on) return false;
    uint64_t now = mw_local_input_count(c);
    bool seen = now != c->presence_taken;
    c->presence_taken = now;
    return seen;
}

void mw_input_walk_stop(mw_input_capture *c) {
    if (!c->walk_thread.joinable()) return;
    int real = c->feed.walk_real_input.load();
    bool finished = c->walk_done.load() && !c->walk_failed.load();
    c->walk_cancel = true;
    c->walk_thread.join();
    c->feed.walk_running = false;
    uint64_t posted = c->walk_posted.load(), heard = c->feed.walk_heard.load();
    // Moves posted through X that the tap never heard measured nothing of the forwarding: the
    // walk did not do what it is for, whatever its thread thinks.
    bool unheard = c->walk_through_x && posted > 0 && heard == 0;
    char why[48];
    if (real) snprintf(why, sizeof why, "cancelled: real input (%u)", static_cast<unsigned>(real));
    else if (c->walk_stop_file) snprintf(why, sizeof why, "cancelled: input-walk-stop");
    else if (c->walk_failed.load() || unheard)
        snprintf(why, sizeof why, "failed");
    else snprintf(why, sizeof why, "%s", finished ? "finished" : "cancelled");
    fprintf(stderr, "[input] walk %s seconds=%u rate_hz=%d posted=%llu skipped=%llu\n", why,
            c->walk_seconds, kMwWalkRateHz, static_cast<unsigned long long>(posted),
            static_cast<unsigned long long>(c->walk.skipped));
    if (c->walk_through_x)
        fprintf(stderr,
                "[input] walk moves heard by the tap and queued for the Mac: %llu of %llu\n",
                static_cast<unsigned long long>(heard), static_cast<unsigned long long>(posted));
}

void mw_input_drain_tap_queue(mw_receiver *r) {
    mw_input_capture *c = r ? r->input_capture : nullptr;
    if (!c || c->path != MW_CAPTURE_TAP) return;
    // The packets just read may have opened a pane or the pairing card, started a visit or ended
    // the session; the path follows only at the next pass, so ask again before forwarding.
    if (!mw_input_capture_wanted(r, c)) return;
    drain_some(c, true, mw_receiver_now_ms(r), kDrainPerPump);
}

void mw_input_pass_start(mw_receiver *r) {
    mw_input_capture *c = r ? r->input_capture : nullptr;
    if (!c) return;
    // Kept until the tap's ring is drained in this pass (see mw_input_loop_step).
    if (heartbeat(c)) c->stall_passed = true;
}

void mw_input_permission_step(mw_receiver *r) {
    mw_input_capture *c = r ? r->input_capture : nullptr;
    if (!c) return;
    // The permissions the poll read, and an open ask followed until it ends.
    uint64_t core_now = mw_receiver_now_ms(r);
    if (!c->perm_stepped || core_now < c->perm_mark ||
        core_now - c->perm_mark >= kPermissionStepMs) {
        c->perm_stepped = true;
        c->perm_mark = core_now;
        mw_permission_watch_step(r, &c->perm, core_now);
        banner_step(c);
    }
}

void mw_input_watch_step(mw_receiver *r) {
    mw_input_capture *c = r ? r->input_capture : nullptr;
    if (c) mw_watch_host_step(&c->watch, mw_receiver_now_ms(r));
}

void mw_input_lock_probe_step(mw_receiver *r) {
    mw_input_capture *c = r ? r->input_capture : nullptr;
    if (!c) return;
    mw_lock_probe_tick(&c->lock_probe, mw_lock_probe_host_ops(), r, lock_probe_switch);
    // At a lock screen no forwarding tap runs: without the monitors nobody's input is counted.
    bool probe_watch = mw_lock_probe_watching(&c->lock_probe);
    if (probe_watch != c->probe_watch) {
        c->probe_watch = probe_watch;
        mw_local_input_watch(r, probe_watch);
    }
}

void mw_input_forward_step(mw_receiver *r, uint64_t now_ms) {
    mw_input_capture *c = r ? r->input_capture : nullptr;
    if (!c) return;
    // The path follows the connection, the session and the mode without each of them calling.
    // It is settled before the switch files are read again: a changed delta setting tells the
    // Mac to restart its motion only when this pass forwards.
    bool wanted = mw_input_capture_wanted(r, c);
    if (!c->applied || wanted != (c->path != MW_CAPTURE_OFF)) mw_main_apply_input_capture(r);
    bool forwarding = c->path != MW_CAPTURE_OFF;
    // What shapes the moves: the receivers the Mac drives, and its gain when it set one.
    c->fwd.receivers = c->post.receivers;
    c->fwd.natural = r->natural_scroll.load() != 0;
    if (!c->switches_read || now_ms < c->switches_mark || now_ms - c->switches_mark >= kSwitchesMs) {
        c->switches_mark = now_ms;
        read_switches(c, forwarding);
        if (c->tap) apply_hold(c, true); // "input-keep-attached" may have come or gone
    }
    mw_input_gain_set(&c->fwd.gain, mw_input_gain_clamp(r->mac_input_gain, c->file_gain));
    // Scrolling's direction may change in the settings while a session runs: looked at once a
    // second.
    mw_main_natural_scroll_reread(r);
    // Which Apple mouse and trackpad this machine's input comes from, for the messages.
    if (receiver_master(r) && r->sock >= 0 &&
        (!c->census_run || now_ms < c->census_mark || now_ms - c->census_mark >= kCensusMs)) {
        c->census_run = true;
        c->census_mark = now_ms;
        c->fwd.products = mw_input_hid_census(c->census_root);
    }
    drain_ring(c, c->path == MW_CAPTURE_TAP, now_ms);
    // Releases let through during a stall never reached the Mac: once what was queued before it
    // has gone (the ring fits in one drain), what the Mac still holds goes up.
    if (c->stall_passed) mw_input_release_all_to_mac(&c->fwd);
    c->stall_passed = false;
    // The Mac's input gets a new posting budget; what it carried goes out first.
    mw_input_post_pass(&c->post);
    // The posted keys' times come from the poster's clock (the loop's, once set up).
    mw_input_key_timeout_tick(&c->post, mw_input_post_now_ms(&c->post));
}

void mw_input_send_step(mw_receiver *r, uint64_t now_ms) {
    mw_input_capture *c = r ? r->input_capture : nullptr;
    if (!c) return;
    bool forwarding = c->path != MW_CAPTURE_OFF;
    if (forwarding) modifier_sync(c, now_ms);
    drain_window(c, forwarding);
}

void mw_input_pass_end(mw_receiver *r, uint64_t now_ms) {
    mw_input_capture *c = r ? r->input_capture : nullptr;
    if (!c) return;
    bool forwarding = c->path != MW_CAPTURE_OFF;
    walk_step(c, now_ms);
    if (c->post.visit.state != MW_VISIT_NONE) {
        int before = c->post.visit.state;
        bool in_front = MW_OP(r->ops.display, on_active_space, true, r->display);
        mw_visit_tick(&c->post.visit_todo, &c->post.visit, now_ms, in_front, false);
        visit_carry_out(c, before);
    }
    char line[2048], gestures[256];
    if (c->stats.enabled &&
        mw_input_stats_report(&c->stats, loop_ns(c), forwarding ? path_name(c->path) : "paused",
                              false, line, sizeof line) &&
        mw_input_stats_gesture_line(&c->stats, gestures, sizeof gestures))
        fprintf(stderr, "%s %s\n", line, gestures);
}

void mw_input_loop_step(mw_receiver *r, uint64_t now_ms) {
    mw_input_pass_start(r);
    mw_input_permission_step(r);
    mw_input_watch_step(r);
    mw_input_lock_probe_step(r);
    mw_input_forward_step(r, now_ms);
    mw_input_send_step(r, now_ms);
    mw_input_pass_end(r, now_ms);
}
