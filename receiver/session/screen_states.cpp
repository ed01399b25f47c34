/*
 * Decides, from the times and flags a caller passes in, when the iMac's screen blanks, shows its
 * ready window, waits for a connecting Mac, cycles refresher colours or retries full screen. Each
 * record is set up once and then fed by step calls, which keep their state in it and return a
 * small code for the caller to carry out. The blank timer and the aside report a change once, so
 * the caller must act on that very answer. Some time fields use 0 for "not set", and there a real
 * time of 0 is stored as 1.
 */
#include "receiver/session/screen_states.h"

#include <cctype>
#include <cmath>
#include <cstdio>

void mw_blank_timer_init(mw_blank_timer *t, uint64_t now, uint64_t interval) {
    // With an interval of 0 the step would fire in the same millisecond as the mark, so the least
    // is 1.
    t->interval = interval < 2 ? 1 : interval;
    t->mark = now;
    t->fired = false;
}

// Activity moves the mark, so the interval counts from the last of it. With interval 60000 and
// mark 1000, the first quiet step at 61000 or later returns 1, later quiet ones 0, and the next
// activity 2.
int mw_blank_timer_step(mw_blank_timer *t, uint64_t now, bool live, bool touched) {
    if (live || touched) {
        t->mark = now;
        if (t->fired) {
            t->fired = false;
            return 2;
        }
        return 0;
    }
    // The test against the mark comes first because an earlier time would wrap the unsigned
    // difference to a huge value and fire.
    if (!t->fired && now >= t->mark && now - t->mark >= t->interval) {
        t->fired = true;
        return 1;
    }
    return 0;
}

// Takes over a blank that is already there: the timer counts as fired without having returned 1,
// so the next touch or session makes the step return 2 and lifts the blank.
bool mw_blank_timer_carry(mw_blank_timer *t, uint64_t now, bool mac_asleep, bool imac_blanked) {
    t->mark = now;
    if (mac_asleep && imac_blanked) {
        t->fired = true;
        return true;
    }
    return false;
}

double mw_blank_restore_level(double saved, double panel_now) {
    // Saved 0.6 with the panel at 0.005 gives 0.6. With the panel at 0.4, or at a negative
    // reading, the answer is -1 and nothing is to be restored.
    if (saved > 0.01 && saved <= 1.0 && panel_now >= 0 && panel_now <= 0.01) return saved;
    return -1;
}

void mw_aside_init(mw_aside *a, uint64_t now, uint64_t back, uint64_t hold_off) {
    *a = mw_aside{};
    a->back = back;
    a->hold_off = hold_off;
    // Touches before this time do not open the window.
    a->not_before = now + hold_off;
    a->mark = now;
}

int mw_aside_step(mw_aside *a, uint64_t now, bool live, bool touched, bool moved) {
    // The holds are tested before the live flag, so even a session cannot hide a held window.
    // Input still moves the mark, which the release later measures from.
    if (a->held_watching || a->held_mac_left) {
        if (touched || moved) a->mark = now;
        return 0;
    }
    if (live) {
        if (!a->shown) return 0;
        a->shown = false;
        return 2;
    }
    if (a->shown) {
        if (touched || moved) {
            a->mark = now;
            return 0;
        }
        // A back time of 0 keeps the window up until a session comes.
        if (a->back && now >= a->mark && now - a->mark >= a->back) {
            a->shown = false;
            return 2;
        }
        return 0;
    }
    // Only a touch opens the window; mere movement just keeps an open one from timing out.
    if (touched && now >= a->not_before) {
        a->shown = true;
        a->mark = now;
        return 1;
    }
    return 0;
}

// Returns true only when the window was hidden before. It looks at neither the holds nor the
// hold-off, and leaves the mark of an open window alone.
bool mw_aside_show(mw_aside *a, uint64_t now) {
    if (a->shown) return false;
    a->shown = true;
    a->mark = now;
    return true;
}

bool mw_aside_hold(mw_aside *a, uint64_t now) {
    a->held_watching = true;
    a->held_mac_left = false;
    return mw_aside_show(a, now);
}

// Hides the window at once if a session is live or the back time has run out during the hold;
// otherwise it stays and mw_aside_step times it from the last input.
int mw_aside_release(mw_aside *a, uint64_t now, bool live) {
    a->held_watching = false;
    a->held_mac_left = false;
    if (!a->shown) return 0;
    if (live || (a->back && now >= a->mark && now - a->mark >= a->back)) {
        a->shown = false;
        return 2;
    }
    return 0;
}

// Swaps one hold for the other without a gap in which a step could hide the window.
void mw_aside_hold_switch(mw_aside *a) {
    if (!a->held_watching) return;
    a->held_watching = false;
    a->held_mac_left = true;
}

// Makes the same tests as mw_aside_step does for a touch, except for the live flag, which the
// caller must check.
bool mw_aside_may_show(const mw_aside *a, uint64_t now) {
    return !a->shown && !a->held_watching && !a->held_mac_left && now >= a->not_before;
}

