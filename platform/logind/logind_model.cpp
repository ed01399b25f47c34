// The modelled login manager. Inhibitors are real descriptors (the write end of a pipe), so a
// holder releases one by closing it, as with the real manager; the model sees the read end hang
// up.
#include "platform/logind/logind.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <poll.h>
#include <unistd.h>

namespace {

// One granted inhibitor, backed by a pipe. Entries stay in the list after their release until the
// model is destroyed, so an index into the list remains valid.
struct Inhibitor {
    std::string what, who, why, mode;
    int watch_fd;   // read end kept by the model
    int foreign_fd; // write end kept for another program's inhibitor, else -1
};

// A sleep watch, held by pointer so that its address survives growth of the list during a
// delivery. Unwatch clears the flag first, and a delivery in progress then skips it.
struct Watch {
    int id;
    mw_logind_sleep_fn fn;
    void *ctx;
    bool active;
};

// The session id is settled when the watch starts; a watch opened with "auto" does not move to
// another session after a switch.
struct ActiveWatch {
    int id;
    std::string session;
    mw_logind_active_fn fn;
    void *ctx;
    bool live;
};

// Polls without waiting. Nothing is ever written to the pipe, so the only event to see is the
// hang-up, which comes once the last copy of the write end is closed.
bool hung_up(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR));
}

// Compares whole words of a colon-separated list. For "sleep:idle" and "idle", the first word
// spans 0 to 5 and differs in length; the next starts at 6, ends at 10 and matches. After the last
// word the position is one past the size, which ends the loop.
bool what_has(const std::string &list, const char *word) {
    size_t at = 0, n = strlen(word);
    while (at <= list.size()) {
        size_t end = list.find(':', at);
        if (end == std::string::npos) end = list.size();
        if (end - at == n && list.compare(at, n, word) == 0) return true;
        at = end + 1;
    }
    return false;
}

void copy_text(char *dst, size_t size, const char *src) {
    snprintf(dst, size, "%s", src ? src : "");
}

} // namespace

// All state sits behind one lock, but callbacks run with it released, so they may call back into
// the model, for example to take or drop an inhibitor. The count of running deliveries stands in
// for the lock there: unwatch waits for it to reach zero before freeing a watch.
struct mw_logind_model {
    std::mutex lock;
    std::condition_variable cv;
    mw_logind_model_clocks clocks{};
    mw_logind handle{};
    std::map<std::string, std::pair<std::string, mw_logind_session>> sessions; // id -> seat
    std::map<std::string, std::string> active;                                 // seat -> id
    std::map<uint32_t, std::string> runtime;
    std::vector<Inhibitor> inhibitors;
    std::vector<std::unique_ptr<Watch>> watches;
    std::vector<std::unique_ptr<ActiveWatch>> active_watches;
    int running = 0;
    // Shared by both kinds of watch, so an id is unique across them; starting at 1 keeps ids apart
    // from 0 and from negative errors.
    int next_watch = 1;
    std::vector<std::string> calls;
    int fail_sessions = 0, fail_inhibit = 0;
    int suspend_mode = MW_LOGIND_SUSPEND_SLEEPS;
    int64_t sleep_ms = 45000;
    int suspend_err = -EIO;
    int delay_wait_ms = 5000;
    int sleeps = 0;

