/*
 * Runs the hand-over between the ready window and a connected Mac's picture as a state machine.
 * From idle it goes to light, while a cover goes up, then to sheet, while the window becomes full
 * screen under that cover, and to back once the session ends; plain is the branch in which the
 * window does not move. mw_way_tick advances the states, while mw_way_in_step and
 * mw_way_in_from_standby can start a way in. All progress sits in w->st, which belongs to one
 * mw_disp and starts afresh when another is passed in.
 */
#include "receiver/display/way/way_in.h"

#include "receiver/display/disp.h"
#include "receiver/display/picture_window.h"
#include "receiver/display/way/way_plan.h"

#include <cstdio>
#include <ctime>

namespace {

// Table members, each safe to call when the table leaves it out.
double now_of(const mw_way *w) {
    return w->ops.now ? w->ops.now(w->ops.ctx) : 0;
}
mw_light_backdrop *cover_of(const mw_way *w) {
    return w->ops.cover ? w->ops.cover(w->ops.ctx) : nullptr;
}
mw_scene_state *scene_of(const mw_way *w) {
    return w->ops.scene ? w->ops.scene(w->ops.ctx) : nullptr;
}
int scene_kind(const mw_way *w) {
    const mw_scene_state *s = scene_of(w);
    return s ? s->kind : MW_SCENE_NONE;
}
int in_full_screen(const mw_way *w) {
    return w->ops.in_full_screen ? w->ops.in_full_screen(w->ops.ctx) : 0;
}
int is_borderless(const mw_way *w) {
    return w->ops.is_borderless ? w->ops.is_borderless(w->ops.ctx) : 0;
}
// Unlike its neighbours, a missing member answers 1 here, because a 0 would leave the hand-over
// waiting for a window that nobody reports on.
int settled(const mw_way *w, int want) {
    return w->ops.settled ? w->ops.settled(w->ops.ctx, want) : 1;
}
int moving(const mw_way *w) {
    return w->ops.moving ? w->ops.moving(w->ops.ctx) : 0;
}
void apply_mode(mw_way *w, mw_disp *d) {
    if (w->ops.apply_mode) w->ops.apply_mode(w->ops.ctx, d);
}
void give_hold_back(mw_way *w, const char *reason) {
    if (w->ops.hold_give_back) w->ops.hold_give_back(w->ops.ctx, reason, 0);
}

// The cover is up and stays up (not on its way off).
int cover_holds(const mw_way *w) {
    // A cover that is fading out does not count, so callers treat it as gone and may ask for a new
    // one.
    const mw_light_backdrop *c = cover_of(w);
    return c && mw_light_is_up(c) && !mw_light_fading_out(c);
}
int cover_settled(const mw_way *w) {
    const mw_light_backdrop *c = cover_of(w);
    return c && mw_light_settled(c);
}

void clear_sheet(mw_way *w) {
    if (mw_scene_state *s = scene_of(w)) s->sheet = mw_sheet{};
}

void chrome_back(mw_way *w) {
    // The flag lets every exit path call this freely: the window's chrome is restored once and
    // later calls do nothing.
    if (!w->st.chrome_set) return;
    if (w->ops.set_chrome) w->ops.set_chrome(w->ops.ctx, 0, 0);
    w->st.chrome_set = 0;
}

void borderless_back(mw_way *w) {
    if (!w->st.borderless) return;
    // Cleared before the call, so the window is asked back a single time whatever the member
    // answers.
    w->st.borderless = 0;
    if (w->ops.borderless && w->ops.borderless(w->ops.ctx, 0))
        fprintf(stderr, "[disp] way back: the borderless window is put back as the ready window "
                        "was, under the cover\n");
}

const char *standby_word(const mw_way *w) {
    return w->st.was_window ? "window" : "screen";
}

int night_test(mw_disp *d) {
    time_t t = time(nullptr);
    struct tm local {};
    localtime_r(&t, &local);
    return mw_disp_night_now(d, local.tm_hour);
}

// Full screen may be asked for: not --windowed (the watch hold keeps the flag it cleared).
int full_screen_allowed(const mw_disp *d) {
    return d->watch_active ? d->watch_saved_fullscreen : d->fullscreen;
}

// Must run before the state is read or changed on behalf of d. The query functions further down do
// not reset anything; they compare the owner and answer 0 for another display. The ops table
// survives the reset.
void own(mw_way *w, const mw_disp *d) {
    if (w->st.owner == d) return;
    w->st = mw_way_state{};
    w->st.owner = d;
}

// Undoes whatever the way in may have changed before entering the plain state, so it can be called
// from the start of a way in or halfway through. no_screen records that the cover itself failed,
// which mw_way_in_step answers differently from the other reasons.
void way_plain(mw_way *w, const char *reason, int no_screen) {
    clear_sheet(w);
    chrome_back(w);
    borderless_back(w);
    w->st.state = MW_WAY_PLAIN;
    w->st.full_screen_used = 0;
    w->st.no_screen = no_screen;
    fprintf(stderr,
            "[disp] way in: %s: no full screen for this session, so the window does not "
            "move\n",
            reason);
}

void cover_up(mw_way *w, mw_disp *d) {
    // Called on every pass in the light state, so cover_asked limits it to one request. Until a
    // Mac is marked as connected nothing happens and the request stays open.
    if (w->st.cover_asked || !w->st.mac_connected) return;
    w->st.cover_asked = 1;
    if (cover_holds(w)) {
        fprintf(stderr, "[disp] way in: the covering window is up already: it stays as it is, "
                        "with no gap\n");
        return;
    }
    const int plain = w->st.plain || !mw_disp_arrival(d);
    const uint32_t colour = plain ? mw_way_plan_colour(1, w->st.night, 0) : w->st.way_colour;
    const char *text = plain ? "the plain cover" : "the sunrise's first dark";
    const void *picture = w->ops.picture ? w->ops.picture(w->ops.ctx) : nullptr;
    // A picture that is already waiting must not show through a half-faded cover, so the fade is
    // dropped. Otherwise it takes 0.2 s.
    const double fade_in = w->st.picture_waiting ? 0 : 0.2;
    if (mw_picture_window_cover_up(cover_of(w), picture, plain, colour, fade_in)) {
        fprintf(stderr, "[disp] way in: the cover goes up over the whole screen (%s, %s)\n", text,
                w->st.picture_waiting ? "a picture is waiting: opaque on its first frame"
                                      : "200 ms in");
        return;
    }
    // This changes the state, so a caller has to look at it again before going on as if the cover
    // were up.
    way_plain(w, "no covering window could be put up (no screen)", 1);
}

void way_in_begin(mw_way *w, mw_disp *d, double now) {
    mw_way_state &s = w->st;
    // Read before the state is overwritten. It is 1 when a Mac connects while the previous way
    // back still has its cover up; that cover is then kept, and the colour chosen to go with it.
    const int during_back = s.state == MW_WAY_BACK && cover_holds(w);
    s.night = night_test(d);
    s.plain = mw_disp_reduce_motion(d);
    s.way_colour = mw_way_plan_colour(during_back, s.night, 0);
    s.sheet_filled = s.full_screen_asked = s.asks = s.cover_asked = s.no_light = 0;
    s.over_logged = s.refused_logged = s.no_borderless_logged = s.back_passes = 0;
    s.start = now;
    if (w->ops.watch_moves) w->ops.watch_moves(w->ops.ctx);
    // Each of the three refusals below ends in the plain state. This one comes before the watch
    // test and reads the flag the watch saved, so a windowed run is logged as such even during a
    // watch.
    if (!full_screen_allowed(d)) {
        way_plain(w, "the window stays a window (no full screen, --windowed)", 0);
        return;
    }
    if (d->watch_active) {
        way_plain(w, "the window is held for the watch on the iMac", 0);
        return;
    }
    if (d->show_on_imac || d->stepped_aside) {
        way_plain(w, "the window has stepped aside", 0);
        return;
    }
    const int full = in_full_screen(w);
    const int borderless = is_borderless(w);
    s.full_screen_used = 1;
    // Remembers how the standby was shown. The way back uses it to decide whether it must wait for
    // the window to leave full screen.
    s.was_window = !full && !borderless;
    // Taken now, while the ready scene is still the current kind; mw_way_tick later uses it as the
    // colour the sheet starts from.
    s.cover_colour = static_cast<uint32_t>(mw_scene_kind_colour(scene_kind(w), mw_disp_is_dark(d)));
    s.state = MW_WAY_LIGHT;
    const char *cover_text = s.plain              ? "Reduce Motion: the plain cover"
                             : mw_disp_arrival(d) ? "the sunrise"
                                                  : "Sunrise and sunset off: the plain cover";
    const char *night = s.night ? "night" : "day";
    if (!during_back)
        fprintf(stderr,
                "[disp] way in: a Mac connects: the ready %s stays as it is under the "
                "covering window (%s, %s)\n",
                full ? "screen" : "window", night, cover_text);
    else
        fprintf(stderr,
                "[disp] way in: a Mac connects during the last way back: its cover stays "
                "up with no gap, the window %s (%s, %s)\n",
                borderless ? "still borderless over the screen"
                : full     ? "still in its Space"
                           : "on its way back",
                night, cover_text);
    // A first attempt without waiting for the next tick. If no Mac is marked as connected yet,
    // mw_way_tick repeats it.
    cover_up(w, d);
}

void sheet_filled(mw_way *w, double now) {
    w->st.sheet_filled = 1;
    chrome_back(w);
    if (!w->st.borderless)
        fprintf(stderr,
                "[disp] hand-over: the sheet fills the screen %.0f ms after full screen "
                "was asked\n",
                (now - w->st.asked_at) * 1000);
}

void full_screen_retry(mw_way *w, mw_disp *d, const char *reason, int as_move, double now) {
    mw_way_state &s = w->st;
    // mw_way_tick sets asks to 1 with the first request, so one retry is left: the first failure
    // raises it to 2, and the next one falls through to the borderless window.
    if (s.asks < 2) {
        s.asks += 1;
        s.asked_at = now;
        // The move is still under way, so nothing is asked again and only the clock restarts. With
        // the 2.5 s limit in sheet_step, a slow move gets about 5 s before the borderless window
        // is tried.
        if (as_move) {
            fprintf(stderr,
                    "[disp] way in: %s: the cover stays, and the move gets as long "
                    "again\n",
                    reason);
            return;
        }
        fprintf(stderr,
                "[disp] way in: %s: the cover stays, and full screen is asked again "
                "under it\n",
                reason);
        // A window that already reports full screen is toggled, while one outside it has the
        // display's mode applied again.
        if (in_full_screen(w)) {
            if (w->ops.toggle_full_screen) w->ops.toggle_full_screen(w->ops.ctx);
        } else {
            apply_mode(w, d);
        }
        return;
    }
    // The last resort. When it fails the cover stays up and a later pass tries again, with the
    // message logged once for each way in.
    if (!w->ops.borderless || !w->ops.borderless(w->ops.ctx, 1)) {
        s.asked_at = now;
        if (!s.no_borderless_logged)
            fprintf(stderr,
                    "[disp] way in: %s; no borderless window either (in its Space after "
                    "all, or no screen): the cover stays and waits\n",
                    reason);
        s.no_borderless_logged = 1;
        return;
    }
    s.borderless = 1;
    fprintf(stderr,
            "[disp] way in: %s, asked %d times: the cover stays, and this session's "
            "picture shows in a borderless window over the whole screen, made under the "
            "cover\n",
            reason, s.asks);
    // A borderless window has no move to wait for, so the sheet counts as filled at once.
    s.sheet_filled = 1;
    chrome_back(w);
}

void way_back_begin(mw_way *w) {
    mw_way_state &s = w->st;
    s.state = MW_WAY_BACK;
    s.way_colour = mw_way_plan_colour(1, s.night, 0);
    clear_sheet(w);
    chrome_back(w);
    // Zero passes means the wait has not begun; way_back_tick starts its clock once the dark kind
    // is over.
    s.back_start = 0;
    s.back_passes = 0;
    mw_light_backdrop *cover = cover_of(w);
    // Applies when the window was really moved and no cover is up. Without one, the change back to
    // the ready window would be seen, so the plain cover goes up with no fade.
    if (s.full_screen_used && (s.borderless || s.full_screen_asked) && cover &&
        !mw_light_is_up(cover)) {
        const void *picture = w->ops.picture ? w->ops.picture(w->ops.ctx) : nullptr;
        if (mw_picture_window_cover_up(cover, picture, 1, s.way_colour, 0))
            fprintf(stderr, "[disp] way back: nothing covers the last picture: the plain cover "
                            "over it at once\n");
    }
    fprintf(stderr,
            "[disp] way back: the session is over: the ready %s comes back under the "
            "cover\n",
            standby_word(w));
}

// Waits for the window to be back, then counts passes: the first notes the time, the third starts
// the cover's fade, and a later one ends the hand-over. The early returns keep the count at zero
// until the window has settled.
void way_back_tick(mw_way *w, double now) {
    mw_way_state &s = w->st;
    const int kind = scene_kind(w);
    if (kind == MW_SCENE_DARK) return; // its short hold first
    borderless_back(w);
    // The ready scene can come back as a window even if it filled the screen before, and then the
    // line below must wait for it to leave full screen.
    if (kind == MW_SCENE_WINDOW) s.was_window = 1;
    if (s.full_screen_asked && s.was_window && !settled(w, 0)) return;
    if (s.back_passes == 0) {
        s.back_start = now;
        s.back_passes = 1;
        return;
    }
    s.back_passes += 1;
    mw_light_backdrop *cover = cover_of(w);
    // The count rises by one on each pass, so this block runs once and the fade is not restarted.
    if (s.back_passes == 3) {
        if (cover) mw_light_space_check(cover, "before the cover fades off the ready window");
        give_hold_back(w, "the ready window is back under the cover");
        s.back_fade = cover ? mw_light_fade_out_time(cover) : 0.3;
        if (cover) mw_light_fade_out(cover, s.back_fade);
        fprintf(stderr,
                "[disp] way back: the ready %s is back as it was: the cover fades out "
                "over %.1f s\n",
                standby_word(w), s.back_fade);
    }
    // The time runs from the first counted pass, not from the start of the fade. With the 0.3 s
    // used when there is no cover, the way ends 0.5 s after back_start at the earliest. Testing
    // the passes first keeps an old back_fade from being used.
    if (s.back_passes < 3 || now - s.back_start < s.back_fade + 0.2) return;
    clear_sheet(w);
    chrome_back(w);
    borderless_back(w);
    give_hold_back(w, "the hand-over is over");
    fprintf(stderr, "[disp] hand-over: the ready %s again\n", standby_word(w));
    s.state = MW_WAY_IDLE;
    s.sheet_filled = s.full_screen_asked = s.no_light = s.full_screen_used = s.cover_asked = 0;
}

// The sheet, while it does not yet fill the screen.
void sheet_step(mw_way *w, mw_disp *d, double now) {
    mw_way_state &s = w->st;
    if (s.borderless) {
        s.sheet_filled = 1;
        chrome_back(w);
        return;
    }
    // The window must not move while the cover is still see-through. Pushing asked_at forward
    // keeps this wait from counting against the time limits below.
    if (!cover_settled(w)) {
        if (!cover_holds(w)) {
            // Reopens the request, since cover_up would otherwise return at once for a cover that
            // has disappeared.
            s.cover_asked = 0;
            cover_up(w, d);
        }
        s.asked_at = now;
        return;
    }
    // A refusal by macOS is not a failed attempt: the clock is held, no retry is used up, and the
    // reason is logged once.
    if (d->fullscreen_deferred) {
        if (!s.refused_logged)
            fprintf(stderr, "[disp] way in: macOS refuses full screen now (the screen locked or "
                            "asleep): the cover stays, and full screen is asked when it allows\n");
        s.refused_logged = 1;
        s.asked_at = now;
        return;
    }
    // Repeated on every pass while the sheet grows. chrome_set is what makes chrome_back undo it
    // later.
    if (!s.plain && (s.chrome_set || s.was_window)) {
        if (w->ops.set_chrome) w->ops.set_chrome(w->ops.ctx, 1, s.way_colour);
        s.chrome_set = 1;
    }
    const int is_moving = moving(w);
    // Success is tested first, so a window that settles just after a limit is not asked again.
    // Otherwise a still window outside full screen is retried at once, a still one inside it after
    // 1 s, and a moving one after 2.5 s.
    if (settled(w, 1)) {
        sheet_filled(w, now);
    } else if (!is_moving) {
        if (!in_full_screen(w))
            full_screen_retry(w, d, "the window left full screen before it filled the screen", 0,
                              now);
        else if (now - s.asked_at >= 1)
            full_screen_retry(w, d, "macOS did not start its move into full screen", 0, now);
    } else if (now - s.asked_at >= 2.5) {
        full_screen_retry(w, d, "macOS did not finish its move into full screen", 1, now);
    }
}

} // namespace

