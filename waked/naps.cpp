/*
 * Works on the caller's records alone: no clock is read and nothing is put to sleep here. Each
 * pass hands in the time, the time just slept and the state of the link; the standby and repair
 * steps answer with a code to act on, while the asked functions keep the window and back-off of a
 * network request. The caller opens a nap by setting wake_due_at or pending, and a later step call
 * closes it on a counted sleep or 30 s past its due time.
 */
#include "waked/naps.h"

#include <algorithm>

int64_t mw_waked_asked_backoff_ms(int32_t n) {
    if (n < 2) return 120000;
    if (n == 2) return 240000;
    if (n == 3) return 480000;
    if (n == 4) return 960000;
    return MW_WAKED_ASKED_CAP_MS;
}

int mw_waked_standby_step(mw_waked_nap_plan *p, int64_t now, int64_t asleep_counted, bool link_up,
                          bool standby_dark) {
    bool under_way = false;
    if (p->wake_due_at != 0) {
        if (asleep_counted > 0) {
            p->wake_due_at = 0;
            p->nap_length = 90;
        } else if (now >= p->wake_due_at + 30000) {
            p->wake_due_at = 0;
            p->nap_length = 90;
            // Kept as a flag rather than returned at once, because a full wake or a due nap may
            // return first; the report then waits for a later pass.
            p->didnt_sleep = 1;
        } else {
            under_way = true;
        }
    }
    if (asleep_counted > 0) {
        p->woke_at = now;
        p->activity_declared = 0;
    }
    bool recent = p->woke_at > 0 && now - p->woke_at <= 60000;
    auto disarm = [&] {
        p->armed = 0;
        p->due_at = 0;
        p->backoff = 120000;
    };
    if (link_up) {
        p->due_at = 0;
        p->backoff = 120000;
        p->nap_length = 45;
        p->armed = standby_dark ? 1 : 0;
        if (recent && !p->activity_declared) {
            p->activity_declared = 1;
            return MW_STANDBY_WAKE_FULLY;
        }
    } else if (standby_dark) {
        if (p->lease_held) {
            disarm();
        } else if (!p->armed || p->due_at == 0) {
            p->armed = 1;
            p->due_at = now + p->backoff;
        } else if (now >= p->due_at && !under_way && !recent) {
            // The first nap comes 2 min after arming; the waits after it are 4, 8 and then 16 min,
            // since c stops at 480000.
            int64_t c = std::min<int64_t>(p->backoff, 480000);
            p->backoff = 2 * c;
            p->due_at = now + 2 * c;
            return MW_STANDBY_NAP_DUE;
        }
    } else {
        // The app's marker ages during a sleep, so shortly after a wake, or with a nap still open,
        // a missing dark standby doesn't drop the plan and its back-off.
        if (p->lease_held)
            disarm();
        else if (!(p->armed && (recent || under_way)))
            disarm();
    }
    if (p->didnt_sleep) {
        p->didnt_sleep = 0;
        return MW_STANDBY_DIDNT_SLEEP;
    }
    return MW_STANDBY_NOTHING;
}

int mw_waked_repair_step(mw_waked_repair *r, bool link_present, bool bridge_active, int64_t now,
                         int64_t asleep_counted, bool want) {
    int answer = MW_REPAIR_NOTHING;
    bool waiting = false;
    bool tracking = r->dead_since >= 0;
    if (r->pending) {
        if (asleep_counted > 0) {
            r->pending = 0;
            if (tracking) r->dead_since = now;
        } else if (now >= r->wake_due_at + 30000) {
            r->pending = 0;
            // A nap that never slept isn't one of the two repairs; failed counts it instead, and
            // three of those also end the trying.
            if (r->issued > 0) r->issued--;
            r->failed++;
            if (tracking) r->dead_since = now;
            answer = MW_REPAIR_DID_NOT_SLEEP;
        } else {
            waiting = true;
        }
    } else if (asleep_counted > 0 && tracking) {
        r->dead_since = now;
    }
    // With the link gone or the bridge active the whole record goes, a pending nap and gave_up
    // included, so the next outage starts afresh.
    if (!(link_present && !bridge_active)) {
        *r = mw_waked_repair{};
        return MW_REPAIR_NOTHING;
    }
    if (r->dead_since < 0) r->dead_since = r->first_dead_at = now;
    if (waiting || r->gave_up) return answer;
    int64_t wait = r->issued == 0 ? 20000 : 60000;
    if (now - r->dead_since < wait) return answer;
    if (r->issued > 1 || r->failed >= 3) {
        r->gave_up = 1;
        return MW_REPAIR_FAILED_TWICE;
    }
    return want ? MW_REPAIR_WANTED : answer;
}

int mw_waked_asked_check(mw_waked_nap_plan *p, int64_t now, bool link_up) {
    if (p->lease_held) {
        p->asked_check_at = now;
        return 0;
    }
    if (link_up || p->wake_due_at != 0) return 0;
    // The standby step still calls 60000 ms recent, so this bound lies one higher.
    if (p->woke_at > 0 && now - p->woke_at < 60001) return 0;
    if (p->asked_check_at > 0 && now - p->asked_check_at < 60000) return 0;
    p->asked_check_at = now;
    return 2;
}

void mw_waked_asked_update(mw_waked_asked *a, int64_t now, bool link_up, bool nap_now_fresh) {
    if (link_up)
        a->nap_now_at = 0;
    else if (nap_now_fresh)
        a->nap_now_at = now;
    if (link_up || a->nap_now_at <= 0) {
        a->mode = false;
        a->count = 0;
        return;
    }
    a->mode = now - a->nap_now_at < MW_WAKED_ASKED_WINDOW_MS;
    // last_at stays, so a new outage still waits 2 min from the last asked nap.
    if (!a->mode) a->count = 0;
}

int64_t mw_waked_asked_remaining(const mw_waked_asked *a, int64_t now) {
    if (a->last_at == 0) return 0;
    int64_t wait = std::min(mw_waked_asked_backoff_ms(a->count), MW_WAKED_ASKED_CAP_MS);
    if (now < a->last_at) return wait;
    return std::max<int64_t>(0, wait - (now - a->last_at));
}
