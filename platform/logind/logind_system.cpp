// The login manager on the system bus. Method calls share one connection under a lock, each
// bounded by the connection's call timeout; PrepareForSleep is read on a second connection by a
// thread of its own, so a call in progress never holds up a notice.
#include "platform/logind/logind.h"

#include "platform/bus/bus_open.h"

#include <systemd/sd-bus.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *kDest = "org.freedesktop.login1";
constexpr const char *kManagerPath = "/org/freedesktop/login1";
constexpr const char *kManager = "org.freedesktop.login1.Manager";
constexpr const char *kSession = "org.freedesktop.login1.Session";
// In microseconds: 3 seconds for a call.
constexpr uint64_t kCallTimeoutUs = 3 * 1000000;

struct Watch {
    int id;
    mw_logind_sleep_fn fn;
    void *ctx;
};

// Keeps the object path rather than the id, because a property signal names its session by path.
struct ActiveWatch {
    int id;
    std::string path; // the session's object path
    mw_logind_active_fn fn;
    void *ctx;
};

// The backend behind one handle. The call connection has its own lock; the watch lists have
// another, held only briefly; the third spans a delivery. The signal thread takes the delivery
// lock and then the watch lock, and callbacks run with only the delivery lock held, so they can
// make bus calls and add watches.
struct System {
    std::mutex lock; // bus
    sd_bus *bus = nullptr;
    mw_logind handle{};
    std::mutex watch_lock;
    std::vector<Watch> watches;
    std::vector<ActiveWatch> active_watches;
    int next_watch = 1;
    std::atomic<bool> stop{false};
    std::thread thread;
    bool thread_started = false;
    std::mutex deliver_lock; // held while callbacks run; unwatch takes it to wait them out

    // The thread uses the members, so it is stopped and joined before they go away. Without the
    // flag the join would never return. A callback must not trigger this, as its thread would be
    // joining itself.
    ~System() {
        stop = true;
        if (thread.joinable()) thread.join();
        if (bus) sd_bus_flush_close_unref(bus);
    }
};

System *S(void *ctx) {
    return static_cast<System *>(ctx);
}

// Frees the error on every path out of a function, including the early returns.
struct Err {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    ~Err() { sd_bus_error_free(&e); }
};

// Drops the message at the end of the scope. Strings read from a message point into it, so they
// must be used or copied while this object lives.
struct Msg {
    sd_bus_message *m = nullptr;
    ~Msg() { sd_bus_message_unref(m); }
};

int open_bus(sd_bus **out) {
    return mw_bus_open_system(out, kCallTimeoutUs);
}

// A connection the bus closed (the bus restarted) is opened again on the next call.
sd_bus *live(System *s) {
    // Call with the bus lock held. A null result means no connection could be made, and callers
    // turn it into -ENOTCONN.
    if (s->bus && sd_bus_is_open(s->bus) > 0) return s->bus;
    // The call returns null, so the old pointer is gone even if opening a new connection fails.
    if (s->bus) s->bus = sd_bus_flush_close_unref(s->bus);
    sd_bus *fresh = nullptr;
    if (open_bus(&fresh) == 0) s->bus = fresh;
    return s->bus;
}

// Refuses a text that does not fit instead of cutting it, since a shortened id or path would name
// something else. Null is copied as an empty string.
int copy_out(const char *src, char *buf, size_t size) {
    if (!src) src = "";
    if (strlen(src) >= size) return -ENAMETOOLONG;
    snprintf(buf, size, "%s", src);
    return 0;
}

int sys_inhibit(void *ctx, const char *what, const char *who, const char *why, const char *mode) {
    System *s = S(ctx);
    std::lock_guard<std::mutex> hold(s->lock);
    if (!live(s)) return -ENOTCONN;
    Err err;
    Msg reply;
    int r = sd_bus_call_method(s->bus, kDest, kManagerPath, kManager, "Inhibit", &err.e, &reply.m,
                               "ssss", what, who, why, mode);
    if (r < 0) return r;
    int fd = -1;
    r = sd_bus_message_read(reply.m, "h", &fd);
    if (r < 0) return r;
    // The message owns its descriptor; ours is a copy that outlives it.
    int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // Starting the search at 3 keeps the copy off the standard streams. It is the caller's to
    // close, and that releases the inhibitor.
    return own < 0 ? -errno : own;
}

