#include "platform/xconn/x_error_trap.h"

#include <X11/Xlib.h>

#include <atomic>
#include <mutex>

namespace {

thread_local mw_x_error_trap *t_inner = nullptr; // this thread's innermost trap
std::once_flag g_install;
std::atomic<XErrorHandler> g_before{nullptr}; // the handler in place at the first trap

int route(Display *dpy, XErrorEvent *ev) {
    for (mw_x_error_trap *t = t_inner; t; t = t->outer) {
        if (t->dpy != dpy) continue;
        t->errors++;
        t->last_code = ev ? ev->error_code : 0;
        return 0;
    }
    const XErrorHandler before = g_before.load();
    return before ? before(dpy, ev) : 0;
}

} // namespace

void mw_x_error_trap_begin(mw_x_error_trap *t, Display *dpy) {
    std::call_once(g_install, [] { g_before.store(XSetErrorHandler(route)); });
    *t = mw_x_error_trap{};
    t->dpy = dpy;
    if (dpy) XSync(dpy, False);
    t->outer = t_inner;
    t_inner = t;
}

int mw_x_error_trap_errors(mw_x_error_trap *t) {
    if (t->dpy) XSync(t->dpy, False);
    return t->errors;
}

int mw_x_error_trap_end(mw_x_error_trap *t) {
    if (t->dpy) XSync(t->dpy, False);
    // Ends this trap even when it is not the innermost (an inner one left without its end).
    for (mw_x_error_trap **at = &t_inner; *at; at = &(*at)->outer) {
        if (*at != t) continue;
        *at = t->outer;
        break;
    }
    t->outer = nullptr;
    return t->errors;
}