void mw_way_init(mw_way *w, const mw_way_ops *ops) {
    if (!w) return;
    *w = mw_way{};
    // The table is copied, so the caller's may go away, but its ctx must stay valid for as long as
    // w is used.
    if (ops) w->ops = *ops;
}

const char *mw_way_state_name(int state) {
    switch (state) {
    case MW_WAY_LIGHT:
        return "light";
    case MW_WAY_SHEET:
        return "sheet";
    case MW_WAY_BACK:
        return "back";
    case MW_WAY_PLAIN:
        return "plain";
    default:
        return "idle";
    }
}

void mw_way_set_session_flags(mw_way *w, mw_disp *d, int mac_connected, int picture_waiting) {
    if (!w || !d) return;
    own(w, d);
    w->st.mac_connected = mac_connected ? 1 : 0;
    w->st.picture_waiting = picture_waiting ? 1 : 0;
}

int mw_way_in_step(mw_way *w, mw_disp *d) {
    if (!w || !d || !d->window) return 0;
    own(w, d);
    mw_way_state &s = w->st;
    // The plain state is left out on purpose: it lasts until the session ends, so a refused way in
    // is not started again on the next pass.
    if ((s.state == MW_WAY_IDLE || s.state == MW_WAY_BACK) && d->connecting && !d->streaming)
        way_in_begin(w, d, now_of(w));
    if (s.state == MW_WAY_LIGHT) {
        // Streaming means both that the Mac is connected and that a picture exists. Setting the
        // flags first makes cover_up act now and skip the fade.
        if (d->streaming) {
            s.mac_connected = 1;
            s.picture_waiting = 1;
            cover_up(w, d);
        }
        return 1;
    }
    if (s.state == MW_WAY_SHEET && !s.sheet_filled && !cover_settled(w)) return 1;
    // When the tile presenter gives no light, the display's own cover has to come off by itself at
    // the first picture. over_logged guards the fade as well as the message, so it starts once.
    if (s.state == MW_WAY_SHEET && s.no_light && !s.over_logged && d->streaming && s.sheet_filled) {
        s.over_logged = 1;
        if (mw_light_backdrop *cover = cover_of(w)) mw_light_fade_out(cover, 0.2);
        fprintf(stderr, "[disp] way in over: the cover fades off the first picture over %.1f s\n",
                0.2);
    }
    // Plain for lack of a screen answers 1 throughout the session; plain for another reason falls
    // through to 0.
    if (s.state == MW_WAY_PLAIN && s.no_screen) return d->connecting || d->streaming ? 1 : 0;
    if (s.state == MW_WAY_BACK && s.was_window && !s.full_screen_asked) return d->streaming ? 0 : 1;
    return 0;
}

