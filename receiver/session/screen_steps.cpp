/*
 * Connects the decision records to the running receiver: each step gathers the clock, session and
 * input facts, asks a record for an answer and passes it to the display, the presenter or a hook.
 * The steps share their state through mw_receiver; mw_step_handover, for one, stores the answer
 * that mw_step_aside and mw_step_standby_scene read. They are built to be called again and again,
 * and some hold themselves to a period with a mark of their own. Several do nothing while watching
 * runs, so that they leave the screen to it.
 */
#include "receiver/session/screen_steps.h"

#include "platform/power/console.h"
#include "receiver/base/time_stamp.h"
#include "receiver/input/period.h"
#include "receiver/session/blanking.h"
#include "receiver/session/supervision_rules.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool watching(mw_receiver *r) {
    return r->hooks.watch_running && r->hooks.watch_running(r);
}
bool live(mw_receiver *r) {
    return mw_session_live(r->sock >= 0, r->session_live);
}

// When the period is due, the mark moves to the present time, so the next period counts from this
// call and not from a fixed grid.
bool due(mw_receiver *r, uint64_t *mark, uint64_t period) {
    return mw_period_due(mw_receiver_now_ms(r), mark, period, nullptr) != MW_PERIOD_NOT_DUE &&
           ((*mark = mw_receiver_now_ms(r)), true);
}

// Without the hook both ages stay -1, so callers must test for >= 0 before they take a small age
// as recent input.
void input_ages(mw_receiver *r, int64_t *touched, int64_t *any) {
    *touched = *any = -1;
    if (r->hooks.local_input_ages) r->hooks.local_input_ages(r, touched, any);
}

// Adding 0.5 before the cut rounds to the nearest: 1.0 gives 255 and 0.5 gives 128. Holds for
// values from 0 to 1.
int to_byte(double v) {
    return static_cast<int>(v * 255.0 + 0.5);
}

// An unset or later time gives 0, where the plain unsigned difference would be meaningless or
// wrap.
uint64_t since(uint64_t now, uint64_t t) {
    return t && now >= t ? now - t : 0;
}

} // namespace

void mw_step_panel_refresher(mw_receiver *r) {
    if (watching(r)) return;
    auto now = static_cast<int64_t>(mw_receiver_now_ms(r));
    // Runs before the blanked test below, because screen time gathers only while the panel is not
    // blanked.
    mw_refresher_account(&r->refresher, now, !r->blank.blanked && r->stream_active && r->tile_path);
    if (!r->blank.blanked) return;
    int before = r->refresher.state;
    int state = mw_refresher_step(&r->refresher, now);
    if (before == MW_REFRESHER_REFRESHING && state == MW_REFRESHER_DARK)
        fprintf(stderr, "[main] %s panel refresher done; dark\n", mw_main_time_stamp());
    // Colours repaint every 50 ms so that the blends look smooth; a dark panel needs a fill only
    // every 2 s. A change of state paints at once.
    int64_t gap = state == MW_REFRESHER_REFRESHING ? 50 : 2000;
    if (state == r->blank.last_state && now - r->blank.last_fill < gap) return;
    mw_rgb c = mw_refresher_colour(&r->refresher, now);
    // Sent with every fill, so a brightness raised in the meantime goes down again at the next
    // one.
    MW_OPV(r->ops.display, set_brightness, 0.0);
    MW_OPV(r->ops.display, fill, r->display, to_byte(c.r), to_byte(c.g), to_byte(c.b));
    r->blank.last_fill = now;
    r->blank.last_state = state;
}

// Returns null when full screen need not wait. Only the exact value "0" in the environment
// switches the waiting off; unset or anything else leaves it on.
const char *mw_fullscreen_wait_reason(mw_receiver *r) {
    const char *v = getenv("MW_RECEIVER_FULLSCREEN_WAIT_UNLOCK");
    if (v && strcmp(v, "0") == 0) return nullptr;
    if (MW_OP(r->ops.display, display_asleep, false)) return "the display is asleep";
    if (mw_console_locked()) return "the screen is locked";
    return nullptr;
}

bool mw_fullscreen_wait_any(mw_receiver *r) {
    return mw_fullscreen_wait_reason(r) != nullptr;
}