    // The caller holds the lock. Whether an inhibitor still counts is asked of its pipe each time,
    // since closing a descriptor does not notify the model.
    bool inhibited_locked(const char *what, const char *mode) {
        for (auto &i : inhibitors)
            if (i.mode == mode && what_has(i.what, what) && !hung_up(i.watch_fd)) return true;
        return false;
    }
    void deliver(bool before) {
        std::vector<Watch *> targets;
        {
            std::lock_guard<std::mutex> hold(lock);
            for (auto &w : watches)
                if (w->active) targets.push_back(w.get());
            // Raised in the same locked section that collects the pointers; otherwise an unwatch
            // could free a target before its callback is reached.
            running++;
        }
        for (Watch *w : targets)
            if (still(w->active)) w->fn(w->ctx, before);
        delivered();
    }
    // A watch's flag, read under the lock while no lock is held around the callbacks.
    bool still(const bool &flag) {
        std::lock_guard<std::mutex> hold(lock);
        return flag;
    }
    // Ends one delivery and wakes any unwatch waiting for the count to drop to zero.
    void delivered() {
        std::lock_guard<std::mutex> hold(lock);
        running--;
        cv.notify_all();
    }
    // The seat's active session becomes `id` (lock held): who is told what, once unlocked.
    std::vector<std::pair<ActiveWatch *, bool>> switch_locked(const std::string &seat,
                                                              const std::string &id) {
        std::vector<std::pair<ActiveWatch *, bool>> out;
        auto was = active.find(seat);
        // Copied before the assignment below, which overwrites the string the iterator refers to.
        std::string left = was == active.end() ? std::string() : was->second;
        active[seat] = id;
        // Making the active session active again is no switch, so nobody is told.
        if (left == id) return out;
        // Going from "1" to "2", watchers of "1" are queued with false and watchers of "2" with
        // true, in the order they were registered.
        for (auto &w : active_watches) {
            if (!w->live) continue;
            if (!left.empty() && w->session == left) out.push_back({w.get(), false});
            if (w->session == id) out.push_back({w.get(), true});
        }
        // A non-empty result must go on to deliver_active, which lowers the count again; dropping
        // it would leave unwatch waiting forever.
        if (!out.empty()) running++;
        return out;
    }
    // Call with the lock released. An empty list returns early because switch_locked did not raise
    // the count for it.
    void deliver_active(const std::vector<std::pair<ActiveWatch *, bool>> &targets) {
        if (targets.empty()) return;
        for (auto &[w, on] : targets)
            if (still(w->live)) w->fn(w->ctx, on);
        delivered();
    }
};

namespace {

mw_logind_model *M(void *ctx) {
    return static_cast<mw_logind_model *>(ctx);
}

// Returns the write end of a new pipe, which the caller owns and closes to release the inhibitor.
// Malformed arguments are refused before the call is recorded; a failure set by a test comes
// after, so the attempt still shows up in the calls.
int model_inhibit(void *ctx, const char *what, const char *who, const char *why, const char *mode) {
    mw_logind_model *m = M(ctx);
    if (!what || !who || !why || !mode) return -EINVAL;
    if (strcmp(mode, "block") != 0 && strcmp(mode, "delay") != 0) return -EINVAL;
    std::lock_guard<std::mutex> hold(m->lock);
    m->calls.push_back(std::string("inhibit ") + what + " " + mode + " " + who);
    if (m->fail_inhibit) return m->fail_inhibit;
    int fds[2];
    // Close-on-exec keeps a program started by the holder from carrying a copy that would hold the
    // inhibitor open.
    if (pipe2(fds, O_CLOEXEC) != 0) return -errno;
    m->inhibitors.push_back({what, who, why, mode, fds[0], -1});
    return fds[1];
}

// Runs a whole suspend on the caller's thread: checks, notice before, wait for delay inhibitors,
// clock jump, notice after. It returns only when the modelled sleep is over.
int model_suspend(void *ctx, uint64_t flags) {
    mw_logind_model *m = M(ctx);
    int64_t sleep_ms;
    int wait_ms;
    {
        std::lock_guard<std::mutex> hold(m->lock);
        m->calls.push_back("suspend flags=" + std::to_string(flags));
        if (m->suspend_mode == MW_LOGIND_SUSPEND_FAILS) return m->suspend_err;
        // Block inhibitors are looked at only when the flag asks for it; without it the suspend
        // goes ahead despite them.
        if ((flags & MW_LOGIND_ROOT_CHECK_INHIBITORS) && m->inhibited_locked("sleep", "block")) {
            m->calls.push_back("suspend refused: blocked");
            return -EPERM;
        }
        // Accepted, yet no notice is sent and no clock moves.
        if (m->suspend_mode == MW_LOGIND_SUSPEND_PENDING) return 0;
        // Copied so that the rest of this suspend keeps its settings even if a callback changes
        // them.
        sleep_ms = m->sleep_ms;
        wait_ms = m->delay_wait_ms;
    }
    m->deliver(true);
    // Delay inhibitors get a bounded time to be released, as InhibitDelayMaxSec gives them.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    // Polled every millisecond, as a closed descriptor signals no condition variable. The
    // inhibitors are checked before the deadline, so a wait of 0 ms still gets one check. Running
    // out of time does not cancel the sleep.
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(m->lock);
            if (!m->inhibited_locked("sleep", "delay")) break;
        }
        if (std::chrono::steady_clock::now() >= until) break;
        usleep(1000);
    }
    {
        std::lock_guard<std::mutex> hold(m->lock);
        if (m->clocks.continuous) mw_vclock_advance(m->clocks.continuous, sleep_ms * MW_NS_PER_MS);
        if (m->clocks.wall) mw_vclock_advance(m->clocks.wall, sleep_ms * MW_NS_PER_MS);
        m->sleeps++;
    }
    // Sent after the clocks have moved, so a callback reading them sees the time after the resume.
    m->deliver(false);
    return 0;
}