int sys_suspend(void *ctx, uint64_t flags) {
    System *s = S(ctx);
    std::lock_guard<std::mutex> hold(s->lock);
    if (!live(s)) return -ENOTCONN;
    Err err;
    // The errno comes from the D-Bus error, which lets a caller tell a refusal from other
    // failures; -EIO stands in when the error carries none.
    return sd_bus_call_method(s->bus, kDest, kManagerPath, kManager, "SuspendWithFlags", &err.e,
                              nullptr, "t", flags) < 0
               ? -(sd_bus_error_get_errno(&err.e) ? sd_bus_error_get_errno(&err.e) : EIO)
               : 0;
}

int get_string(sd_bus *bus, const char *path, const char *iface, const char *name, char *buf,
               size_t size) {
    Err err;
    char *v = nullptr;
    int r = sd_bus_get_property_string(bus, kDest, path, iface, name, &err.e, &v);
    if (r < 0) return r;
    r = copy_out(v, buf, size);
    // The library allocates the string and leaves it to the caller, so it is freed whether or not
    // the copy fitted.
    free(v);
    return r;
}

// The type letter and T must agree in size, as the value is written straight through the pointer:
// 'b' needs an int, not a bool, and 't' a 64-bit integer.
template <typename T>
int get_trivial(sd_bus *bus, const char *path, char type, const char *name, T *out) {
    Err err;
    return sd_bus_get_property_trivial(bus, kDest, path, kSession, name, &err.e, type, out);
}

// Goes from the seat to its active session's path, then reads that session's properties one by
// one. These are separate round trips, so a session that ends midway makes the call fail.
int sys_active_session(void *ctx, const char *seat, mw_logind_session *out) {
    System *s = S(ctx);
    std::lock_guard<std::mutex> hold(s->lock);
    if (!live(s)) return -ENOTCONN;
    char seat_path[128];
    snprintf(seat_path, sizeof seat_path, "/org/freedesktop/login1/seat/%s", seat);
    Err err;
    Msg reply;
    int r = sd_bus_get_property(s->bus, kDest, seat_path, "org.freedesktop.login1.Seat",
                                "ActiveSession", &err.e, &reply.m, "(so)");
    if (r < 0) return r;
    const char *id = nullptr, *path = nullptr;
    r = sd_bus_message_read(reply.m, "(so)", &id, &path);
    if (r < 0) return r;
    // With no active session the seat still answers, with an empty id and the path "/". That is a
    // valid result of 0, not an error.
    if (!id || !*id || !path || strcmp(path, "/") == 0) return 0;
    // Collected in a local and copied out at the end, so a failure leaves the caller's struct
    // untouched.
    mw_logind_session ses{};
    if ((r = copy_out(id, ses.id, sizeof ses.id)) < 0) return r;
    {
        Err e2;
        Msg user;
        r = sd_bus_get_property(s->bus, kDest, path, kSession, "User", &e2.e, &user.m, "(uo)");
        if (r < 0) return r;
        const char *upath = nullptr;
        r = sd_bus_message_read(user.m, "(uo)", &ses.uid, &upath);
        if (r < 0) return r;
    }
    if ((r = get_string(s->bus, path, kSession, "Class", ses.cls, sizeof ses.cls)) < 0) return r;
    if ((r = get_string(s->bus, path, kSession, "Type", ses.type, sizeof ses.type)) < 0) return r;
    if ((r = get_string(s->bus, path, kSession, "Display", ses.display, sizeof ses.display)) < 0)
        return r;
    // D-Bus booleans arrive as an int and are converted after each read.
    int b = 0;
    if ((r = get_trivial(s->bus, path, 'b', "Remote", &b)) < 0) return r;
    ses.remote = b != 0;
    if ((r = get_trivial(s->bus, path, 't', "Timestamp", &ses.timestamp_us)) < 0) return r;
    if ((r = get_trivial(s->bus, path, 'b', "IdleHint", &b)) < 0) return r;
    ses.idle_hint = b != 0;
    if ((r = get_trivial(s->bus, path, 't', "IdleSinceHintMonotonic",
                         &ses.idle_since_monotonic_us)) < 0)
        return r;
    if ((r = get_trivial(s->bus, path, 'b', "LockedHint", &b)) < 0) return r;
    ses.locked_hint = b != 0;
    if (out) *out = ses;
    return 1;
}

