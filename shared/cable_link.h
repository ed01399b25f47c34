// What the programs know about the Thunderbolt cable: whether a Mac is on it (an XDomain link,
// and the bridge up or not yet down for 8 s), the keep-awake assertion held while one is, the
// user-activity declarations that wake the iMac, and a 500 ms poll of how long the link has
// been absent, for the receiver's cable-pulled decision. Shared by the receiver and the wake
// helper.
//
// The state lives in one record per program (mw_cable_default); the plain functions act on it.
// Tests make records of their own on a virtual clock and dispatch (the `_on` forms).
#pragma once

#include "platform/clock/clock.h"
#include "platform/dispatch/dispatch.h"
#include "platform/power/power.h"

#include <atomic>
#include <cstdint>
#include <mutex>

#define MW_CABLE_BRIDGE_IF "bridge0"
#define MW_CABLE_GRACE_MS 8000
#define MW_CABLE_POLL_MS 500

using mw_cable_keep_ready_fn = bool (*)(void);
using mw_cable_log_fn = void (*)(void *ctx, const char *line);

// Where a record takes its time, runs its threads and writes its lines. Null members: the real
// continuous and monotonic clocks, the wall clock, a dispatch of its own, standard error.
struct mw_cable_env {
    const mw_clock *continuous;
    const mw_clock *monotonic;
    const mw_clock *wall;
    mw_dispatch *dispatch;
    mw_cable_log_fn log;
    void *log_ctx;
};

struct mw_cable {
    mw_cable_env env;
    std::mutex lock;                 // first_seen
    int64_t first_seen = -1;         // continuous ms: a link seen while the bridge was down
    mw_power_assertion_id awake = 0; // main thread only
    mw_power_assertion_id activity[3] = {0, 0, 0}; // connect, user active, cable wake
    std::atomic<uint64_t> absent_since{0};         // monotonic ms | 1, 0 while the link is there
    std::atomic<bool> poll_started{false}, watch_started{false};
    mw_cable_keep_ready_fn keep_ready = nullptr;
    mw_queue *poll_queue = nullptr;
    mw_timer *poll_timer = nullptr;
    mw_queue *watch_queue = nullptr;
    mw_timer *watch_timer = nullptr;
    mw_power_registration *power = nullptr;
    int last_links = 0; // watch queue only
    bool own_dispatch = false;
};

// The program's record (real clocks, its own dispatch); null once released.
mw_cable *mw_cable_default(void);
// At exit: stops the program record's poll and watch threads and frees it, so no thread of it
// runs while the process ends.
void mw_cable_default_release(void);
mw_cable *mw_cable_create(const mw_cable_env *env);
// Stops the poll and the watch and frees the record.
void mw_cable_destroy(mw_cable *c);

bool mw_cable_xdomain_link_present(void);
bool mw_cable_bridge0_active(void);
// MW_RECEIVER_CABLE_AWAKE: on unless it is exactly "0".
bool mw_cable_awake_switch(void);
bool mw_cable_keep_awake_wanted(bool cable_awake_switch, bool keep_ready, bool mac_on_cable,
                                int usb_listener_socket);
bool mw_cable_session_on_thunderbolt(int link_kind);
bool mw_cable_pulled_due(bool session_on_thunderbolt, uint64_t link_absent_ms, uint64_t no_data_ms,
                         uint64_t largest_gap_ms);

bool mw_cable_mac_present(void);
void mw_cable_keep_awake(bool on);
void mw_cable_declare_connect(void);
void mw_cable_declare_user_active(bool verbose);
void mw_cable_link_poll_start(void);
uint64_t mw_cable_link_absent_ms(void);

bool mw_cable_mac_present_on(mw_cable *c);
void mw_cable_keep_awake_on(mw_cable *c, bool on);
void mw_cable_declare_connect_on(mw_cable *c);
void mw_cable_declare_user_active_on(mw_cable *c, bool verbose);
void mw_cable_link_poll_start_on(mw_cable *c);
uint64_t mw_cable_link_absent_ms_on(mw_cable *c);

// Writes one line through the record's log (the line carries its own tag and line end).
void mw_cable_log(mw_cable *c, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