int model_active_session(void *ctx, const char *seat, mw_logind_session *out) {
    mw_logind_model *m = M(ctx);
    std::lock_guard<std::mutex> hold(m->lock);
    if (m->fail_sessions) return m->fail_sessions;
    auto a = m->active.find(seat ? seat : "");
    if (a == m->active.end()) return 0;
    auto s = m->sessions.find(a->second);
    // The active id may name a session that was never put, since activation does not check it;
    // that counts as no active session.
    if (s == m->sessions.end()) return 0;
    if (out) *out = s->second.second;
    return 1;
}

int model_set_idle_hint(void *ctx, const char *id, bool idle) {
    mw_logind_model *m = M(ctx);
    std::lock_guard<std::mutex> hold(m->lock);
    m->calls.push_back(std::string("idle-hint ") + (id ? id : "") + (idle ? " 1" : " 0"));
    if (m->fail_sessions) return m->fail_sessions;
    auto s = m->sessions.find(id ? id : "");
    if (s == m->sessions.end()) return -ENOENT;
    s->second.second.idle_hint = idle;
    // Clearing the hint also clears its start time. Setting it leaves the time as it was;
    // mw_logind_model_set_idle sets both.
    if (!idle) s->second.second.idle_since_monotonic_us = 0;
    return 0;
}

int model_runtime_path(void *ctx, uint32_t uid, char *buf, size_t size) {
    mw_logind_model *m = M(ctx);
    std::lock_guard<std::mutex> hold(m->lock);
    if (m->fail_sessions) return m->fail_sessions;
    auto r = m->runtime.find(uid);
    if (r == m->runtime.end()) return -ENOENT;
    // The size must leave room for the terminator: "/run/user/1000" has 14 characters, so a buffer
    // of 14 is refused and one of 15 fits.
    if (r->second.size() >= size) return -ENAMETOOLONG;
    copy_text(buf, size, r->second.c_str());
    return 0;
}

int model_watch(void *ctx, mw_logind_sleep_fn fn, void *fn_ctx) {
    mw_logind_model *m = M(ctx);
    if (!fn) return -EINVAL;
    std::lock_guard<std::mutex> hold(m->lock);
    int id = m->next_watch++;
    m->watches.push_back(std::make_unique<Watch>(Watch{id, fn, fn_ctx, true}));
    return id;
}

// Turns the watch off, waits for deliveries to finish, then frees it. It must not be called from a
// callback, whose own delivery would keep the count above zero.
void model_unwatch(void *ctx, int id) {
    mw_logind_model *m = M(ctx);
    std::unique_lock<std::mutex> hold(m->lock);
    for (auto &w : m->watches)
        if (w->id == id) w->active = false;
    // The wait releases the lock, which running deliveries need in order to check flags and to
    // finish. It covers deliveries of both kinds, not just those of this watch.
    m->cv.wait(hold, [&] { return m->running == 0; });
    m->watches.erase(std::remove_if(m->watches.begin(), m->watches.end(),
                                    [&](const auto &w) { return w->id == id; }),
                     m->watches.end());
}

// Closing the handle leaves the model alive; mw_logind_model_destroy is what frees it.
void model_destroy(void *) {}

int model_idle_blocked(void *ctx) {
    mw_logind_model *m = M(ctx);
    std::lock_guard<std::mutex> hold(m->lock);
    m->calls.push_back("list-inhibitors");
    if (m->fail_inhibit) return m->fail_inhibit;
    // Only entries with a kept write end belong to another program. Those handed out by
    // model_inhibit have -1 there and are passed over.
    for (auto &i : m->inhibitors)
        if (i.foreign_fd >= 0 && i.mode == "block" && what_has(i.what, "idle") &&
            !hung_up(i.watch_fd))
            return 1;
    return 0;
}