void mw_way_in_from_standby(mw_way *w, mw_disp *d, double now) {
    if (!w || !d || !d->window) return;
    own(w, d);
    // A way in that is already running is left alone, so repeated calls do not restart it.
    if (w->st.state == MW_WAY_IDLE || w->st.state == MW_WAY_BACK) way_in_begin(w, d, now);
}

void mw_way_tick(mw_way *w, mw_disp *d, double now) {
    if (!w || !d || !d->window) return;
    own(w, d);
    // Both members run before the state is looked at, so the decisions below can use what they
    // bring up to date.
    if (w->ops.poll) w->ops.poll(w->ops.ctx);
    if (w->ops.hold_check) w->ops.hold_check(w->ops.ctx);
    mw_way_state &s = w->st;
    const int before = s.state;
    const int session = d->connecting || d->streaming;
    switch (s.state) {
    case MW_WAY_LIGHT:
        // The session ended before full screen was asked. The first step back is taken in the same
        // tick instead of one pass later.
        if (!session) {
            way_back_begin(w);
            way_back_tick(w, now);
            break;
        }
        cover_up(w, d);
        // The state is tested again because cover_up may just have switched to plain. Full screen
        // is asked only under a settled cover, which hides the window's move.
        if (s.state == MW_WAY_LIGHT && cover_settled(w)) {
            s.full_screen_asked = 1;
            s.asks = 1;
            s.asked_at = now;
            s.state = MW_WAY_SHEET;
            // A window that already covers the screen needs no request; sheet_step finds it
            // settled on a later tick.
            if (!in_full_screen(w) && !is_borderless(w)) {
                fprintf(stderr,
                        "[disp] way in: full screen asked under the cover, %.0f ms after "
                        "the Mac connected\n",
                        (now - s.start) * 1000);
                apply_mode(w, d);
            }
        }
        break;
    case MW_WAY_SHEET: {
        if (!session) {
            way_back_begin(w);
            way_back_tick(w, now);
            break;
        }
        if (mw_scene_state *scene = scene_of(w)) {
            mw_way_plan plan;
            mw_way_plan_at(&plan, 0, s.night, 0, 380);
            mw_sheet_from_plan(&scene->sheet, &plan,
                               w->ops.layout ? w->ops.layout(w->ops.ctx) : nullptr);
            // Written after mw_sheet_from_plan so that the ready scene's own colour is what
            // remains. The casts keep the low byte: 0x102030 becomes 0x10, 0x20, 0x30.
            scene->sheet.colour_from[0] = static_cast<uint8_t>(s.cover_colour >> 16);
            scene->sheet.colour_from[1] = static_cast<uint8_t>(s.cover_colour >> 8);
            scene->sheet.colour_from[2] = static_cast<uint8_t>(s.cover_colour);
        }
        if (!s.sheet_filled) sheet_step(w, d, now);
        break;
    }
    case MW_WAY_BACK:
        way_back_tick(w, now);
        break;
    case MW_WAY_PLAIN:
        // Holding this state for the whole session is what stops a second attempt; idle comes back
        // only when the Mac is neither connecting nor streaming.
        if (session) break;
        s.state = MW_WAY_IDLE;
        s.no_screen = s.sheet_filled = s.full_screen_asked = 0;
        break;
    default:
        // Turns off a sheet that is still on while no hand-over runs, so it does not stay over the
        // ready window.
        if (mw_scene_state *scene = scene_of(w); scene && scene->sheet.on) clear_sheet(w);
        break;
    }
    // A return to idle is left out here; way_back_tick logs its own line for the end of a
    // hand-over.
    if (s.state != before && s.state != MW_WAY_IDLE)
        fprintf(stderr, "[disp] hand-over: %s -> %s\n", mw_way_state_name(before),
                mw_way_state_name(s.state));
}

