// The wake helper's nap records and the rules that decide on them each pass: the dark-standby
// plan, the repair of a dead link, and naps the Mac asked for over the network. Every time is a
// continuous-clock millisecond.
#pragma once

#include <cstdint>

struct mw_waked_nap_plan {
    int64_t woke_at = 0;
    int32_t activity_declared = 0;
    int32_t armed = 0;
    int64_t due_at = 0;
    int64_t backoff = 120000;
    int64_t asked_check_at = 0;
    int32_t nap_length = 45;
    int64_t wake_due_at = 0;
    int32_t didnt_sleep = 0;
    int32_t lease_held = 0;
};

struct mw_waked_repair {
    int64_t dead_since = -1;
    int64_t first_dead_at = 0;
    int64_t wake_due_at = 0;
    int32_t issued = 0;
    int32_t failed = 0;
    int32_t gave_up = 0;
    int32_t pending = 0;
};

struct mw_waked_asked {
    int64_t nap_now_at = 0;
    bool mode = false;
    int32_t count = 0;
    int64_t last_at = 0;
    int64_t last_wall = 0;
    int32_t written_asked = -1;
    int64_t written_next = -1;
    int64_t written_at = 0;
};

enum {
    MW_STANDBY_NOTHING = 0,
    MW_STANDBY_WAKE_FULLY = 1,
    MW_STANDBY_NAP_DUE = 2,
    MW_STANDBY_DIDNT_SLEEP = 3,
};
enum {
    MW_REPAIR_NOTHING = 0,
    MW_REPAIR_WANTED = 1,
    MW_REPAIR_DID_NOT_SLEEP = 2,
    MW_REPAIR_FAILED_TWICE = 3,
};

#define MW_WAKED_ASKED_WINDOW_MS INT64_C(1800000)
#define MW_WAKED_ASKED_CAP_MS INT64_C(1800000)

int mw_waked_standby_step(mw_waked_nap_plan *plan, int64_t now, int64_t asleep_counted,
                          bool link_up, bool standby_dark);
int mw_waked_repair_step(mw_waked_repair *r, bool link_present, bool bridge_active, int64_t now,
                         int64_t asleep_counted, bool want);
// 2 when an asked nap may be considered now, else 0.
int mw_waked_asked_check(mw_waked_nap_plan *plan, int64_t now, bool link_up);
int64_t mw_waked_asked_backoff_ms(int32_t n);
// Pass step 4: nap-now and the link decide asked mode.
void mw_waked_asked_update(mw_waked_asked *a, int64_t now, bool link_up, bool nap_now_fresh);
// The wait left before the next asked nap (0 when none remains).
int64_t mw_waked_asked_remaining(const mw_waked_asked *a, int64_t now);