// Takes two calls: the manager turns the id into an object path, then the hint is set on that
// object. The path lives in the first reply, which stays in scope until the second call is done.
int sys_set_idle_hint(void *ctx, const char *id, bool idle) {
    System *s = S(ctx);
    std::lock_guard<std::mutex> hold(s->lock);
    if (!live(s)) return -ENOTCONN;
    Err err;
    Msg reply;
    int r = sd_bus_call_method(s->bus, kDest, kManagerPath, kManager, "GetSession", &err.e,
                               &reply.m, "s", id);
    if (r < 0) return r;
    const char *path = nullptr;
    if ((r = sd_bus_message_read(reply.m, "o", &path)) < 0) return r;
    Err e2;
    return sd_bus_call_method(s->bus, kDest, path, kSession, "SetIdleHint", &e2.e, nullptr, "b",
                              idle ? 1 : 0) < 0
               ? -EIO
               : 0;
}

int sys_runtime_path(void *ctx, uint32_t uid, char *buf, size_t size) {
    System *s = S(ctx);
    std::lock_guard<std::mutex> hold(s->lock);
    if (!live(s)) return -ENOTCONN;
    Err err;
    Msg reply;
    int r = sd_bus_call_method(s->bus, kDest, kManagerPath, kManager, "GetUser", &err.e, &reply.m,
                               "u", uid);
    if (r < 0) return r;
    // Points into the reply, which must outlive the property read below.
    const char *path = nullptr;
    if ((r = sd_bus_message_read(reply.m, "o", &path)) < 0) return r;
    return get_string(s->bus, path, "org.freedesktop.login1.User", "RuntimePath", buf, size);
}

int on_prepare(sd_bus_message *m, void *userdata, sd_bus_error *) {
    System *s = S(userdata);
    int before = 0;
    if (sd_bus_message_read(m, "b", &before) < 0) return 0;
    // Taken before the list is copied. An unwatch that removes its entry afterwards then has to
    // wait for this lock, and so for the callbacks.
    std::lock_guard<std::mutex> deliver(s->deliver_lock);
    std::vector<Watch> targets;
    {
        std::lock_guard<std::mutex> hold(s->watch_lock);
        // Copied so that the watch lock is free during the callbacks, which may add watches of
        // their own.
        targets = s->watches;
    }
    for (auto &w : targets)
        w.fn(w.ctx, before != 0);
    return 0;
}

