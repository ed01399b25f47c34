/*
 * Turns changes in the number of Thunderbolt links and the system's power notices into log lines
 * and wake steps. Starting the watch takes the first count and registers for power notices before
 * the timer exists, so a link that is already up is logged but not mistaken for a new one. Timer
 * looks and the work for sleep and wake notices share one queue, which is why the last count needs
 * no lock. Both paths end in the wake step, which decides whether user activity is declared.
 */
#include "shared/cable_watch.h"

#include "platform/link/thunderbolt.h"

#include <cstdio>
#include <ctime>

namespace {

// "HH:MM:SS.mmm" of the record's wall clock, in local time.
void stamp(mw_cable *c, char out[16]) {
    int64_t ms = mw_clock_now_ns(c->env.wall) / MW_NS_PER_MS;
    time_t secs = static_cast<time_t>(ms / 1000);
    struct tm local {};
    // A time before 1970 or a failed conversion gives an all-zero stamp, so the line is still
    // written.
    if (ms < 0 || !localtime_r(&secs, &local)) {
        snprintf(out, 16, "00:00:00.000");
        return;
    }
    snprintf(out, 16, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
             static_cast<int>(ms % 1000));
}

void cable_line(mw_cable *c, const char *message) {
    char now[16];
    stamp(c, now);
    mw_cable_log(c, "[cable] %s %s\n", now, message);
}

int links_now() {
    int n = mw_tb_xdomain_links();
    return n < 0 ? 0 : n; // a failing look counts as no link
}

// Runs on the watch queue: a link appeared or went since the last look.
void look_at_links(mw_cable *c) {
    int n = links_now();
    // Counts are compared, not mere presence, so a second link beside the first (1 to 2) is an
    // arrival too.
    if (n > c->last_links) {
        cable_line(c, "a Mac's Thunderbolt link appeared");
        c->last_links = n;
        mw_cable_wake_step(c, MW_CABLE_WAKE_LINK_APPEARED);
    } else if (n < c->last_links) {
        cable_line(c, "a Mac's Thunderbolt link went away");
        // A departure is only logged and remembered; without the new count, the next arrival would
        // go unnoticed.
        c->last_links = n;
    }
}

void on_power(void *ctx, int message, intptr_t notice) {
    auto *c = static_cast<mw_cable *>(ctx);
    switch (message) {
    case MW_POWER_MSG_CAN_SLEEP:
        // Permission is given at once, so this watch never holds up an idle sleep.
        mw_power_allow(c->power, notice);
        break;
    case MW_POWER_MSG_WILL_SLEEP:
        // The line is written before sleep is allowed. A notice that arrives during registration
        // waits behind the start's own step on this queue, by which time c->power is set.
        mw_queue_async(c->watch_queue, [c, notice] {
            cable_line(c, links_now() > 0 ? "the iMac is going to sleep (a Mac is on the cable)"
                                          : "the iMac is going to sleep");
            mw_power_allow(c->power, notice);
        });
        break;
    case MW_POWER_MSG_HAS_POWERED_ON:
        mw_queue_async(c->watch_queue, [c] {
            cable_line(c, links_now() > 0 ? "the iMac woke, with a Mac on the cable"
                                          : "the iMac woke");
            mw_cable_wake_step(c, MW_CABLE_WAKE_SYSTEM_WOKE);
        });
        break;
    default:
        break;
    }
}

} // namespace

void mw_cable_wake_step(mw_cable *c, int reason) {
    bool ready = !c->keep_ready || c->keep_ready();
    // Asked even when the iMac is not kept ready, because the call also starts or resets the grace
    // time for a bridge that is down.
    bool present = mw_cable_mac_present_on(c);
    if (!ready) return;
    // A link that has just appeared is proof enough of a Mac, whereas a system wake counts only if
    // one is present. Other reasons do nothing.
    if (reason != MW_CABLE_WAKE_LINK_APPEARED && !(reason == MW_CABLE_WAKE_SYSTEM_WOKE && present))
        return;
    bool ok = mw_power_declare_user_activity("Marlowave Display: a Mac on the Thunderbolt cable",
                                             &c->activity[2]) == 0;
    cable_line(c, ok ? "a Mac is on the cable: waking the iMac fully"
                     : "a Mac is on the cable, but the iMac could not be woken (user activity "
                       "refused)");
}

void mw_cable_watch_start_on(mw_cable *c, mw_cable_keep_ready_fn keep_ready) {
    if (!c) return;
    bool expected = false;
    if (!c->watch_started.compare_exchange_strong(expected, true)) return;
    // Stored before the queue exists, so work running on it already finds the query.
    c->keep_ready = keep_ready;
    c->watch_queue = mw_queue_create(c->env.dispatch, "cable.watch");
    if (!c->watch_queue) return; // stays marked started: no second try
    // Run synchronously, so the first count is in place before the timer is created and can
    // compare against it.
    mw_queue_sync(c->watch_queue, [c] {
        c->last_links = links_now();
        if (c->last_links > 0) cable_line(c, "a Mac's Thunderbolt link is up");
        c->power = mw_power_register(on_power, c);
        cable_line(c, c->power ? "watching for a Mac on the cable and the iMac's sleep and wake"
                               : "could not watch the cable or the iMac's power (no cable wake)");
    });
    c->watch_timer = mw_timer_create(c->watch_queue, [c] { look_at_links(c); });
    if (c->watch_timer)
        mw_timer_start(c->watch_timer, MW_CABLE_WATCH_MS * MW_NS_PER_MS,
                       MW_CABLE_WATCH_MS * MW_NS_PER_MS);
}

void mw_cable_watch_start(mw_cable_keep_ready_fn keep_ready) {
    mw_cable_watch_start_on(mw_cable_default(), keep_ready);
}