// Does more than answer: once nothing stands in the way, it enters the mode if a picture is still
// wanted, or drops the pending wait if not.
bool mw_fullscreen_waits(mw_receiver *r) {
    const mw_display_ops *disp = r->ops.display;
    if (!MW_OP(disp, fullscreen_wait_pending, false, r->display)) return false;
    if (mw_fullscreen_wait_any(r)) return true;
    if (MW_OP(disp, wants_picture, false, r->display)) {
        MW_OPV(disp, apply_mode, r->display);
        // Asked again because applying the mode may have left the wait pending.
        return MW_OP(disp, fullscreen_wait_pending, false, r->display);
    }
    MW_OPV(disp, fullscreen_wait_clear, r->display);
    return false;
}

void mw_step_fullscreen_check(mw_receiver *r) {
    if (watching(r) || !r->tile_path || r->sock < 0 || !r->presenter || mw_picture_aside(r)) return;
    if (!due(r, &r->fullscreen_mark, 250)) return;
    const mw_presenter_ops *pres = r->ops.presenter;
    bool counts = MW_OP(pres, window_counts_as_full_screen, false, r->presenter);
    // In a windowed run full screen is not needed, so forwarding is never blocked on that account.
    bool needed = !r->windowed;
    bool blocked = needed && !counts;
    if (blocked != r->forwarding_blocked) {
        // Stored before the hook runs, since the hook gets only the receiver and has to find the
        // new value there.
        r->forwarding_blocked = blocked;
        fprintf(stderr, "[input] %s %s\n", mw_main_time_stamp(),
                blocked
                    ? "window not full screen: the iMac's own mouse works it (nothing forwarded)"
                    : "window full screen: the iMac's mouse drives the Mac again");
        MW_OPV(&r->hooks, input_capture_apply, r);
    }
    uint64_t now = mw_receiver_now_ms(r);
    if (!counts && needed && mw_fullscreen_wait_reason(r)) {
        // While the display sleeps or the screen is locked, the retry clock keeps restarting, so
        // no try is spent. The first one then comes at least 1500 ms after the last reset.
        mw_fullscreen_retry_reset(&r->fullscreen, now);
    } else if (needed && mw_fullscreen_retry_due(&r->fullscreen, now, r->stream_active, counts)) {
        // A window the user asked for (--windowed) is never pushed back into full screen.
        fprintf(stderr,
                "[main] %s window not full screen in a streaming session; re-entering (try %d)\n",
                mw_main_time_stamp(), r->fullscreen.tries);
        MW_OPV(pres, window_left_full_screen, r->presenter);
    }
}

void mw_step_fullscreen_wait(mw_receiver *r) {
    if (!due(r, &r->fullscreen_wait_mark, 250)) return;
    bool waits = mw_fullscreen_waits(r);
    if (waits == r->fullscreen_waiting) return;
    r->fullscreen_waiting = waits;
    if (waits) {
        // The reason is read anew and may be null by now, for example when the wait is still
        // pending after apply_mode, hence the fallback text.
        const char *why = mw_fullscreen_wait_reason(r);
        fprintf(stderr, "[main] %s full screen waits: %s\n", mw_main_time_stamp(),
                why ? why : "cleared");
    } else {
        fprintf(stderr, "[main] %s full screen: the wait is over\n", mw_main_time_stamp());
    }
}

void mw_step_standby_blank(mw_receiver *r) {
    if (!r->keep_unlocked || watching(r)) return;
    int64_t touched = -1, any = -1;
    input_ages(r, &touched, &any);
    // Movement counts as well as touches, and the age must be known. The window of 1 s lets a step
    // that comes a little late still see the input.
    bool recent = any >= 0 && any < 1000;
    int answer = mw_blank_timer_step(&r->blank_timer, mw_receiver_now_ms(r), live(r), recent);
    if (answer == 1)
        mw_imac_blank(r, true, "standby has been up a while");
    else if (answer == 2)
        mw_imac_blank(r, false, live(r) ? "a Mac connected" : "the iMac was touched");
}