// Active comes in the changed values, or only by name in the invalidated ones (then it is read).
int read_active(sd_bus_message *m, int *active) {
    // The interface name has already been read by on_properties; what remains is the array of
    // changed values and then the list of invalidated names. The result is left alone when Active
    // is in neither.
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char *name = nullptr;
        if ((r = sd_bus_message_read(m, "s", &name)) < 0) return r;
        if (strcmp(name, "Active") == 0) {
            int b = 0;
            if ((r = sd_bus_message_read(m, "v", "b", &b)) < 0) return r;
            *active = b != 0;
        } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
            // A value of another property must still be skipped, or the entry could not be closed
            // and the next one read.
            return r;
        }
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    // The loop ends with 0 at the end of the array and with a negative value on a broken message.
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
    char **invalidated = nullptr;
    if ((r = sd_bus_message_read_strv(m, &invalidated)) < 0) return r;
    bool named = false;
    // Each name is allocated separately, so the loop goes through the whole list to free them even
    // after a match.
    for (char **p = invalidated; p && *p; ++p) {
        named = named || strcmp(*p, "Active") == 0;
        free(*p);
    }
    free(invalidated);
    // A value sent with the signal takes precedence; only a bare mention costs a query. If that
    // query fails, the result stays -1 and the signal is dropped.
    if (named && *active < 0) {
        Err err;
        int b = 0;
        if (sd_bus_get_property_trivial(sd_bus_message_get_bus(m), kDest,
                                        sd_bus_message_get_path(m), kSession, "Active", &err.e, 'b',
                                        &b) >= 0)
            *active = b != 0;
    }
    return 0;
}

int on_properties(sd_bus_message *m, void *userdata, sd_bus_error *) {
    System *s = S(userdata);
    const char *iface = nullptr;
    const char *path = sd_bus_message_get_path(m);
    // The match covers every object of the login manager, so changes on seats, users and other
    // interfaces are sorted out here.
    if (!path || sd_bus_message_read(m, "s", &iface) < 0 || strcmp(iface, kSession) != 0) return 0;
    int active = -1;
    // -1 means the signal did not concern Active, so no watcher is called.
    if (read_active(m, &active) < 0 || active < 0) return 0;
    // Same order as in on_prepare: delivery lock, copy under the watch lock, then the callbacks.
    std::lock_guard<std::mutex> deliver(s->deliver_lock);
    std::vector<ActiveWatch> targets;
    {
        std::lock_guard<std::mutex> hold(s->watch_lock);
        for (auto &w : s->active_watches)
            if (w.path == path) targets.push_back(w);
    }
    for (auto &w : targets)
        w.fn(w.ctx, active != 0);
    return 0;
}

// Keeps one connection subscribed to both signals and runs the handlers on this thread.
// Subscriptions belong to a connection, so both are made anew after every reconnect. A failure at
// any step falls through to the cleanup and the pause before the next attempt.
void signal_thread(System *s) {
    while (!s->stop) {
        sd_bus *bus = nullptr;
        sd_bus_slot *slot = nullptr, *props = nullptr;
        if (open_bus(&bus) == 0 &&
            sd_bus_match_signal(bus, &slot, kDest, kManagerPath, kManager, "PrepareForSleep",
                                on_prepare, s) >= 0 &&
            sd_bus_match_signal(bus, &props, kDest, nullptr, "org.freedesktop.DBus.Properties",
                                "PropertiesChanged", on_properties, s) >= 0) {
            while (!s->stop) {
                int r = sd_bus_process(bus, nullptr);
                if (r < 0) break;
                // Something was handled and more may be queued, so the wait is reached only when
                // nothing is left.
                if (r > 0) continue;
                // Bounded so a stop is seen within a fifth of a second.
                if (sd_bus_wait(bus, 200000) < 0) break;
            }
        }
        // The slots go before their connection; either may still be null if the setup stopped
        // early.
        sd_bus_slot_unref(slot);
        sd_bus_slot_unref(props);
        if (bus) sd_bus_flush_close_unref(bus);
        // The bus went away: look again each second until stopped.
        for (int i = 0; i < 5 && !s->stop; ++i)
            usleep(200000);
    }
}

// watch_lock held.
void start_thread(System *s) {
    // Started with the first watch of either kind, so a handle used only for calls has no extra
    // thread.
    if (s->thread_started) return;
    s->thread = std::thread(signal_thread, s);
    s->thread_started = true;
}

int sys_watch(void *ctx, mw_logind_sleep_fn fn, void *fn_ctx) {
    System *s = S(ctx);
    if (!fn) return -EINVAL;
    std::lock_guard<std::mutex> hold(s->watch_lock);
    start_thread(s);
    int id = s->next_watch++;
    s->watches.push_back({id, fn, fn_ctx});
    return id;
}