void mw_aside_hold_off(mw_aside *a, uint64_t now) {
    a->not_before = now + a->hold_off;
}

bool mw_aside_auto_due(uint64_t now, uint64_t idle_since, bool live, bool busy, bool handover,
                       bool switching) {
    // An idle start of 0 means no idle time is running. With 10000 the window is due from 11500.
    return !live && !busy && !handover && !switching && idle_since && now >= idle_since + 1500;
}

void mw_handover_timer_init(mw_handover_timer *t) {
    t->since = 0;
    // Being neither 0 nor 1, this makes a Mac already on the cable at the first step count as an
    // arrival.
    t->last = -1;
}

// Returns 1 from the Mac's arrival until MW_HANDOVER_MS has passed: arrival at 5000 gives 1 up to
// 24999 and 0 from 25000.
int mw_handover_timer_step(mw_handover_timer *t, uint64_t now, bool mac_on_cable) {
    int last = t->last;
    t->last = mac_on_cable ? 1 : 0;
    if (!mac_on_cable) {
        t->since = 0;
        return 0;
    }
    if (last != 1) t->since = now ? now : 1;
    if (!t->since) return 0; // gave up until the Mac leaves and comes back
    if (now < t->since || now - t->since < MW_HANDOVER_MS) return 1;
    t->since = 0;
    return 0;
}

// Leaves `last` alone, so a Mac that the timer had already seen on the cable does not start a
// second wait when its session ends.
void mw_handover_timer_clear(mw_handover_timer *t) {
    t->since = 0;
}

int mw_standby_scene_state(bool live, bool handover, bool ready_shown, bool pairing_on,
                           int paired_macs, bool paircard_up) {
    if (paircard_up) return 0;
    if (live) return 1;
    // With pairing on and no paired Mac the hand-over scene is not shown, as the wait could not be
    // for a known Mac.
    if (handover && !ready_shown) return paired_macs > 0 || !pairing_on ? 1 : 0;
    return 0;
}

void mw_refresher_init(mw_refresher *f, int64_t refresh, int64_t after) {
    f->refresh = refresh < 0 ? 0 : refresh;
    f->after = after < 0 ? 0 : after;
    f->on_screen = 0;
    f->last = -1;
    f->state = MW_REFRESHER_IDLE;
    f->since = 0;
}

namespace {

// Decimal digits at *p, at most `max`; false when there are none or the value is larger.
bool read_minutes(const char *&p, int64_t max, int64_t *out) {
    // The cast matters: isdigit is undefined for negative char values other than EOF.
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
    int64_t v = 0;
    while (isdigit(static_cast<unsigned char>(*p))) {
        v = v * 10 + (*p - '0');
        // Checking after each digit stops long input before it can overflow.
        if (v > max) return false;
        ++p;
    }
    *out = v;
    return true;
}

} // namespace

// "30,60" gives 1800000 and 3600000, and "30" alone uses 30 minutes for the second value. "30,"
// and trailing text fail, and a failure leaves both outputs untouched.
int mw_refresher_parse(const char *text, int64_t *refresh, int64_t *after) {
    if (!text) return -1;
    const char *p = text;
    int64_t r = 0, a = 30;
    if (!read_minutes(p, 120, &r)) return -1;
    if (*p == ',') {
        ++p;
        if (!read_minutes(p, 1440, &a)) return -1;
    }
    if (*p) return -1;
    *refresh = r * 60000;
    *after = a * 60000;
    return 0;
}

void mw_refresher_account(mw_refresher *f, int64_t now, bool on_screen) {
    if (f->last >= 0 && f->last < now && on_screen && f->state == MW_REFRESHER_IDLE) {
        int64_t add = now - f->last;
        // One gap counts for at most 5 s, so a stalled loop adds little: a gap of 12000 adds 5000.
        f->on_screen += add < 5000 ? add : 5000;
    }
    f->last = now;
}

// Goes straight to dark when refreshing is off or too little screen time has gathered. A second
// start while one runs changes nothing.
int mw_refresher_start(mw_refresher *f, int64_t now) {
    if (f->state != MW_REFRESHER_IDLE) return f->state;
    f->state =
        f->refresh == 0 || f->on_screen < f->after ? MW_REFRESHER_DARK : MW_REFRESHER_REFRESHING;
    f->since = now;
    return f->state;
}

int mw_refresher_step(mw_refresher *f, int64_t now) {
    if (f->state != MW_REFRESHER_REFRESHING) return f->state;
    if (now - f->since < f->refresh) return MW_REFRESHER_REFRESHING;
    f->on_screen = 0;
    f->state = MW_REFRESHER_DARK;
    f->since = now;
    return MW_REFRESHER_DARK;
}

