/*
 * Tells whether a Mac is on the Thunderbolt cable, holds or releases the assertion against idle
 * sleep, declares user activity and measures how long the link has been gone. The state sits in a
 * record: functions ending in "_on" take one and do nothing when it is null, and their plain twins
 * pass the program's own. The link poll runs on its own queue and shares its finding through an
 * atomic, while the grace time for a bridge that is still down is guarded by the record's lock.
 */
#include "shared/cable_link.h"

#include "platform/link/thunderbolt.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

int64_t now_ms(const mw_clock *clock) {
    return mw_clock_now_ns(clock) / MW_NS_PER_MS;
}

mw_dispatch *dispatch_of(mw_cable *c) {
    return c->env.dispatch;
}

void log_stderr(void *, const char *line) {
    fputs(line, stderr);
}

} // namespace

mw_cable *mw_cable_create(const mw_cable_env *env) {
    // make_unique value-initialises the record, so without an env its members are all null and the
    // defaults below fill them.
    auto c = std::make_unique<mw_cable>();
    if (env) c->env = *env;
    if (!c->env.continuous) c->env.continuous = mw_clock_real_continuous();
    if (!c->env.monotonic) c->env.monotonic = mw_clock_real_monotonic();
    if (!c->env.wall) c->env.wall = mw_clock_real_wall();
    if (!c->env.log) c->env.log = log_stderr;
    if (!c->env.dispatch) {
        c->env.dispatch = mw_dispatch_create();
        if (!c->env.dispatch) return nullptr;
        // Marks the dispatch as made here, so that destroying the record leaves a caller's
        // dispatch alone.
        c->own_dispatch = true;
    }
    return c.release();
}

namespace {
std::atomic<mw_cable *> g_default{nullptr};
} // namespace

mw_cable *mw_cable_default(void) {
    // Made once; after its release the program's calls find no record and do nothing.
    static const bool made = [] {
        g_default.store(mw_cable_create(nullptr));
        return true;
    }();
    (void)made;
    return g_default.load();
}

void mw_cable_default_release(void) {
    // Uses up the one-time creation first. Otherwise a call after the release could still make a
    // fresh record that nobody frees.
    mw_cable_default();
    // The exchange hands the record to one caller; a second release gets null, which destroy
    // ignores.
    mw_cable_destroy(g_default.exchange(nullptr));
}

void mw_cable_destroy(mw_cable *c) {
    if (!c) return;
    // The order matters: power notices put work on the watch queue, so they end first. Timers go
    // before the queues they run on, and the dispatch the queues were made from goes last.
    mw_power_deregister(c->power);
    if (c->watch_timer) mw_timer_destroy(c->watch_timer);
    if (c->poll_timer) mw_timer_destroy(c->poll_timer);
    if (c->watch_queue) mw_queue_destroy(c->watch_queue);
    if (c->poll_queue) mw_queue_destroy(c->poll_queue);
    if (c->awake) mw_power_assertion_release(c->awake);
    if (c->own_dispatch) mw_dispatch_destroy(c->env.dispatch);
    std::unique_ptr<mw_cable> owned(c);
}

void mw_cable_log(mw_cable *c, const char *fmt, ...) {
    // A line longer than 255 characters is cut, and its line end is lost with the rest.
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    c->env.log(c->env.log_ctx, line);
}

// Zero and negative counts both read as no link.
bool mw_cable_xdomain_link_present(void) {
    return mw_tb_xdomain_links() > 0;
}

bool mw_cable_bridge0_active(void) {
    int media = mw_if_media_active(MW_CABLE_BRIDGE_IF);
    // A negative answer decides nothing, so the interface's up and running state is asked instead.
    if (media >= 0) return media == 1;
    return mw_if_up_and_running(MW_CABLE_BRIDGE_IF);
}

bool mw_cable_awake_switch(void) {
    const char *v = getenv("MW_RECEIVER_CABLE_AWAKE");
    return !(v && strcmp(v, "0") == 0);
}

bool mw_cable_keep_awake_wanted(bool cable_awake_switch, bool keep_ready, bool mac_on_cable,
                                int usb_listener_socket) {
    // An open USB listener socket is reason enough to stay awake, even with no Mac on the cable.
    return cable_awake_switch && keep_ready && (mac_on_cable || usb_listener_socket >= 0);
}

bool mw_cable_session_on_thunderbolt(int link_kind) {
    return link_kind == 1;
}

bool mw_cable_pulled_due(bool session_on_thunderbolt, uint64_t link_absent_ms, uint64_t no_data_ms,
                         uint64_t largest_gap_ms) {
    // The link must have been gone for 2 seconds before the silence on the connection is weighed
    // at all.
    if (!session_on_thunderbolt || link_absent_ms < 2000) return false;
    uint64_t threshold = 4000;
    if (largest_gap_ms > 0) {
        // The silence allowed is twice the largest gap, kept between 1000 and 4000 ms: a gap of
        // 300 gives 600, raised to 1000; 1500 gives 3000; 2500 gives 4000. Without a measured gap
        // (0) it stays 4000.
        threshold = largest_gap_ms > 2000 ? 4000 : 2 * largest_gap_ms;
        if (threshold < 1000) threshold = 1000;
    }
    return no_data_ms >= threshold;
}

