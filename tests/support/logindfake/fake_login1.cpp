/*
 * Plays the login1 service for a test: objects at fixed paths answer on the bus, from a thread
 * that the constructor starts. sd-bus hands the FakeLogin1 to each method handler that records
 * something as its userdata; the handler stores the call under the lock, while the property
 * getters answer with constants. The test's thread reads the records back as copies taken under
 * the same lock. An inhibitor is a pipe whose read end stays here, so its release shows as a
 * hang-up. The destructor joins the thread before it closes those read ends.
 */
#include "tests/support/logindfake/fake_login1.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace logindfake {

namespace {

constexpr uint32_t kUid = 1000;

// Looks at the read end without waiting. poll() reports POLLHUP unasked once the last copy of the
// write end is closed, in whatever process it was.
bool hung_up(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR));
}

// The pointer is the `this` that run() gave to sd_bus_add_object_vtable().
FakeLogin1 *F(void *userdata) {
    return static_cast<FakeLogin1 *>(userdata);
}

int m_inhibit(sd_bus_message *m, void *userdata, sd_bus_error *) {
    const char *what, *who, *why, *mode;
    int r = sd_bus_message_read(m, "ssss", &what, &who, &why, &mode);
    if (r < 0) return r;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -errno;
    {
        // Recorded before the reply goes out, so a caller that has its answer finds the inhibitor
        // listed. The strings read from the message belong to it; the record keeps copies.
        std::lock_guard<std::mutex> hold(F(userdata)->lock);
        F(userdata)->inhibit.push_back({what, who, why, mode, fds[0]});
    }
    r = sd_bus_reply_method_return(m, "h", fds[1]);
    // While this end stayed open, hung_up() could not turn true, even after the caller let go.
    close(fds[1]); // the message sent its own copy
    return r;
}

// Answers the call first and then announces sleep and wake back to back, so the caller sees its
// reply ahead of both signals. The flags are stored before either.
int m_suspend(sd_bus_message *m, void *userdata, sd_bus_error *) {
    uint64_t flags = 0;
    int r = sd_bus_message_read(m, "t", &flags);
    if (r < 0) return r;
    {
        std::lock_guard<std::mutex> hold(F(userdata)->lock);
        F(userdata)->flags.push_back(flags);
    }
    r = sd_bus_reply_method_return(m, "");
    if (r < 0) return r;
    sd_bus *bus = sd_bus_message_get_bus(m);
    sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                       "PrepareForSleep", "b", 1);
    sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                       "PrepareForSleep", "b", 0);
    // The reply has been sent by hand; a positive result tells sd-bus that the call is handled.
    return 1;
}