int mw_way_in_borderless(const mw_way *w, const mw_disp *d) {
    return w && d && w->st.owner == d && w->st.borderless ? 1 : 0;
}

int mw_way_sheet_ready(const mw_way *w, const mw_disp *d, uint32_t *colour, int *plain) {
    // The outputs are written only when the answer is 1, so a caller must not read them after a 0.
    if (!w || !d || w->st.owner != d || w->st.state != MW_WAY_SHEET || !w->st.sheet_filled)
        return 0;
    if (colour) *colour = w->st.way_colour;
    if (plain) *plain = w->st.plain;
    return 1;
}

int mw_way_in_running(const mw_way *w, const mw_disp *d, uint32_t *colour, int *plain) {
    if (!w || !d || w->st.owner != d || !w->st.full_screen_used ||
        (w->st.state != MW_WAY_LIGHT && w->st.state != MW_WAY_SHEET))
        return 0;
    if (colour) *colour = w->st.way_colour;
    if (plain) *plain = w->st.plain;
    return 1;
}

void mw_way_no_light(mw_way *w, mw_disp *d) {
    if (!w || !d || w->st.owner != d || !w->st.full_screen_used ||
        (w->st.state != MW_WAY_LIGHT && w->st.state != MW_WAY_SHEET))
        return;
    w->st.no_light = 1;
    if (!w->st.cover_asked) {
        // cover_up does nothing without a connected Mac, so the flag is set here to have the cover
        // go up now.
        w->st.mac_connected = 1;
        cover_up(w, d);
    }
    fprintf(stderr, "[disp] way in: no light of the tile presenter's: the display's own cover "
                    "stays until the picture\n");
}

int mw_way_is_plain(const mw_way *w, const mw_disp *d) {
    return w && d && w->st.owner == d && w->st.state == MW_WAY_PLAIN ? 1 : 0;
}

int mw_way_scene_step(void *way, mw_disp *d) {
    return mw_way_in_step(static_cast<mw_way *>(way), d);
}

int mw_way_scene_borderless(void *way, mw_disp *d) {
    return mw_way_in_borderless(static_cast<const mw_way *>(way), d);
}