bool mw_cable_mac_present_on(mw_cable *c) {
    if (!c) return false;
    // Held for the whole decision, because the wake step also calls this from the watch queue and
    // first_seen is read and written in several steps.
    std::lock_guard<std::mutex> hold(c->lock);
    if (mw_tb_xdomain_links() <= 0) {
        // Forgets the old sighting, so the next link gets the full grace time.
        c->first_seen = -1;
        return false;
    }
    bool bridge = mw_cable_bridge0_active();
    int64_t now = now_ms(c->env.continuous);
    if (bridge) {
        // A bridge that is up ends the grace time; should it drop while the link stays, a new one
        // begins.
        c->first_seen = -1;
        return true;
    }
    // A link whose bridge never comes up stops counting after the grace time.
    if (c->first_seen < 0) c->first_seen = now;
    // A link first seen at 10000 ms with its bridge down counts until 17999 and no longer from
    // 18000.
    return now - c->first_seen < MW_CABLE_GRACE_MS;
}

void mw_cable_keep_awake_on(mw_cable *c, bool on) {
    if (!c) return;
    // A non-zero id means the assertion is held, so repeated calls with the same value neither
    // stack assertions nor repeat the log line.
    if (on && !c->awake) {
        mw_power_assertion_id id = 0;
        uint32_t rc =
            mw_power_assertion_create(MW_POWER_PREVENT_USER_IDLE_SYSTEM_SLEEP, MW_POWER_LEVEL_ON,
                                      "Marlowave Display: a Mac is on the Thunderbolt "
                                      "cable",
                                      &id);
        // The id stays 0 after a failure, so the next call with on set tries again.
        if (rc != 0) {
            mw_cable_log(c, "[main] keep-awake assertion failed (0x%x)\n", rc);
            return;
        }
        c->awake = id;
        mw_cable_log(c, "[main] Mac on the Thunderbolt cable: keeping the iMac awake\n");
    } else if (!on && c->awake) {
        mw_power_assertion_release(c->awake);
        c->awake = 0;
        mw_cable_log(c, "[main] Thunderbolt cable free: the iMac may sleep again\n");
    }
}

void mw_cable_declare_connect_on(mw_cable *c) {
    if (!c) return;
    bool ok =
        mw_power_declare_user_activity("Marlowave Display: a Mac connected", &c->activity[0]) == 0;
    mw_cable_log(c, "[main] sender connected: %s\n",
                 ok ? "waking the iMac fully" : "could not declare user activity");
}

void mw_cable_declare_user_active_on(mw_cable *c, bool verbose) {
    if (!c) return;
    bool ok = mw_power_declare_user_activity("Marlowave Display: the Mac's user is active",
                                             &c->activity[1]) == 0;
    // A failure is logged whatever verbose says; verbose only adds the line for success.
    if (!ok)
        mw_cable_log(c, "[main] Mac user active: could not declare user activity\n");
    else if (verbose)
        mw_cable_log(c, "[main] Mac user active: keeping the iMac's display on\n");
}

void mw_cable_link_poll_start_on(mw_cable *c) {
    if (!c) return;
    bool expected = false;
    // Of several callers only the one that flips the flag goes on, so a record never has two
    // polls.
    if (!c->poll_started.compare_exchange_strong(expected, true)) return;
    mw_queue *q = mw_queue_create(dispatch_of(c), "cable.link.poll");
    mw_timer *t = q ? mw_timer_create(q,
                                      [c] {
                                          if (mw_cable_xdomain_link_present()) {
                                              c->absent_since.store(0);
                                          } else if (c->absent_since.load() == 0) {
                                              // Only the first look without a link stores a time;
                                              // later ones leave it, so the absence is counted
                                              // from its start. Since 0 stands for a link that is
                                              // there, the low bit is forced on: 5000 is stored as
                                              // 5001.
                                              int64_t now = now_ms(c->env.monotonic);
                                              c->absent_since.store(
                                                  now > 0 ? static_cast<uint64_t>(now) | 1u : 1u);
                                          }
                                      })
                    : nullptr;
    if (!t || mw_timer_start(t, 0, MW_CABLE_POLL_MS * MW_NS_PER_MS) != 0) {
        // Undoes a partial start, the timer before its queue. The record's fields are set only on
        // success, so destroy never meets these freed objects.
        if (t) mw_timer_destroy(t);
        if (q) mw_queue_destroy(q);
        c->poll_started.store(false); // a later start may try again
        return;
    }
    c->poll_queue = q;
    c->poll_timer = t;
}

uint64_t mw_cable_link_absent_ms_on(mw_cable *c) {
    if (!c) return 0;
    uint64_t since = c->absent_since.load();
    if (since == 0) return 0;
    int64_t now = now_ms(c->env.monotonic);
    // The forced low bit can put the stored time 1 ms ahead of the clock. With 5001 stored, 5000
    // gives 1 instead of wrapping around, and 7001 gives 2000.
    if (now <= 0 || static_cast<uint64_t>(now) <= since) return 1;
    return static_cast<uint64_t>(now) - since;
}

bool mw_cable_mac_present(void) {
    return mw_cable_mac_present_on(mw_cable_default());
}

void mw_cable_keep_awake(bool on) {
    mw_cable_keep_awake_on(mw_cable_default(), on);
}

void mw_cable_declare_connect(void) {
    mw_cable_declare_connect_on(mw_cable_default());
}

void mw_cable_declare_user_active(bool verbose) {
    mw_cable_declare_user_active_on(mw_cable_default(), verbose);
}

void mw_cable_link_poll_start(void) {
    mw_cable_link_poll_start_on(mw_cable_default());
}

// Also 0 while the poll has not been started or after the record's release, so 0 alone does not
// prove that a link is there.
uint64_t mw_cable_link_absent_ms(void) {
    return mw_cable_link_absent_ms_on(mw_cable_default());
}
