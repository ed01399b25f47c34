// The login manager: sessions on the seat, their idle and lock hints, inhibitors, suspend and
// the sleep notice. Reached over D-Bus only, so one modelled backend stands in for it in tests.
//
// A handle (`mw_logind`) is an ops table with its context. The system backend talks to
// org.freedesktop.login1 on the system bus (DBUS_SYSTEM_BUS_ADDRESS is honoured); the modelled
// backend keeps sessions, inhibitors and suspends in memory and moves virtual clocks when it
// sleeps. Results: 0 or a positive answer, a negative errno on failure. Thread-safe.
#pragma once

#include "platform/clock/clock.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// SuspendWithFlags: root is refused by block inhibitors too, as everybody else.
#define MW_LOGIND_ROOT_CHECK_INHIBITORS UINT64_C(1)

struct mw_logind_session {
    char id[64];
    uint32_t uid;
    char cls[32];  // "user", "greeter", "lock-screen", "background", ...
    char type[32]; // "x11", "wayland", "tty", "unspecified"
    bool remote;
    char display[64];      // X11 display, may be empty
    uint64_t timestamp_us; // login time, wall-clock microseconds
    bool idle_hint;
    uint64_t idle_since_monotonic_us; // CLOCK_MONOTONIC microseconds, valid while idle_hint
    bool locked_hint;
};

// PrepareForSleep: true before a suspend, false after the resume.
typedef void (*mw_logind_sleep_fn)(void *ctx, bool before);
// A session's Active property changed (a switch to or from another session on its seat).
typedef void (*mw_logind_active_fn)(void *ctx, bool active);

struct mw_logind_ops {
    // A file descriptor that holds the inhibitor until every copy is closed, or -errno.
    // what: "sleep", "idle", "shutdown", ... ; mode: "block" or "delay".
    int (*inhibit)(void *ctx, const char *what, const char *who, const char *why, const char *mode);
    int (*suspend)(void *ctx, uint64_t flags);
    // The seat's active session: 1 found, 0 none, -errno.
    int (*active_session)(void *ctx, const char *seat, mw_logind_session *out);
    int (*set_idle_hint)(void *ctx, const char *session_id, bool idle);
    // 0 with the user's runtime folder, -errno.
    int (*user_runtime_path)(void *ctx, uint32_t uid, char *buf, size_t size);
    // Watches PrepareForSleep; the callback may run on a thread of the backend. A watch id
    // (> 0) or -errno. After unwatch returns the callback is not running.
    int (*watch_sleep)(void *ctx, mw_logind_sleep_fn fn, void *fn_ctx);
    void (*unwatch_sleep)(void *ctx, int id);
    void (*destroy)(void *ctx);
    // 1 when another process holds a "sleep" block inhibitor, 0 when none does, -errno.
    int (*sleep_blocked)(void *ctx);
    // Session.SetBrightness on a session ("auto": the caller's own) for a device of a
    // subsystem ("backlight", "leds"). 0 or -errno.
    int (*set_brightness)(void *ctx, const char *session_id, const char *subsystem,
                          const char *name, uint32_t value);
    // 1 when another process holds an "idle" block inhibitor, 0 when none does, -errno.
    int (*idle_blocked)(void *ctx);
    // Watches a session's Active property ("auto": the caller's own session); the callback
    // may run on a thread of the backend. A watch id (> 0) or -errno. After unwatch returns
    // the callback is not running.
    int (*watch_active)(void *ctx, const char *session_id, mw_logind_active_fn fn, void *fn_ctx);
    void (*unwatch_active)(void *ctx, int id);
};

struct mw_logind {
    const mw_logind_ops *ops;
    void *ctx;
};

// The system bus backend: null when the bus or the login manager does not answer (bounded).
mw_logind *mw_logind_open_system(void);
void mw_logind_close(mw_logind *l);

// The process's handle: the one installed, else the system bus one opened on first use (null
// when it is not there; looked for again at most every 10 s).
mw_logind *mw_logind_current(void);
// Installs a handle (not owned; null goes back to the system bus).
void mw_logind_use(mw_logind *l);
// The handle installed with mw_logind_use, null when calls go to the system bus.
mw_logind *mw_logind_installed(void);

