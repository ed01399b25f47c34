/*
 * Answers how the console stands by asking the installed provider or, with none, returning a
 * stored model. mw_console_read is the way in, and the locked and idle questions are derived from
 * its result. The login manager provider combines seat0's active session with the X idle time. One
 * lock guards the provider, its context and the model.
 */
#include "platform/power/console.h"
#include "platform/xconn/x_kept.h"

#include "platform/logind/logind.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <unistd.h>

namespace {

std::mutex g_lock;
mw_console_provider g_provider = nullptr;
void *g_ctx = nullptr;
mw_console_state g_model{1, 0, 0};

} // namespace

void mw_console_use(mw_console_provider fn, void *ctx) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_provider = fn;
    g_ctx = ctx;
}

int mw_console_read(mw_console_state *out) {
    mw_console_provider fn;
    void *ctx;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        fn = g_provider;
        ctx = g_ctx;
        if (!fn) {
            *out = g_model;
            return 0;
        }
    }
    // Called without the lock, so a slow provider does not hold up other callers. Its context must
    // therefore stay valid for calls still under way after mw_console_use swaps it.
    if (fn(ctx, out) != 0) {
        *out = mw_console_state{-1, -1, -1};
        return -1;
    }
    return 0;
}

bool mw_console_locked(void) {
    mw_console_state st;
    // The result can be ignored: a failed read sets each field to -1, which counts here as
    // unlocked.
    mw_console_read(&st);
    return st.on_console == 0 || st.locked == 1;
}

int64_t mw_console_idle_seconds(void) {
    mw_console_state st;
    mw_console_read(&st);
    return st.idle_ms < 0 ? -1 : st.idle_ms / 1000;
}

void mw_console_model_set(int on_console, int locked, int64_t idle_ms) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_model = mw_console_state{on_console, locked, idle_ms};
}

void mw_console_model_reset(void) {
    mw_console_model_set(1, 0, 0);
}

int64_t mw_console_x11_idle_ms(void) {
    // Asked several times a second: one connection kept for the process, one caller at a time.
    static std::mutex lock;
    static mw_x_kept kept;
    std::lock_guard<std::mutex> hold(lock);
    Display *dpy = mw_x_kept_get(&kept, nullptr);
    if (!dpy) return -1;
    int64_t idle = -1;
    int event_base = 0, error_base = 0;
    if (XScreenSaverQueryExtension(dpy, &event_base, &error_base)) {
        XScreenSaverInfo *info = XScreenSaverAllocInfo();
        if (info && XScreenSaverQueryInfo(dpy, DefaultRootWindow(dpy), info))
            idle = static_cast<int64_t>(info->idle);
        if (info) XFree(info);
    }
    return idle;
}

namespace {

int logind_provider(void *ctx, mw_console_state *out) {
    auto *l = static_cast<mw_logind *>(ctx);
    mw_logind_session s{};
    int found = mw_logind_active_session(l, "seat0", &s);
    if (found < 0) return -1;
    out->on_console = found == 1 && s.uid == static_cast<uint32_t>(getuid()) ? 1 : 0;
    // No active session gives locked -1, yet on_console is then 0, so mw_console_locked still says
    // true.
    out->locked = found == 1 ? (s.locked_hint ? 1 : 0) : -1;
    int64_t idle = mw_console_x11_idle_ms();
    // Without an X answer the idle hint decides, and no hint means 0, in use now. With a hint
    // since 2,000,000 us and the clock at 5,000,000 us the result is 3000 ms.
    if (idle < 0 && found == 1) {
        idle = 0;
        if (s.idle_hint) {
            timespec ts{};
            clock_gettime(CLOCK_MONOTONIC, &ts);
            uint64_t now_us = static_cast<uint64_t>(ts.tv_sec) * 1000000u +
                              static_cast<uint64_t>(ts.tv_nsec) / 1000u;
            // A start later than now gives 0, as the unsigned subtraction would wrap.
            idle = now_us > s.idle_since_monotonic_us
                       ? static_cast<int64_t>((now_us - s.idle_since_monotonic_us) / 1000u)
                       : 0;
        }
    }
    out->idle_ms = idle;
    return 0;
}

} // namespace

void mw_console_use_logind(mw_logind *l) {
    if (l)
        mw_console_use(logind_provider, l);
    else
        mw_console_use(nullptr, nullptr);
}