// Runs once for each deadline: 0 means none is set, and it is cleared before the work.
void mw_step_unblank_follow_up(mw_receiver *r) {
    if (!r->unblank_deadline || mw_receiver_now_ms(r) < r->unblank_deadline) return;
    r->unblank_deadline = 0;
    const mw_display_ops *d = r->ops.display;
    int supported = 0;
    int als = MW_OP(d, als_enabled, -1, &supported);
    // The first flag says whether the state could be read at all, so that -1 is not taken for
    // "on".
    mw_unblank_auto_brightness(r, als >= 0, als);
    // Read a second time so that the log shows the state after the adjustment above.
    als = MW_OP(d, als_enabled, -1, &supported);
    fprintf(stderr, "[main] %s 5 s after the un-blank: brightness %.2f, auto-brightness %s\n",
            mw_main_time_stamp(), MW_OP(d, get_brightness, -1.0),
            als < 0 ? "unknown"
            : als   ? "on"
                    : "off");
}

// Gathers the facts afresh on every call, so the tick and the hold test each see the receiver as
// it is at that moment. An empty sender name is passed as null.
mw_way_session_facts mw_way_session_of(mw_receiver *r) {
    mw_way_session_facts s{};
    s.display = r->display;
    s.socket = r->sock;
    s.connected = live(r);
    s.sender_name = r->sender_name[0] ? r->sender_name : nullptr;
    s.picture_waiting = r->handover_held;
    s.stream_active = r->stream_active;
    s.presenter = r->presenter;
    return s;
}

void mw_step_way_in(mw_receiver *r) {
    const mw_display_ops *d = r->ops.display;
    if (!d || !d->way_in_session_tick) return;
    const mw_way_session_facts s = mw_way_session_of(r);
    d->way_in_session_tick(&s, mw_receiver_now_ms(r));
}

// Without the operation nothing holds the picture back, and mw_step_handover_release can go ahead.
bool mw_way_in_holds(mw_receiver *r) {
    const mw_display_ops *d = r->ops.display;
    if (!d || !d->way_in_holds) return false;
    const mw_way_session_facts s = mw_way_session_of(r);
    return d->way_in_holds(&s);
}

void mw_step_handover_release(mw_receiver *r) {
    // A release needs a held picture, a first frame that has arrived, an open socket and a
    // presenter, and the way in must have let go.
    if (watching(r) || !r->handover_held || !r->handover_first_held_ms || r->sock < 0 ||
        !r->presenter || mw_way_in_holds(r))
        return;
    uint64_t now = mw_receiver_now_ms(r);
    // Cleared first, which makes this a single release: the next step returns at the test above.
    r->handover_held = false;
    MW_OPV(r->ops.display, set_streaming, r->display, true);
    MW_OPV(&r->hooks, first_picture_steps, r);
    r->stream_active = true;
    snprintf(r->status_key, sizeof r->status_key, "receiver.status.stream_active");
    MW_OPV(r->ops.presenter, schedule_plan, r->presenter);
    // With the scene begun at 10000, the first frame held at 10800 and now 12000, this logs 2000
    // ms and the picture in at 800 ms. Where no scene start was noted, both are 0.
    fprintf(stderr,
            "[main] %s first picture after the hand-over's %llu ms (picture in at %llu ms; %u "
            "frames while held, the last %llu ms before the sunrise)\n",
            mw_main_time_stamp(), static_cast<unsigned long long>(since(now, r->handover_scene_ms)),
            static_cast<unsigned long long>(r->handover_scene_ms && r->handover_first_held_ms >=
                                                                        r->handover_scene_ms
                                                ? r->handover_first_held_ms - r->handover_scene_ms
                                                : 0),
            static_cast<unsigned>(r->handover_frames),
            static_cast<unsigned long long>(since(now, r->handover_last)));
}

