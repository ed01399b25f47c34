/*
 * Shows and removes a full-screen window in one colour, with a deadline that a second thread
 * enforces. Reserving opens the connection, fixes the deadline and starts that thread; the window
 * itself is made by the first fill and reused by later ones. The lock covers the Display as well
 * as the flags, because both threads make Xlib calls on it. Once the deadline has passed, fills
 * are refused, but the hold must still be released to free the window, connection and thread.
 */
#include "platform/screen/screen_fade.h"

#include "platform/xconn/x_connection.h"
#include "platform/xconn/x_error_trap.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

struct mw_screen_fade {
    std::mutex lock;
    std::condition_variable wake;
    Display *dpy = nullptr;
    Window window = 0;
    bool shown = false;
    bool over = false;     // the reservation ran out: nothing shows again
    bool released = false; // the thread ends
    std::chrono::steady_clock::time_point until;
    std::thread watch;
};

namespace {

// Under the hold's lock.
void take_away(mw_screen_fade *f) {
    if (!f->dpy || !f->window) return;
    XUnmapWindow(f->dpy, f->window);
    XSync(f->dpy, False);
    f->shown = false;
}

void make_window(mw_screen_fade *f, uint32_t colour) {
    Display *dpy = f->dpy;
    const int screen = DefaultScreen(dpy);
    XColor c{};
    // Widens 8 bits to X's 16 by repeating the byte: 0x80 * 257 = 0x8080, and 0xFF * 257 = 65535,
    // so full stays full.
    c.red = static_cast<unsigned short>(((colour >> 16) & 0xFF) * 257);
    c.green = static_cast<unsigned short>(((colour >> 8) & 0xFF) * 257);
    c.blue = static_cast<unsigned short>((colour & 0xFF) * 257);
    c.flags = DoRed | DoGreen | DoBlue;
    unsigned long pixel = BlackPixel(dpy, screen);
    if (XAllocColor(dpy, DefaultColormap(dpy, screen), &c)) pixel = c.pixel;
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = pixel;
    attrs.border_pixel = 0;
    if (!f->window) {
        f->window = XCreateWindow(
            dpy, RootWindow(dpy, screen), 0, 0, static_cast<unsigned>(DisplayWidth(dpy, screen)),
            static_cast<unsigned>(DisplayHeight(dpy, screen)), 0, CopyFromParent, InputOutput,
            CopyFromParent, CWOverrideRedirect | CWBackPixel | CWBorderPixel, &attrs);
        XClassHint hint{};
        hint.res_name = const_cast<char *>("hold");
        hint.res_class = const_cast<char *>("MarlowaveDisplay");
        XSetClassHint(dpy, f->window, &hint);
        XStoreName(dpy, f->window, "mw.hold");
    } else {
        XSetWindowBackground(dpy, f->window, pixel);
        // A new background does not repaint a mapped window; the clear does, so a second fill
        // changes the colour at once.
        XClearWindow(dpy, f->window);
    }
}

void watch(mw_screen_fade *f) {
    std::unique_lock<std::mutex> hold(f->lock);
    // False only when the deadline passes without a release. The wait has taken the lock again by
    // then, as take_away needs.
    if (!f->wake.wait_until(hold, f->until, [f] { return f->released; })) {
        // Whatever the reserving thread does, the screen is never held longer.
        f->over = true;
        take_away(f);
    }
}

} // namespace

mw_screen_fade *mw_screen_fade_reserve(double seconds) {
    const char *name = getenv("DISPLAY");
    // Written as a negation so that NaN is refused along with zero and negative times.
    if (!name || !*name || !(seconds > 0)) return nullptr;
    auto f = std::make_unique<mw_screen_fade>();
    f->dpy = mw_x_open(name);
    if (!f->dpy) return nullptr;
    f->until = std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(seconds));
    // Started last: the thread reads the deadline and display, and an early return above must not
    // destroy a running thread.
    f->watch = std::thread(watch, f.get());
    return f.release();
}

int mw_screen_fade_fill(mw_screen_fade *f, uint32_t colour) {
    if (!f) return -1;
    std::lock_guard<std::mutex> hold(f->lock);
    if (f->over || !f->dpy) return -1;
    {
        mw_x_error_scope trap(f->dpy);
        make_window(f, colour);
        XMapRaised(f->dpy, f->window);
    }
    f->shown = true;
    return 0;
}

int mw_screen_fade_clear(mw_screen_fade *f) {
    if (!f) return -1;
    std::lock_guard<std::mutex> hold(f->lock);
    take_away(f);
    return 0;
}

int mw_screen_fade_shown(mw_screen_fade *f) {
    if (!f) return 0;
    std::lock_guard<std::mutex> hold(f->lock);
    return f->shown ? 1 : 0;
}

void mw_screen_fade_release(mw_screen_fade *hold_ptr) {
    std::unique_ptr<mw_screen_fade> f(hold_ptr);
    if (!f) return;
    {
        std::lock_guard<std::mutex> hold(f->lock);
        take_away(f.get());
        // Set under the lock, so the watcher cannot miss it between testing the flag and going to
        // sleep.
        f->released = true;
    }
    f->wake.notify_all();
    // Joined with the lock free, since the watcher needs it to wake, and before the display it may
    // use is closed.
    if (f->watch.joinable()) f->watch.join();
    if (f->dpy) {
        if (f->window) XDestroyWindow(f->dpy, f->window);
        XSync(f->dpy, False);
        mw_x_close(f->dpy);
    }
}