int model_watch_active(void *ctx, const char *session_id, mw_logind_active_fn fn, void *fn_ctx) {
    mw_logind_model *m = M(ctx);
    if (!fn || !session_id) return -EINVAL;
    std::lock_guard<std::mutex> hold(m->lock);
    if (m->fail_sessions) return m->fail_sessions;
    std::string session = session_id;
    if (session == "auto") {
        auto a = m->active.find("seat0");
        if (a == m->active.end()) return -ENOENT;
        session = a->second;
    }
    // The session must have been put before it can be watched.
    if (m->sessions.find(session) == m->sessions.end()) return -ENOENT;
    int id = m->next_watch++;
    m->active_watches.push_back(
        std::make_unique<ActiveWatch>(ActiveWatch{id, session, fn, fn_ctx, true}));
    return id;
}

void model_unwatch_active(void *ctx, int id) {
    mw_logind_model *m = M(ctx);
    std::unique_lock<std::mutex> hold(m->lock);
    for (auto &w : m->active_watches)
        if (w->id == id) w->live = false;
    // Same order as in model_unwatch: flag, wait, erase, because deliveries hold plain pointers to
    // the watches.
    m->cv.wait(hold, [&] { return m->running == 0; });
    std::erase_if(m->active_watches, [&](const auto &w) { return w->id == id; });
}

int model_sleep_blocked(void *ctx) {
    mw_logind_model *m = M(ctx);
    std::lock_guard<std::mutex> hold(m->lock);
    m->calls.push_back("list-inhibitors");
    if (m->fail_inhibit) return m->fail_inhibit;
    return m->inhibited_locked("sleep", "block") ? 1 : 0;
}

int model_set_brightness(void *ctx, const char *id, const char *subsystem, const char *name,
                         uint32_t value) {
    mw_logind_model *m = M(ctx);
    std::lock_guard<std::mutex> hold(m->lock);
    m->calls.push_back(std::string("brightness ") + (id ? id : "") + " " +
                       (subsystem ? subsystem : "") + " " + (name ? name : "") + " " +
                       std::to_string(value));
    if (m->fail_sessions) return m->fail_sessions;
    return 0;
}

// Filled by position, so the order must follow mw_logind_ops. Some members share a signature, such
// as the two blocked queries, and a swap of those would compile.
const mw_logind_ops kModelOps = {model_inhibit,        model_suspend,      model_active_session,
                                 model_set_idle_hint,  model_runtime_path, model_watch,
                                 model_unwatch,        model_destroy,      model_sleep_blocked,
                                 model_set_brightness, model_idle_blocked, model_watch_active,
                                 model_unwatch_active};

} // namespace

mw_logind_model *mw_logind_model_create(const mw_logind_model_clocks *clocks) {
    mw_logind_model *m = std::make_unique<mw_logind_model>().release(); // owned through _destroy
    if (clocks) m->clocks = *clocks;
    // The handle points back at the model that contains it, so the model must stay at its address.
    m->handle = {&kModelOps, m};
    return m;
}

// Closes the descriptors the model kept; write ends handed out by model_inhibit remain with their
// holders. No delivery may be running, since nothing here waits for one.
void mw_logind_model_destroy(mw_logind_model *m) {
    if (!m) return;
    for (auto &i : m->inhibitors) {
        close(i.watch_fd);
        if (i.foreign_fd >= 0) close(i.foreign_fd);
    }
    std::unique_ptr<mw_logind_model> owned(m);
}

mw_logind *mw_logind_model_handle(mw_logind_model *m) {
    return &m->handle;
}

void mw_logind_model_put_session(mw_logind_model *m, const char *seat, const mw_logind_session &s,
                                 bool active) {
    std::vector<std::pair<ActiveWatch *, bool>> told;
    {
        std::lock_guard<std::mutex> hold(m->lock);
        m->sessions[s.id] = {seat ? seat : "", s};
        // The session is stored before the switch, so a callback that asks for the active session
        // finds it. Passing false does not end an earlier activation.
        if (active) told = m->switch_locked(seat ? seat : "", s.id);
    }
    m->deliver_active(told);
}