// A run cut short pays off its share of the screen time. With refresh 600000, on_screen 3600000
// and 150000 elapsed, a quarter goes and 2700000 remains.
void mw_refresher_stop(mw_refresher *f, int64_t now) {
    if (f->state == MW_REFRESHER_REFRESHING && f->refresh > 0) {
        int64_t elapsed = now - f->since;
        if (elapsed >= f->refresh) {
            f->on_screen = 0;
        } else if (elapsed > 0) {
            f->on_screen -= static_cast<int64_t>(static_cast<double>(elapsed) *
                                                 static_cast<double>(f->on_screen) /
                                                 static_cast<double>(f->refresh));
            if (f->on_screen < 0) f->on_screen = 0;
        }
    }
    f->state = MW_REFRESHER_IDLE;
    f->since = now;
    // The next accounting counts from here, not from before the blank.
    f->last = now;
}

// Each colour lasts 3 s and blends into the next over its last 500 ms. At 2750 ms k is 0.5, so
// white on its way to red gives (1, 0.5, 0.5).
mw_rgb mw_refresher_colour(const mw_refresher *f, int64_t now) {
    static const mw_rgb kColours[5] = {{1, 1, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
    if (f->state != MW_REFRESHER_REFRESHING) return {0, 0, 0};
    int64_t t = now - f->since;
    if (t < 0) t = 0;
    int64_t i = (t / 3000) % 5;
    mw_rgb c = kColours[i];
    int64_t in_step = t % 3000;
    if (in_step > 2500) {
        double k = static_cast<double>(in_step - 2500) / 500.0;
        const mw_rgb &n = kColours[(i + 1) % 5];
        c = {c.r + (n.r - c.r) * k, c.g + (n.g - c.g) * k, c.b + (n.b - c.b) * k};
    }
    return c;
}

void mw_fullscreen_retry_reset(mw_fullscreen_retry *f, uint64_t now) {
    // A start of 0 means no stream was marked, and a reset must not begin one.
    if (!f->start) return;
    f->start = now ? now : 1;
    f->last_try = 0;
    f->tries = 0;
}

bool mw_fullscreen_retry_due(mw_fullscreen_retry *f, uint64_t now, bool streaming,
                             bool counts_as_full_screen) {
    if (!f->start || !streaming) return false;
    if (counts_as_full_screen) {
        // Reaching full screen earns a fresh set of tries for a later loss.
        f->tries = 0;
        return false;
    }
    // With start 10000 and steady polling the tries fall due at 11500, 13500 and so on up to
    // 19500, then stop.
    if (now < f->start + 1500 || f->tries >= MW_FULLSCREEN_TRIES) return false;
    if (f->last_try && now < f->last_try + 2000) return false;
    f->tries++;
    f->last_try = now;
    return true;
}

void mw_stream_start_mark(mw_fullscreen_retry *f, uint64_t now) {
    f->start = now ? now : 1;
    f->last_try = 0;
    f->tries = 0;
}

bool mw_watching(bool watch_mode, bool active) {
    return watch_mode && active;
}
bool mw_not_watching(bool watch_mode, bool active) {
    return !(watch_mode && active);
}
bool mw_count_passed(uint64_t count, uint64_t awaited) {
    // Strict: an awaited count of 5 passes at 6, not at 5.
    return awaited < count;
}

void mw_watch_record_init(mw_watch_record *w, bool watch_mode, void *ctx) {
    *w = mw_watch_record{};
    w->watch_mode = watch_mode;
    w->ctx = ctx;
    // These values go by position, so they must follow the field order of mw_watch_saved.
    w->saved = mw_watch_saved{-1, -1, false, -1, -1, -1, false, -1};
    snprintf(w->state, sizeof w->state, "off");
}

bool mw_watch_try_start(mw_watch_record *w, bool watch_local_hold) {
    if (!w->watch_mode || !watch_local_hold) return false;
    w->start_pending = true;
    return true;
}

void mw_watch_begin(mw_watch_record *w, bool watch_mode, const mw_watch_ops *ops, void *ctx,
                    const mw_watch_saved *saved) {
    if (!watch_mode || w->active) return;
    if (saved) w->saved = *saved;
    // Set before the callbacks run, so a begin made from inside one returns at once.
    w->active = true;
    w->start_pending = false;
    if (!ops) return;
    if (ops->prepare) ops->prepare(ctx);
    if (ops->keep_levels) ops->keep_levels(ctx, &w->saved);
    // The warmth goes back only if the receiver had taken it, which keep_levels may read from the
    // same saved values first.
    if (w->saved.holds_warmth && ops->night_shift_restore) ops->night_shift_restore(ctx);
    if (ops->enter) ops->enter(ctx);
}

void mw_watch_finish(mw_watch_record *w, bool watch_mode, const mw_watch_ops *ops, void *ctx) {
    (void)watch_mode; // a watch that runs ends even when the switch went away meanwhile
    if (!w->active) return;
    // Runs while the record is still active; a second finish then does nothing.
    if (ops && ops->leave) ops->leave(ctx, &w->saved);
    w->active = false;
}
