// The wake helper's loop: one pass a second that looks at the Thunderbolt link, the console
// user, the receiver's marker files and the idle time, wakes the iMac fully for a Mac that came
// up after a wake, takes naps, writes the watch-status and asked-naps files and starts the
// receiver for the console user.
#pragma once

#include "shared/watch_lease.h"
#include "waked/launch.h"
#include "waked/naps.h"
#include "waked/waked_env.h"

#include <cstdint>
#include <string>

#define MW_WAKED_STATUS_PATH "/var/run/marlowave-waked.watch-status"
#define MW_WAKED_ASKED_PATH "/var/run/marlowave-waked.asked-naps"
#define MW_WAKED_HID_UNKNOWN UINT64_MAX
#define MW_WAKED_WAKE_ID "app.marlowave.MarlowaveDisplay.wake"

struct mw_waked {
    mw_waked_env env;
    bool watch = false;
    int prev_link_up = -1;
    int prev_standby_dark = -1;
    int64_t prev_uptime = 0, prev_continuous = 0;
    mw_watch_status status{};
    mw_waked_nap_plan plan;
    mw_waked_repair repair;
    mw_waked_asked asked;
    bool in_flight = false;
    int64_t in_flight_at = 0;
    int64_t scheduled_wake = 0; // wall-clock second held in the RTC by us, 0 when none
    int64_t person_cancel_at = 0;
    bool watched_note = false;
    bool dropped_note = false;
    // The pass's lease context (watch mode).
    mw_lease_pass_ctx lease_ctx{};
    bool lease_held = false;
    mw_waked_app_cache app_cache{};
    int64_t last_launch = 0;
    std::string entry_refused; // why the autostart entry was last refused (logged once)
};

// The console user: seat0's active local "user" session, uid not 0, and its home folder.
// Returns the uid, 0 for none (home emptied).
uint32_t mw_waked_console_user(const mw_waked_env *env, char *home, size_t size);
// Milliseconds since the desktop last had input, from the session's idle hint; unknown
// (MW_WAKED_HID_UNKNOWN) when it cannot be read.
uint64_t mw_waked_hid_idle_ms(const mw_waked_env *env);
// A marker in the receiver folder counts while it is a regular file whose age is within
// [0, window) seconds.
bool mw_waked_marker_fresh(const mw_waked_env *env, const char *home, const char *name,
                           int64_t window_s);
void mw_waked_log(const mw_waked *d, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Start: the "started" line, the records, the status (and its pending wake in watch mode).
void mw_waked_start(mw_waked *d, const mw_waked_env *env, bool watch);
// One pass (its first step is the one-second sleep).
void mw_waked_pass(mw_waked *d);
// The "--status" line.
void mw_waked_status_line(const mw_waked_env *env, char *buf, size_t size);
// Cancels the scheduled wake: 1 when none is scheduled afterwards, 0 when it stays.
int mw_waked_wake_cancel(mw_waked *d, bool link_came_up, bool force, bool nap_under_way);