// Our own session: the one the login manager put us in (XDG_SESSION_ID), else the one our
// process belongs to. s->lock held.
int own_session_id(System *s, std::string *out) {
    // The environment answers without a round trip; an empty value counts as unset.
    const char *env = getenv("XDG_SESSION_ID");
    if (env && *env) {
        *out = env;
        return 0;
    }
    Err err;
    Msg reply;
    // A process outside any session gets an error here, which becomes the result of the watch
    // call.
    int r = sd_bus_call_method(s->bus, kDest, kManagerPath, kManager, "GetSessionByPID", &err.e,
                               &reply.m, "u", static_cast<uint32_t>(getpid()));
    if (r < 0) return r;
    const char *path = nullptr;
    if ((r = sd_bus_message_read(reply.m, "o", &path)) < 0) return r;
    char id[64];
    if ((r = get_string(s->bus, path, kSession, "Id", id, sizeof id)) < 0) return r;
    *out = id;
    return 0;
}

int sys_watch_active(void *ctx, const char *session_id, mw_logind_active_fn fn, void *fn_ctx) {
    System *s = S(ctx);
    if (!fn || !session_id || !*session_id) return -EINVAL;
    std::string path;
    {
        // Released before the watch lock is taken, so the two are never held together and a slow
        // call does not delay a delivery.
        std::lock_guard<std::mutex> hold(s->lock);
        if (!live(s)) return -ENOTCONN;
        std::string id = session_id;
        int r = id == "auto" ? own_session_id(s, &id) : 0;
        if (r < 0) return r;
        Err err;
        Msg reply;
        r = sd_bus_call_method(s->bus, kDest, kManagerPath, kManager, "GetSession", &err.e,
                               &reply.m, "s", id.c_str());
        if (r < 0) return r;
        const char *found = nullptr;
        if ((r = sd_bus_message_read(reply.m, "o", &found)) < 0) return r;
        // Copied because the found path belongs to the reply, which ends with this block.
        path = found;
    }
    std::lock_guard<std::mutex> hold(s->watch_lock);
    start_thread(s);
    // One counter serves both lists, so an id never stands for a sleep watch and an Active watch
    // at once.
    int id = s->next_watch++;
    s->active_watches.push_back({id, path, fn, fn_ctx});
    return id;
}

void sys_unwatch_active(void *ctx, int id) {
    System *s = S(ctx);
    {
        // Removed first, so a delivery that starts later does not see the watch.
        std::lock_guard<std::mutex> hold(s->watch_lock);
        std::erase_if(s->active_watches, [&](const ActiveWatch &w) { return w.id == id; });
    }
    // Waits out a delivery that copied the watch before it was removed; after that the caller may
    // free its context. Calling this from a callback would block, as that thread already holds the
    // lock.
    std::lock_guard<std::mutex> wait_out(s->deliver_lock);
}

void sys_unwatch(void *ctx, int id) {
    System *s = S(ctx);
    {
        std::lock_guard<std::mutex> hold(s->watch_lock);
        // Removal comes before the wait, as in sys_unwatch_active. The other way round, a delivery
        // could begin in between and still call the watch.
        std::erase_if(s->watches, [&](const Watch &w) { return w.id == id; });
    }
    std::lock_guard<std::mutex> wait_out(s->deliver_lock);
}

