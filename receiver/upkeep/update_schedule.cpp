/*
 * Decides from the times passed in alone, holding no state. A time in the future, as after the
 * clock was set back, holds nothing up: the check or the offer goes through.
 */
#include "receiver/upkeep/update_schedule.h"

#include <cstring>

namespace {
constexpr int64_t kFirstWait = 30;
constexpr int64_t kRetry = 3600;
constexpr int64_t kDay = 86400;
} // namespace

int mw_update_check_due(int64_t now, int64_t first_tick, int64_t last_check, int64_t last_attempt) {
    if (now - first_tick >= 0 && now - first_tick < kFirstWait) return 0;
    // This also paces failed checks: an attempt at 5000 holds until 8599 and lets go at 8600.
    if (last_attempt > 0 && now - last_attempt >= 0 && now - last_attempt < kRetry) return 0;
    if (last_check <= 0 || last_check > now) return 1;
    return now - last_check >= kDay ? 1 : 0;
}

int mw_update_offer_shown(int64_t now, const char *offered_build, const char *declined_build,
                          int64_t declined_at) {
    if (!offered_build || !offered_build[0]) return 0;
    if (!declined_build || !declined_build[0]) return 1;
    if (strcmp(declined_build, offered_build) != 0) return 1;
    if (declined_at <= 0 || declined_at > now) return 1;
    return now - declined_at >= kDay ? 1 : 0;
}
