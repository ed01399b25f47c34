/*
 * Small decision helpers that work only on their arguments, so the caller supplies each clock
 * reading and idle time. The progress marks advance in order, accepted, then heard, then seen, and
 * ending them clears all three. The gap statistics fold arrival times into windows, and the
 * verdict functions weigh link, idle and watching states in a fixed order.
 */
#include "receiver/session/supervision_rules.h"

void mw_progress_begin(mw_progress *m) {
    m->accepted = true;
    m->heard = false;
    m->seen = false;
}

void mw_progress_heard(mw_progress *m) {
    if (m->accepted) m->heard = true;
}

bool mw_progress_seen(mw_progress *m) {
    if (!m->accepted || !m->heard) return false;
    m->seen = true;
    return true;
}

bool mw_progress_end(mw_progress *m) {
    bool any = m->accepted || m->heard || m->seen;
    *m = mw_progress{};
    return any;
}

void mw_gap_stats_init(mw_gap_stats *g) {
    *g = mw_gap_stats{};
}

// Zero marks an unset time, so a reading of 0 is stored as 1. The gap is measured before the
// window turns over, so it counts in the window it closes: arrivals at 1000, 1400 and 3500 give
// previous_max 2100, current_max 0 and a new window from 3500.
void mw_gap_stats_add(mw_gap_stats *g, uint64_t now) {
    uint64_t at = now ? now : 1;
    if (g->last && g->last < at && at - g->last > g->current_max) g->current_max = at - g->last;
    if (!g->window_start) {
        g->window_start = at;
    } else if (at >= g->window_start && at - g->window_start >= MW_GAP_WINDOW_MS) {
        g->previous_max = g->current_max;
        g->current_max = 0;
        g->window_start = at;
        g->windows++;
    }
    g->last = at;
}

uint64_t mw_gap_stats_value(const mw_gap_stats *g) {
    if (!g->windows) return 0;
    uint64_t v = g->previous_max > g->current_max ? g->previous_max : g->current_max;
    return v ? v : 1;
}

bool mw_standby_dark_due(bool socket_open, bool tb_link_present, bool keep_ready,
                         bool standby_dark_capable, bool watching, int64_t imac_idle_s) {
    return !socket_open && !tb_link_present && !watching && keep_ready && standby_dark_capable &&
           imac_idle_s >= 60;
}

// The first matching refusal wins. An age of 5000 ms still passes and 5001 is stale; a negative
// idle time fails the >= tests and so counts as in use.
int mw_nap_request_verdict(bool socket_open, bool session_on_usb, bool tb_link_present,
                           int64_t request_ms, int64_t now_ms, bool watching, int64_t imac_idle_s,
                           int64_t mac_idle_s, int64_t picture_rest_s) {
    if (watching) return MW_NAP_IN_USE;
    if (request_ms <= 0) return MW_NAP_STALE;
    // A request stamped after now (the wall clock stepped back) is fresh, never wrapped stale.
    int64_t age = now_ms > request_ms ? now_ms - request_ms : 0;
    if (age >= 5001) return MW_NAP_STALE;
    if (socket_open && !session_on_usb) return MW_NAP_SESSION_UP;
    if (tb_link_present) return MW_NAP_CABLE_MAC;
    if (socket_open) {
        bool idle = imac_idle_s >= 120 && mac_idle_s >= 120 && picture_rest_s >= 120;
        return idle ? MW_NAP_YES : MW_NAP_IN_USE;
    }
    return imac_idle_s >= 10 ? MW_NAP_YES : MW_NAP_IN_USE;
}

bool mw_session_watched_now(bool session_running, int64_t imac_idle_s, int64_t mac_idle_s) {
    if (!session_running) return false;
    // An unknown idle time (negative) counts as recent use.
    bool imac_away = imac_idle_s >= 120;
    bool mac_away = mac_idle_s >= 120;
    return !(imac_away && mac_away);
}