// Convenience wrappers that answer -ENOTCONN on a null handle.
int mw_logind_inhibit(mw_logind *l, const char *what, const char *who, const char *why,
                      const char *mode);
int mw_logind_suspend(mw_logind *l, uint64_t flags);
int mw_logind_active_session(mw_logind *l, const char *seat, mw_logind_session *out);
int mw_logind_set_idle_hint(mw_logind *l, const char *session_id, bool idle);
int mw_logind_user_runtime_path(mw_logind *l, uint32_t uid, char *buf, size_t size);
int mw_logind_watch_sleep(mw_logind *l, mw_logind_sleep_fn fn, void *fn_ctx);
void mw_logind_unwatch_sleep(mw_logind *l, int id);
int mw_logind_sleep_blocked(mw_logind *l);
int mw_logind_set_brightness(mw_logind *l, const char *session_id, const char *subsystem,
                             const char *name, uint32_t value);
// -ENOTSUP from a handle whose table predates them.
int mw_logind_idle_blocked(mw_logind *l);
int mw_logind_watch_active(mw_logind *l, const char *session_id, mw_logind_active_fn fn,
                           void *fn_ctx);
void mw_logind_unwatch_active(mw_logind *l, int id);

// --- the modelled login manager, for tests ---------------------------------------------------

struct mw_logind_model;

// Clocks the model moves when it sleeps: the continuous and wall clocks jump by the sleep's
// length, the uptime clock does not. Any may be null.
struct mw_logind_model_clocks {
    mw_vclock *continuous;
    mw_vclock *wall;
};

enum mw_logind_model_suspend_mode {
    MW_LOGIND_SUSPEND_SLEEPS = 0,  // PrepareForSleep(true), sleep, PrepareForSleep(false)
    MW_LOGIND_SUSPEND_PENDING = 1, // accepted, but the machine never gets to sleep
    MW_LOGIND_SUSPEND_FAILS = 2,   // refused with the error set by _fail
};

mw_logind_model *mw_logind_model_create(const mw_logind_model_clocks *clocks);
void mw_logind_model_destroy(mw_logind_model *m);
// The model as a handle (owned by the model).
mw_logind *mw_logind_model_handle(mw_logind_model *m);

// Adds or replaces a session (by id) on a seat; `active` makes it the seat's active session
// (a user switch when another was active). A switch tells the Active watchers of the session
// left (false) and of the one made active (true); "auto" watches the session active on "seat0"
// when the watch starts.
void mw_logind_model_put_session(mw_logind_model *m, const char *seat, const mw_logind_session &s,
                                 bool active);
void mw_logind_model_remove_session(mw_logind_model *m, const char *id);
void mw_logind_model_activate(mw_logind_model *m, const char *seat, const char *id);
void mw_logind_model_set_idle(mw_logind_model *m, const char *id, bool idle,
                              uint64_t since_monotonic_us);
void mw_logind_model_set_runtime_path(mw_logind_model *m, uint32_t uid, const char *path);
// Property reads (-errno) for every session call, or 0 to answer again.
void mw_logind_model_fail_sessions(mw_logind_model *m, int err);
void mw_logind_model_fail_inhibit(mw_logind_model *m, int err);
void mw_logind_model_set_suspend(mw_logind_model *m, int mode, int64_t sleep_ms, int err);
// How long a suspend waits (real time) for delay inhibitors to be released.
void mw_logind_model_set_delay_wait(mw_logind_model *m, int ms);

struct mw_logind_model_inhibitor {
    std::string what, who, why, mode;
    bool open; // some copy of its descriptor is still open
};
std::vector<mw_logind_model_inhibitor> mw_logind_model_inhibitors(mw_logind_model *m);
// Recorded calls: "suspend flags=1", "suspend refused: blocked", "idle-hint <id> 0", ...
std::vector<std::string> mw_logind_model_calls(mw_logind_model *m);
void mw_logind_model_clear_calls(mw_logind_model *m);
int mw_logind_model_sleeps(mw_logind_model *m);
// An inhibitor the model holds for another program (e.g. a "sleep" block); closes it with -1.
int mw_logind_model_foreign_inhibit(mw_logind_model *m, const char *what, const char *mode);
void mw_logind_model_foreign_release(mw_logind_model *m, int which);
