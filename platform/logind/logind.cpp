/*
 * Chooses the login manager handle the process uses and forwards calls through its ops table. An
 * installed handle wins over the system bus one, which is opened on demand and then kept. The
 * globals share one lock, while the forwarding wrappers take none and rely on the backend's own
 * locking. A null handle gives -ENOTCONN, or nothing at all in the void calls.
 */
#include "platform/logind/logind.h"

#include <cerrno>
#include <chrono>
#include <mutex>

namespace {

std::mutex g_lock;
mw_logind *g_installed = nullptr;
mw_logind *g_system = nullptr;
std::chrono::steady_clock::time_point g_last_try{};
// Needed beside g_last_try, whose zero value could lie less than 10 s back on a freshly booted
// machine.
bool g_tried = false;

} // namespace

mw_logind *mw_logind_current(void) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_installed) return g_installed;
    if (g_system) return g_system;
    auto now = std::chrono::steady_clock::now();
    // Opening the bus costs a round trip or a timeout; a machine without one is asked rarely.
    if (g_tried && now - g_last_try < std::chrono::seconds(10)) return nullptr;
    g_tried = true;
    g_last_try = now;
    // Opened with g_lock held, so threads arriving together share one attempt. After a failure at
    // 0 s, a call at 4 s gets null at once and one at 10 s tries again.
    g_system = mw_logind_open_system();
    return g_system;
}

void mw_logind_use(mw_logind *l) {
    std::lock_guard<std::mutex> hold(g_lock);
    // The handle replaced is not closed; it stays with whoever installed it.
    g_installed = l;
}

mw_logind *mw_logind_installed(void) {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_installed;
}

void mw_logind_close(mw_logind *l) {
    if (l && l->ops && l->ops->destroy) l->ops->destroy(l->ctx);
}

int mw_logind_inhibit(mw_logind *l, const char *what, const char *who, const char *why,
                      const char *mode) {
    if (!l) return -ENOTCONN;
    return l->ops->inhibit(l->ctx, what, who, why, mode);
}

int mw_logind_suspend(mw_logind *l, uint64_t flags) {
    if (!l) return -ENOTCONN;
    return l->ops->suspend(l->ctx, flags);
}

int mw_logind_active_session(mw_logind *l, const char *seat, mw_logind_session *out) {
    if (!l) return -ENOTCONN;
    return l->ops->active_session(l->ctx, seat, out);
}

int mw_logind_set_idle_hint(mw_logind *l, const char *session_id, bool idle) {
    if (!l) return -ENOTCONN;
    return l->ops->set_idle_hint(l->ctx, session_id, idle);
}

int mw_logind_user_runtime_path(mw_logind *l, uint32_t uid, char *buf, size_t size) {
    if (!l) return -ENOTCONN;
    return l->ops->user_runtime_path(l->ctx, uid, buf, size);
}

int mw_logind_watch_sleep(mw_logind *l, mw_logind_sleep_fn fn, void *fn_ctx) {
    if (!l) return -ENOTCONN;
    return l->ops->watch_sleep(l->ctx, fn, fn_ctx);
}

int mw_logind_sleep_blocked(mw_logind *l) {
    if (!l) return -ENOTCONN;
    return l->ops->sleep_blocked(l->ctx);
}

void mw_logind_unwatch_sleep(mw_logind *l, int id) {
    if (l) l->ops->unwatch_sleep(l->ctx, id);
}

int mw_logind_set_brightness(mw_logind *l, const char *session_id, const char *subsystem,
                             const char *name, uint32_t value) {
    if (!l) return -ENOTCONN;
    // A table initialised without its last members has null there, hence the check before the
    // call.
    if (!l->ops->set_brightness) return -ENOTSUP;
    return l->ops->set_brightness(l->ctx, session_id, subsystem, name, value);
}

int mw_logind_idle_blocked(mw_logind *l) {
    if (!l) return -ENOTCONN;
    if (!l->ops->idle_blocked) return -ENOTSUP;
    return l->ops->idle_blocked(l->ctx);
}

int mw_logind_watch_active(mw_logind *l, const char *session_id, mw_logind_active_fn fn,
                           void *fn_ctx) {
    if (!l) return -ENOTCONN;
    if (!l->ops->watch_active) return -ENOTSUP;
    return l->ops->watch_active(l->ctx, session_id, fn, fn_ctx);
}

void mw_logind_unwatch_active(mw_logind *l, int id) {
    if (l && l->ops->unwatch_active) l->ops->unwatch_active(l->ctx, id);
}
