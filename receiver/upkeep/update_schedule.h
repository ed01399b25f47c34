// When the updater looks at its feed and when an offer may be shown again. All times are whole
// Unix seconds.
#pragma once

#include <stdint.h>

// 1 when a scheduled check is due: not in the first 30 s after the first tick, not within an
// hour of the last attempt, else when the last read feed is a day old (or none, or in the
// future).
int mw_update_check_due(int64_t now, int64_t first_tick, int64_t last_check, int64_t last_attempt);

// 1 when the schedule may show the offered build: it was not declined, or another build was, or
// the decline is a day old (or in the future, or unset). 0 for no offered build.
int mw_update_offer_shown(int64_t now, const char *offered_build, const char *declined_build,
                          int64_t declined_at);