// Lists the inhibitors whose descriptor is still held, with uid 0 and report_pid as the holder. r
// carries the first failure past the later steps, so the code reaches the unref whether or not the
// reply could be built.
int m_list_inhibitors(sd_bus_message *m, void *userdata, sd_bus_error *) {
    sd_bus_message *reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r < 0) return r;
    r = sd_bus_message_open_container(reply, 'a', "(ssssuu)");
    {
        std::lock_guard<std::mutex> hold(F(userdata)->lock);
        for (auto &i : F(userdata)->inhibit)
            if (r >= 0 && !hung_up(i.watch_fd))
                r = sd_bus_message_append(reply, "(ssssuu)", i.what.c_str(), i.who.c_str(),
                                          i.why.c_str(), i.mode.c_str(), 0u,
                                          F(userdata)->report_pid);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    // With no bus given, sd-bus sends on the one the message belongs to.
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

int m_get_session(sd_bus_message *m, void *, sd_bus_error *err) {
    const char *id;
    int r = sd_bus_message_read(m, "s", &id);
    if (r < 0) return r;
    // sd_bus_error_set() returns a negative value, which makes sd-bus answer with this error
    // instead of an object path.
    if (strcmp(id, "c1") != 0)
        return sd_bus_error_set(err, "org.freedesktop.login1.NoSuchSession", "no such session");
    return sd_bus_reply_method_return(m, "o", "/org/freedesktop/login1/session/c1");
}

int m_get_user(sd_bus_message *m, void *, sd_bus_error *err) {
    uint32_t uid;
    int r = sd_bus_message_read(m, "u", &uid);
    if (r < 0) return r;
    if (uid != kUid) return sd_bus_error_set(err, "org.freedesktop.login1.NoSuchUser", "no user");
    return sd_bus_reply_method_return(m, "o", "/org/freedesktop/login1/user/_1000");
}

int m_set_idle(sd_bus_message *m, void *userdata, sd_bus_error *) {
    // sd-bus stores a "b" as an int; a C++ bool here would be overrun.
    int idle;
    int r = sd_bus_message_read(m, "b", &idle);
    if (r < 0) return r;
    {
        std::lock_guard<std::mutex> hold(F(userdata)->lock);
        F(userdata)->hints.push_back(idle);
    }
    return sd_bus_reply_method_return(m, "");
}

int p_active(sd_bus *, const char *, const char *, const char *, sd_bus_message *reply, void *,
             sd_bus_error *) {
    return sd_bus_message_append(reply, "(so)", "c1", "/org/freedesktop/login1/session/c1");
}

int p_user(sd_bus *, const char *, const char *, const char *, sd_bus_message *reply, void *,
           sd_bus_error *) {
    return sd_bus_message_append(reply, "(uo)", kUid, "/org/freedesktop/login1/user/_1000");
}

// One getter serves the plain session properties and picks the value by name. The type appended
// must match the signature in kSession, and a property added there needs a branch here, or reading
// it fails with -EINVAL.
int p_session(sd_bus *, const char *, const char *, const char *property, sd_bus_message *reply,
              void *, sd_bus_error *) {
    if (!strcmp(property, "Class")) return sd_bus_message_append(reply, "s", "user");
    if (!strcmp(property, "Type")) return sd_bus_message_append(reply, "s", "x11");
    if (!strcmp(property, "Display")) return sd_bus_message_append(reply, "s", ":1");
    if (!strcmp(property, "Remote")) return sd_bus_message_append(reply, "b", 0);
    if (!strcmp(property, "Timestamp"))
        return sd_bus_message_append(reply, "t", UINT64_C(1700000000500000));
    if (!strcmp(property, "IdleHint")) return sd_bus_message_append(reply, "b", 1);
    if (!strcmp(property, "IdleSinceHintMonotonic"))
        return sd_bus_message_append(reply, "t", UINT64_C(123456789));
    if (!strcmp(property, "LockedHint")) return sd_bus_message_append(reply, "b", 1);
    return -EINVAL;
}

int p_runtime(sd_bus *, const char *, const char *, const char *, sd_bus_message *reply, void *,
              sd_bus_error *) {
    return sd_bus_message_append(reply, "s", "/run/user/1000");
}

// Without the UNPRIVILEGED flag sd-bus would refuse callers that lack the needed capability, and
// tests run as ordinary users.
const sd_bus_vtable kManager[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ssss", "h", m_inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SuspendWithFlags", "t", "", m_suspend, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetSession", "s", "o", m_get_session, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ListInhibitors", "", "a(ssssuu)", m_list_inhibitors, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetUser", "u", "o", m_get_user, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
    SD_BUS_VTABLE_END};

const sd_bus_vtable kSeat[] = {SD_BUS_VTABLE_START(0),
                               SD_BUS_PROPERTY("ActiveSession", "(so)", p_active, 0, 0),
                               SD_BUS_VTABLE_END};

const sd_bus_vtable kSession[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("User", "(uo)", p_user, 0, 0),
    SD_BUS_PROPERTY("Class", "s", p_session, 0, 0),
    SD_BUS_PROPERTY("Type", "s", p_session, 0, 0),
    SD_BUS_PROPERTY("Display", "s", p_session, 0, 0),
    SD_BUS_PROPERTY("Remote", "b", p_session, 0, 0),
    SD_BUS_PROPERTY("Timestamp", "t", p_session, 0, 0),
    SD_BUS_PROPERTY("IdleHint", "b", p_session, 0, 0),
    SD_BUS_PROPERTY("IdleSinceHintMonotonic", "t", p_session, 0, 0),
    SD_BUS_PROPERTY("LockedHint", "b", p_session, 0, 0),
    SD_BUS_METHOD("SetIdleHint", "b", "", m_set_idle, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

const sd_bus_vtable kUser[] = {SD_BUS_VTABLE_START(0),
                               SD_BUS_PROPERTY("RuntimePath", "s", p_runtime, 0, 0),
                               SD_BUS_VTABLE_END};

} // namespace

// Waits until run() has left state 0, at most 500 turns of 10 ms, about 5 s. The thread starts in
// the body because by then the members declared after thread_ are initialised too.
FakeLogin1::FakeLogin1(const std::string &address) : address_(address) {
    thread_ = std::thread([this] { run(); });
    for (int i = 0; i < 500 && state_ == 0; ++i)
        usleep(10000);
    ready_ = state_ == 1;
}

// The join comes first: until the thread has ended, a handler may still add to `inhibit` or poll
// its descriptors.
FakeLogin1::~FakeLogin1() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (auto &i : inhibit)
        close(i.watch_fd);
}

void FakeLogin1::run() {
    sd_bus *b = dbustest::open_client(address_);
    // Closes the connection before publishing -1, which ends the constructor's wait with ready_
    // false.
    auto fail = [&] {
        if (b) sd_bus_flush_close_unref(b);
        state_ = -1;
    };
    if (!b) return fail();
    // The objects are registered before the name is requested, so a client that sees the name
    // appear finds them in place. The first failure skips the rest.
    if (sd_bus_add_object_vtable(b, nullptr, "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", kManager, this) < 0 ||
        sd_bus_add_object_vtable(b, nullptr, "/org/freedesktop/login1/seat/seat0",
                                 "org.freedesktop.login1.Seat", kSeat, this) < 0 ||
        sd_bus_add_object_vtable(b, nullptr, "/org/freedesktop/login1/session/c1",
                                 "org.freedesktop.login1.Session", kSession, this) < 0 ||
        sd_bus_add_object_vtable(b, nullptr, "/org/freedesktop/login1/user/_1000",
                                 "org.freedesktop.login1.User", kUser, this) < 0 ||
        sd_bus_request_name(b, "org.freedesktop.login1", 0) < 0)
        return fail();
    bus = b;
    state_ = 1;
    while (!stop_) {
        int r = sd_bus_process(b, nullptr);
        if (r < 0) break;
        // Something was handled and more may be queued; waiting starts only when nothing is left.
        if (r > 0) continue;
        // The bound is in microseconds: an idle thread looks at stop_ again after 0.1 s at the
        // latest.
        sd_bus_wait(b, 100000);
    }
    sd_bus_flush_close_unref(b);
}

std::vector<uint64_t> FakeLogin1::suspend_flags() {
    // The returned copy is made before the lock is released.
    std::lock_guard<std::mutex> hold(lock);
    return flags;
}

std::vector<int> FakeLogin1::idle_hints() {
    std::lock_guard<std::mutex> hold(lock);
    return hints;
}

// The copies carry the same watch_fd numbers, which this object still owns: callers must not close
// them. Whether an inhibitor is held is judged at the time of the call.
std::vector<std::pair<Inhibitor, bool>> FakeLogin1::inhibitors() {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<std::pair<Inhibitor, bool>> out;
    for (auto &i : inhibit)
        out.emplace_back(i, !hung_up(i.watch_fd));
    return out;
}

} // namespace logindfake
