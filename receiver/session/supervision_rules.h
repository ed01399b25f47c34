// The small decisions of session supervision: the progress marks, the data-gap statistics, and
// the three answers given to others (may the wake helper nap the iMac, does the dark standby
// apply, is the session watched).
#pragma once

#include "receiver/session/receiver.h"

#include <cstdint>

void mw_progress_begin(mw_progress *m);
void mw_progress_heard(mw_progress *m);
bool mw_progress_seen(mw_progress *m);
// Clears all marks; true when any was set (a session is ended once, whatever ends it).
bool mw_progress_end(mw_progress *m);

#define MW_GAP_WINDOW_MS 2500
void mw_gap_stats_init(mw_gap_stats *g);
void mw_gap_stats_add(mw_gap_stats *g, uint64_t now);
// The largest gap of the last finished and the current window (at least 1), 0 before a window
// has finished.
uint64_t mw_gap_stats_value(const mw_gap_stats *g);

bool mw_standby_dark_due(bool socket_open, bool tb_link_present, bool keep_ready,
                         bool standby_dark_capable, bool watching, int64_t imac_idle_s);

enum {
    MW_NAP_STALE = 0,
    MW_NAP_YES = 1,
    MW_NAP_SESSION_UP = 2,
    MW_NAP_CABLE_MAC = 3,
    MW_NAP_IN_USE = 4,
};
// request and now are wall-clock ms; an idle value below 0 is unknown.
int mw_nap_request_verdict(bool socket_open, bool session_on_usb, bool tb_link_present,
                           int64_t request_ms, int64_t now_ms, bool watching, int64_t imac_idle_s,
                           int64_t mac_idle_s, int64_t picture_rest_s);

bool mw_session_watched_now(bool session_running, int64_t imac_idle_s, int64_t mac_idle_s);