int sys_set_brightness(void *ctx, const char *id, const char *subsystem, const char *name,
                       uint32_t value) {
    System *s = S(ctx);
    std::lock_guard<std::mutex> hold(s->lock);
    if (!live(s)) return -ENOTCONN;
    if (!id || !subsystem || !name) return -EINVAL;
    // "auto" is the caller's own session; any other is looked up by its id.
    std::string path = "/org/freedesktop/login1/session/auto";
    // The fixed path above spares the lookup for the caller's own session.
    if (strcmp(id, "auto") != 0) {
        Err err;
        Msg reply;
        int r = sd_bus_call_method(s->bus, kDest, kManagerPath, kManager, "GetSession", &err.e,
                                   &reply.m, "s", id);
        if (r < 0) return r;
        const char *found = nullptr;
        if ((r = sd_bus_message_read(reply.m, "o", &found)) < 0) return r;
        path = found;
    }
    Err e2;
    return sd_bus_call_method(s->bus, kDest, path.c_str(), kSession, "SetBrightness", &e2.e,
                              nullptr, "ssu", subsystem, name, value) < 0
               ? -EIO
               : 0;
}

void sys_destroy(void *ctx) {
    // Deleting the System joins the signal thread and closes the call connection. The handle is a
    // member of it, so it is invalid from here on.
    std::unique_ptr<System> owned(S(ctx));
}

// Whether another process holds a block inhibitor of the kind ("what" is a colon-separated
// list).
int blocked_by_other(void *ctx, const char *kind) {
    System *s = S(ctx);
    std::lock_guard<std::mutex> hold(s->lock);
    if (!live(s)) return -ENOTCONN;
    Err err;
    Msg reply;
    int r = sd_bus_call_method(s->bus, kDest, kManagerPath, kManager, "ListInhibitors", &err.e,
                               &reply.m, "");
    if (r < 0) return r;
    if ((r = sd_bus_message_enter_container(reply.m, 'a', "(ssssuu)")) < 0) return r;
    const char *what, *who, *why, *mode;
    uint32_t uid, pid;
    int blocked = 0;
    while ((r = sd_bus_message_read(reply.m, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid)) >
           0) {
        // Delay inhibitors only postpone, and our own block does not count as another's; the
        // process id tells ours apart.
        if (strcmp(mode, "block") != 0 || pid == static_cast<uint32_t>(getpid())) continue;
        // Whole words are compared. For "shutdown:sleep" and the kind "sleep", the first word has
        // length 8 and fails; the pointer moves past the colon and the second has length 5 and
        // matches. With no colon left it becomes null and ends the loop.
        for (const char *p = what; p && *p;) {
            const char *end = strchr(p, ':');
            size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
            if (n == strlen(kind) && strncmp(p, kind, n) == 0) blocked = 1;
            p = end ? end + 1 : nullptr;
        }
    }
    // A read error wins over a match already found, because the list was not seen to its end.
    return r < 0 ? r : blocked;
}

// The manager lets a caller that may reboot the machine suspend through block inhibitors even
// when asked to honour them, so the list is looked at first.
int sys_sleep_blocked(void *ctx) {
    return blocked_by_other(ctx, "sleep");
}

int sys_idle_blocked(void *ctx) {
    return blocked_by_other(ctx, "idle");
}

// Filled by position: the order must be that of mw_logind_ops, and members with equal signatures
// would swap unnoticed.
const mw_logind_ops kSystemOps = {
    sys_inhibit,      sys_suspend,      sys_active_session, sys_set_idle_hint, sys_runtime_path,
    sys_watch,        sys_unwatch,      sys_destroy,        sys_sleep_blocked, sys_set_brightness,
    sys_idle_blocked, sys_watch_active, sys_unwatch_active};

} // namespace

mw_logind *mw_logind_open_system(void) {
    // Owned here until every check has passed, so an early return also closes the connection.
    auto s = std::make_unique<System>();
    if (open_bus(&s->bus) < 0) return nullptr;
    Err err;
    Msg reply;
    // The login manager must be on the bus; a bus without it is no use here.
    if (sd_bus_call_method(s->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetNameOwner", &err.e, &reply.m, "s",
                           kDest) < 0)
        return nullptr;
    System *raw = s.release();
    // The context points to the object that contains the handle, which is how mw_logind_close
    // finds what to delete.
    raw->handle = {&kSystemOps, raw};
    return &raw->handle;
}