void mw_logind_model_remove_session(mw_logind_model *m, const char *id) {
    std::lock_guard<std::mutex> hold(m->lock);
    m->sessions.erase(id);
    // Leaves no seat pointing at the removed id. The next activation on such a seat finds no
    // session left behind and only tells watchers of the new one.
    for (auto it = m->active.begin(); it != m->active.end();)
        it = it->second == id ? m->active.erase(it) : std::next(it);
}

void mw_logind_model_activate(mw_logind_model *m, const char *seat, const char *id) {
    std::vector<std::pair<ActiveWatch *, bool>> told;
    {
        std::lock_guard<std::mutex> hold(m->lock);
        // The targets are chosen under the lock and called after it is released, so callbacks can
        // query the model.
        told = m->switch_locked(seat, id);
    }
    m->deliver_active(told);
}

void mw_logind_model_set_idle(mw_logind_model *m, const char *id, bool idle,
                              uint64_t since_monotonic_us) {
    std::lock_guard<std::mutex> hold(m->lock);
    auto s = m->sessions.find(id);
    if (s == m->sessions.end()) return;
    s->second.second.idle_hint = idle;
    s->second.second.idle_since_monotonic_us = idle ? since_monotonic_us : 0;
}

void mw_logind_model_set_runtime_path(mw_logind_model *m, uint32_t uid, const char *path) {
    std::lock_guard<std::mutex> hold(m->lock);
    m->runtime[uid] = path;
}

// The value is handed back unchanged by the session calls, so it should be a negative errno.
void mw_logind_model_fail_sessions(mw_logind_model *m, int err) {
    std::lock_guard<std::mutex> hold(m->lock);
    m->fail_sessions = err;
}

void mw_logind_model_fail_inhibit(mw_logind_model *m, int err) {
    std::lock_guard<std::mutex> hold(m->lock);
    m->fail_inhibit = err;
}

void mw_logind_model_set_suspend(mw_logind_model *m, int mode, int64_t sleep_ms, int err) {
    std::lock_guard<std::mutex> hold(m->lock);
    m->suspend_mode = mode;
    m->sleep_ms = sleep_ms;
    m->suspend_err = err;
}

void mw_logind_model_set_delay_wait(mw_logind_model *m, int ms) {
    std::lock_guard<std::mutex> hold(m->lock);
    m->delay_wait_ms = ms;
}

std::vector<mw_logind_model_inhibitor> mw_logind_model_inhibitors(mw_logind_model *m) {
    std::lock_guard<std::mutex> hold(m->lock);
    std::vector<mw_logind_model_inhibitor> out;
    // In order of creation, so positions match the index that mw_logind_model_foreign_release
    // takes.
    for (auto &i : m->inhibitors)
        out.push_back({i.what, i.who, i.why, i.mode, !hung_up(i.watch_fd)});
    return out;
}

std::vector<std::string> mw_logind_model_calls(mw_logind_model *m) {
    std::lock_guard<std::mutex> hold(m->lock);
    return m->calls;
}

void mw_logind_model_clear_calls(mw_logind_model *m) {
    std::lock_guard<std::mutex> hold(m->lock);
    m->calls.clear();
}

int mw_logind_model_sleeps(mw_logind_model *m) {
    std::lock_guard<std::mutex> hold(m->lock);
    return m->sleeps;
}

int mw_logind_model_foreign_inhibit(mw_logind_model *m, const char *what, const char *mode) {
    std::lock_guard<std::mutex> hold(m->lock);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -errno;
    m->inhibitors.push_back({what, "another program", "", mode, fds[0], fds[1]});
    // The index of the new entry, counted over all inhibitors: with two already listed, this
    // returns 2.
    return static_cast<int>(m->inhibitors.size()) - 1;
}

void mw_logind_model_foreign_release(mw_logind_model *m, int which) {
    std::lock_guard<std::mutex> hold(m->lock);
    if (which < 0 || static_cast<size_t>(which) >= m->inhibitors.size()) return;
    auto &i = m->inhibitors[static_cast<size_t>(which)];
    if (i.foreign_fd >= 0) close(i.foreign_fd);
    // Prevents a second close by a repeated release or by the destroy. The entry stays, so other
    // indexes do not shift.
    i.foreign_fd = -1;
}
