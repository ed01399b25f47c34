/*
 * Puts up one window and fakes input through XTest on the same connection. The faked input goes to
 * the server and comes back as ordinary events, which stay unrecorded until pump() sorts them into
 * typed_ and clicks_. A test therefore sends input first and pumps afterwards.
 */
#include "tests/support/xclient/x_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

namespace mwtest {

namespace {
Display *d(void *p) { return static_cast<Display *>(p); }
} // namespace

XWindow::XWindow(const std::string &display, int x, int y, int w, int h) {
    Display *dpy = XOpenDisplay(display.c_str());
    if (!dpy) return;
    int ev, err, major, minor;
    if (!XTestQueryExtension(dpy, &ev, &err, &major, &minor)) {
        XCloseDisplay(dpy);
        return;
    }
    // Set only once XTest is known to be there, so open() also means that input can be faked.
    dpy_ = dpy;
    XSetWindowAttributes a{};
    a.override_redirect = True; // stays where it is put, with or without a window manager
    a.event_mask = KeyPressMask | ButtonPressMask;
    a.background_pixel = WhitePixel(dpy, DefaultScreen(dpy));
    win_ = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, static_cast<unsigned>(w),
                         static_cast<unsigned>(h), 0, CopyFromParent, InputOutput, CopyFromParent,
                         CWOverrideRedirect | CWEventMask | CWBackPixel, &a);
    XMapRaised(dpy, win_);
    XSync(dpy, False);
    // The window must be viewable here, or setting the focus is a BadMatch error. With
    // override_redirect no window manager can hold back the map request.
    focus();
}

XWindow::~XWindow() {
    if (!dpy_) return;
    XDestroyWindow(d(dpy_), win_);
    XCloseDisplay(d(dpy_));
}

void XWindow::focus() {
    XSetInputFocus(d(dpy_), win_, RevertToPointerRoot, CurrentTime);
    XRaiseWindow(d(dpy_), win_);
    XSync(d(dpy_), False);
}

void XWindow::pump(int ms) {
    Display *dpy = d(dpy_);
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    // Events already queued in Xlib no longer make the socket readable, so polling without this
    // check could sleep the full time with events at hand.
    if (!XPending(dpy)) poll(&p, 1, ms);
    while (XPending(dpy)) {
        XEvent e;
        XNextEvent(dpy, &e);
        if (e.type == KeyPress) {
            char text[8];
            KeySym sym;
            // Applies the modifiers held: "a" under Shift is recorded as "A", while Shift_L itself
            // yields no text.
            int n = XLookupString(&e.xkey, text, sizeof text, &sym, nullptr);
            if (n > 0) typed_.append(text, static_cast<size_t>(n));
        } else if (e.type == ButtonPress) {
            clicks_.emplace_back(e.xbutton.x_root, e.xbutton.y_root);
        }
    }
}

bool XWindow::key(const char *keysym, bool down) {
    KeySym sym = XStringToKeysym(keysym);
    // Code 0 stands for an unknown name or a keysym missing from the keyboard map. No modifier is
    // added, so a capital needs Shift_L held by the caller.
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d(dpy_), sym);
    if (!code) return false;
    bool ok = XTestFakeKeyEvent(d(dpy_), code, down, CurrentTime);
    XSync(d(dpy_), False);
    return ok;
}

bool XWindow::button(int number, bool down) {
    bool ok = XTestFakeButtonEvent(d(dpy_), static_cast<unsigned>(number), down, CurrentTime);
    XSync(d(dpy_), False);
    return ok;
}

bool XWindow::move_to(int x, int y) {
    bool ok = XTestFakeMotionEvent(d(dpy_), -1, x, y, CurrentTime);
    XSync(d(dpy_), False);
    return ok;
}

} // namespace mwtest
