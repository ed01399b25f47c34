#include "platform/xconn/x_connection.h"

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<mw_x_loss_fn> g_fn{nullptr};
std::atomic<void *> g_ctx{nullptr};
std::atomic<bool> g_lost{false};

// The kept connections: a fixed table of atomics, read by the handler on any thread without a
// lock (a thread that noticed a loss may hold Xlib's locks).
constexpr int kSlots = 64;
std::atomic<Display *> g_kept[kSlots];

bool kept(Display *dpy) {
    if (!dpy) return false;
    for (auto &slot : g_kept)
        if (slot.load() == dpy) return true;
    return false;
}

#if MW_HAVE_X_IO_EXIT_HANDLER
// Returning instead of exiting leaves the connection marked dead: later calls on it fail at once.
void stay(Display *, void *) {}
#endif

// Ends the process if the shutdown has not ended it by the deadline (a thread stopped in the
// handler may hold a lock the shutdown needs).
void start_deadline() try {
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(kMwXLossDeadlineMs));
        static const char line[] = "[main] the shutdown after the display went away did not end: "
                                   "ending now\n";
        ssize_t w = write(2, line, sizeof line - 1);
        (void)w;
        _exit(1);
    }).detach();
} catch (...) {
    // No thread to be had: the shutdown alone ends the process.
}

// Xlib has read the connection's exit handler before it calls this one, so what happens after
// the return was settled when the connection was opened.
int on_io_error(Display *dpy) {
    if (!g_lost.exchange(true)) {
        start_deadline();
        const mw_x_loss_fn fn = g_fn.load();
        const char *name = dpy ? DisplayString(dpy) : nullptr;
        if (fn) fn(name && *name ? name : "(unnamed)", g_ctx.load());
    }
    if (MW_HAVE_X_IO_EXIT_HANDLER && kept(dpy)) return 0;
    // Xlib would exit on return: this thread stops here for good, and the program's shutdown (or
    // the deadline) ends the process.
    for (;;)
        pause();
}

} // namespace

void mw_x_loss_watch(mw_x_loss_fn fn, void *ctx) {
    g_ctx.store(ctx);
    g_fn.store(fn);
    XSetIOErrorHandler(on_io_error);
}

bool mw_x_lost(void) {
    return g_lost.load();
}

void mw_x_keep(Display *dpy) {
    if (!dpy) return;
#if MW_HAVE_X_IO_EXIT_HANDLER
    XSetIOErrorExitHandler(dpy, stay, nullptr);
    for (auto &slot : g_kept) {
        Display *none = nullptr;
        if (slot.compare_exchange_strong(none, dpy)) return;
    }
#endif
}

void mw_x_forget(Display *dpy) {
    if (!dpy) return;
    for (auto &slot : g_kept) {
        Display *was = dpy;
        slot.compare_exchange_strong(was, nullptr);
    }
}

Display *mw_x_open(const char *name) {
    Display *dpy = XOpenDisplay(name);
    mw_x_keep(dpy);
    return dpy;
}

// Forgotten only after the close, which may notice a loss itself. A connection whose server
// went away is left open, and in the table: Xlib's close waits for ever on its lock state after
// the loss, and the process is on its way out.
void mw_x_close(Display *dpy) {
    if (!dpy || g_lost.load()) return;
    XCloseDisplay(dpy);
    mw_x_forget(dpy);
}