void mw_step_aside(mw_receiver *r) {
    uint64_t now = mw_receiver_now_ms(r);
    bool is_live = live(r);
    bool touched = false, moved = false;
    if (!is_live) {
        // Only the idle case is held to 100 ms, so a new session hides the window at the very next
        // step.
        if (!due(r, &r->aside_mark, 100)) return;
        int64_t t = -1, any = -1;
        input_ages(r, &t, &any);
        // A touch counts for 500 ms and any input for 1 s. An unknown age of -1 counts as neither.
        touched = t >= 0 && t < 500;
        moved = any >= 0 && any < 1000;
    }
    int answer = mw_aside_step(&r->aside, now, is_live, touched, moved);
    if (watching(r) && answer == 2) answer = 0;
    bool quiet = false;
    if (is_live) {
        // A live session wipes the idle start, so the automatic window cannot come from an idle
        // time before it.
        r->idle_screen_since = 0;
        r->session_ended = false;
    } else if (r->aside_auto &&
               mw_aside_auto_due(now, r->idle_screen_since, is_live,
                                 MW_OP(r->ops.display, busy, false, r->display),
                                 r->handover_answer == 1,
                                 MW_OP(r->ops.display, switching, false, r->display))) {
        // Kept before the flag is cleared, as it picks the log line below.
        bool after_goodbye = r->session_ended;
        // Cleared even if the window is already up, so each idle start leads to one attempt at
        // most.
        r->idle_screen_since = 0;
        r->session_ended = false;
        // False when the touch handled above has just opened the window; the answer is then 1
        // already and its own log line is used.
        if (mw_aside_show(&r->aside, now)) {
            fprintf(stderr, "[main] %s %s\n", mw_main_time_stamp(),
                    after_goodbye ? "the Mac has left: the ready window after the goodbye, not the "
                                    "full-screen standby"
                                  : "no Mac yet: the ready window, not the full-screen standby");
            answer = 1;
            quiet = true;
        }
    }
    if (answer == 1) {
        if (!quiet)
            fprintf(stderr,
                    "[main] %s the iMac was used on standby: its desktop, with the ready window, "
                    "until a Mac connects\n",
                    mw_main_time_stamp());
        MW_OPV(r->ops.display, set_ready_window, r->display, true);
    } else if (answer == 2) {
        fprintf(stderr, "[main] %s %s\n", mw_main_time_stamp(),
                is_live ? "a Mac connected: the picture takes the screen"
                        : "no input on the iMac for a while: the standby again");
        MW_OPV(r->ops.display, set_ready_window, r->display, false);
    }
}

void mw_step_handover(mw_receiver *r) {
    uint64_t now = mw_receiver_now_ms(r);
    if (!live(r)) {
        // The timer is stepped only without a session, and its answer is stored for the steps that
        // choose the window and the scene.
        int answer = mw_handover_timer_step(&r->handover, now, r->tb_link_present);
        if (answer != r->handover_answer)
            fprintf(stderr, "[main] %s %s\n", mw_main_time_stamp(),
                    answer ? "a Mac is on the cable: the hand-over while it connects"
                           : "no Mac connected yet: standby");
        r->handover_answer = answer;
        return;
    }
    // The session ends the wait. The answer is set to 0 here too, because the timer is not stepped
    // again until the session is over.
    mw_handover_timer_clear(&r->handover);
    r->handover_answer = 0;
    if (watching(r) || r->cursor_warned.load()) return;
    uint64_t cursor = r->last_cursor_ms.load(), frame = r->last_frame_ms.load();
    // Warns only when frames are fresh but the cursor is not: at 20000, a frame from 19500 and a
    // cursor from 17900 do it. Stamps later than `now`, which was read first, are left out because
    // the difference would wrap.
    if (cursor && frame && cursor <= now && frame <= now && now - frame < 2000 &&
        now - cursor >= 2000) {
        r->cursor_warned.store(true);
        fprintf(stderr, "[cursor] no cursor update for 2 s while streaming\n");
    }
}

// Returns -1 when there is no standby to draw, or when the display has no drawing operation;
// otherwise the answer of draw_standby.
int mw_step_standby_scene(mw_receiver *r) {
    if (watching(r) || (live(r) && r->stream_active)) return -1;
    int scene = mw_standby_scene_state(live(r), r->handover_answer == 1, r->aside.shown,
                                       r->session.has_identity != 0, mw_paired_macs(r),
                                       MW_OP(r->ops.windows, pairing_card_shown, false));
    // An active refresher overrides whatever scene was chosen.
    if (r->refresher.state != MW_REFRESHER_IDLE) scene = 2;
    uint64_t now = mw_receiver_now_ms(r);
    // Keeps the first moment of the hand-over scene, from which mw_step_handover_release measures.
    // A time of 0 becomes 1, as 0 means no scene.
    if (scene == 1 && !r->handover_scene_ms) r->handover_scene_ms = now ? now : 1;
    // Cleared only without a socket, so a change of scene during a connection does not lose the
    // start time.
    if (scene != 1 && r->sock < 0) r->handover_scene_ms = 0;
    MW_OPV(r->ops.display, set_session, r->display, live(r), r->handover_held);
    return MW_OP(r->ops.display, draw_standby, -1, r->display, scene, r->tb_link_present,
                 r->handover_answer == 1, mw_aside_may_show(&r->aside, now));
}
