/*
 * Posts input through XTest on one X connection, with the functions reached through the kOps table
 * and the mw_x_poster passed as ctx. Key, button and motion posts share one order: note the post
 * in the marks, send the request, then XSync so the server has handled it before the call returns.
 * Placing the pointer leaves no mark, and switching desktops sends the window manager a message
 * instead of input.
 */
#include "platform/clock/clock.h"
#include "platform/input/poster.h"
#include "platform/xconn/x_connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

// Owns the connection; the marks are borrowed and must outlive the poster.
struct mw_x_poster {
    Display *dpy = nullptr;
    mw_post_marks *marks = nullptr;
};

namespace {

// The marks are stamped from this monotonic clock, so whoever looks them up has to pass times from
// the same one.
uint64_t now_ms() { return static_cast<uint64_t>(mw_clock_monotonic_ns()) / 1000000u; }

mw_x_poster *xp(void *ctx) { return static_cast<mw_x_poster *>(ctx); }

int key(void *ctx, int evdev, bool down) {
    mw_x_poster *p = xp(ctx);
    // X keycodes are evdev + 8 and stop at 255; fn and the like have no X key.
    if (evdev < 0 || evdev + 8 > 255) return -1;
    // Noted before sending, since a tap on another thread may see the raw event before this call
    // returns and would find no mark.
    mw_post_marks_note(p->marks, MW_POST_KEY, evdev, now_ms());
    if (!XTestFakeKeyEvent(p->dpy, static_cast<unsigned>(evdev + 8), down, CurrentTime)) return -1;
    // Processed before we go on, so a tap started later never meets it (its mark is gone then).
    XSync(p->dpy, False);
    return 0;
}

int button(void *ctx, int b, bool down) {
    mw_x_poster *p = xp(ctx);
    if (b < 1 || b > 7) return -1;
    mw_post_marks_note(p->marks, MW_POST_BUTTON, b, now_ms());
    if (!XTestFakeButtonEvent(p->dpy, static_cast<unsigned>(b), down, CurrentTime)) return -1;
    XSync(p->dpy, False);
    return 0;
}

// On failure x and y stay as they were, which lets a caller preset a fallback.
int pointer(void *ctx, double *x, double *y) {
    mw_x_poster *p = xp(ctx);
    Window root_ret, child;
    int rx, ry, wx, wy;
    unsigned mask;
    if (!XQueryPointer(p->dpy, DefaultRootWindow(p->dpy), &root_ret, &child, &rx, &ry, &wx, &wy,
                       &mask))
        return -1;
    *x = rx;
    *y = ry;
    return 0;
}

int move(void *ctx, double dx, double dy) {
    mw_x_poster *p = xp(ctx);
    double x = 0, y = 0;
    pointer(ctx, &x, &y); // the origin when it cannot be read
    int screen = DefaultScreen(p->dpy);
    double w = DisplayWidth(p->dpy, screen), h = DisplayHeight(p->dpy, screen);
    // At x 1900 on a screen 1920 wide, a dx of 50 gives 1950, held to 1919, the last column.
    int nx = static_cast<int>(std::clamp(x + dx, 0.0, w - 1));
    int ny = static_cast<int>(std::clamp(y + dy, 0.0, h - 1));
    mw_post_marks_note(p->marks, MW_POST_MOTION, 0, now_ms());
    if (!XTestFakeMotionEvent(p->dpy, screen, nx, ny, CurrentTime)) return -1;
    XSync(p->dpy, False);
    return 0;
}

int move_by(void *ctx, int dx, int dy) {
    mw_x_poster *p = xp(ctx);
    mw_post_marks_note(p->marks, MW_POST_MOTION, 0, now_ms());
    if (!XTestFakeRelativeMotionEvent(p->dpy, dx, dy, CurrentTime)) return -1;
    XSync(p->dpy, False);
    return 0;
}

int place(void *ctx, double x, double y) {
    mw_x_poster *p = xp(ctx);
    // NaN would pass through clamp unchanged, and casting it to int is undefined.
    if (!std::isfinite(x) || !std::isfinite(y)) return -1;
    int screen = DefaultScreen(p->dpy);
    double w = DisplayWidth(p->dpy, screen), h = DisplayHeight(p->dpy, screen);
    XWarpPointer(p->dpy, None, RootWindow(p->dpy, screen), 0, 0, 0, 0,
                 static_cast<int>(std::clamp(x, 0.0, w - 1)),
                 static_cast<int>(std::clamp(y, 0.0, h - 1)));
    XSync(p->dpy, False);
    return 0;
}

const mw_poster_ops kOps = {key, button, move, pointer, move_by, place};

} // namespace

mw_x_poster *mw_x_poster_open(const char *display, mw_post_marks *marks, char *err, size_t size) {
    Display *dpy = mw_x_open(display);
    if (!dpy) {
        snprintf(err, size, "no X display");
        return nullptr;
    }
    int ev, er, major, minor;
    if (!XTestQueryExtension(dpy, &ev, &er, &major, &minor)) {
        mw_x_close(dpy);
        snprintf(err, size, "the X server has no XTEST");
        return nullptr;
    }
    auto p = std::make_unique<mw_x_poster>();
    p->dpy = dpy;
    p->marks = marks;
    return p.release();
}

void mw_x_poster_close(mw_x_poster *p) {
    if (!p) return;
    mw_x_close(p->dpy);
    std::unique_ptr<mw_x_poster> gone(p);
}

mw_poster mw_x_poster_as_poster(mw_x_poster *p) { return {&kOps, p}; }

int mw_x_poster_switch_desktop(mw_x_poster *p, int step) {
    if (!p || (step != -1 && step != 1)) return -1;
    Display *dpy = p->dpy;
    Window root = DefaultRootWindow(dpy);
    Atom current = XInternAtom(dpy, "_NET_CURRENT_DESKTOP", True);
    Atom count = XInternAtom(dpy, "_NET_NUMBER_OF_DESKTOPS", True);
    if (current == None || count == None) return -1; // no window manager that has desktops
    // Reads one 32-bit value; false when the property is missing or has another type or format.
    auto read = [&](Atom a, long *out) {
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char *data = nullptr;
        bool ok = XGetWindowProperty(dpy, root, a, 0, 1, False, XA_CARDINAL, &type, &format, &n,
                                     &after, &data) == Success &&
                  data && n == 1 && format == 32;
        // Xlib hands format 32 data back as an array of long, even where long has 64 bits.
        if (ok) *out = *reinterpret_cast<long *>(data);
        if (data) XFree(data);
        return ok;
    };
    long now = 0, desktops = 0;
    if (!read(current, &now) || !read(count, &desktops) || desktops < 1) return -1;
    // Desktops count from 0: with 4 of them, a step right from 3 gives 4 and is refused, so there
    // is no wrapping round.
    long next = now + step;
    if (next < 0 || next >= desktops) return -1; // no desktop on that side
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = root;
    e.xclient.message_type = current;
    e.xclient.format = 32;
    e.xclient.data.l[0] = next;
    e.xclient.data.l[1] = CurrentTime;
    // The window manager gets this through its substructure redirect on the root window. The 0
    // returned below means the request was sent, not that the desktop has changed.
    XSendEvent(dpy, root, False, SubstructureNotifyMask | SubstructureRedirectMask, &e);
    XSync(dpy, False);
    return 0;
}
