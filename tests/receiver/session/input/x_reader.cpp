/*
 * Asks an X server about its input over a connection of its own: which keys are down, where the
 * pointer is, and whether a grab would succeed. The constructor opens the connection and the
 * destructor closes it; a caller checks open() first, because the queries hand the connection
 * straight to Xlib.
 */
#include "x_reader.h"

#include <X11/Xlib.h>

namespace {
Display *d(void *p) { return static_cast<Display *>(p); }
} // namespace

XReader::XReader() : dpy_(XOpenDisplay(nullptr)) {}
XReader::~XReader() {
    if (dpy_) XCloseDisplay(d(dpy_));
}

bool XReader::key_down(int evdev) {
    char keys[32];
    XQueryKeymap(d(dpy_), keys);
    // X key codes are evdev codes plus 8: evdev 30 is 38, found in byte 4, bit 6.
    int kc = evdev + 8;
    return (keys[kc / 8] >> (kc % 8)) & 1;
}

std::pair<int, int> XReader::pointer() {
    Window root, child;
    int rx = -1, ry = -1, wx, wy;
    unsigned mask;
    XQueryPointer(d(dpy_), DefaultRootWindow(d(dpy_)), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
}

bool XReader::left_down() {
    Window root, child;
    int rx, ry, wx, wy;
    unsigned mask = 0;
    XQueryPointer(d(dpy_), DefaultRootWindow(d(dpy_)), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return mask & Button1Mask;
}

bool XReader::keyboard_free() {
    int r = XGrabKeyboard(d(dpy_), DefaultRootWindow(d(dpy_)), False, GrabModeAsync, GrabModeAsync,
                          CurrentTime);
    XUngrabKeyboard(d(dpy_), CurrentTime);
    // Waits until the server has handled the ungrab, so the probe cannot block another client's
    // grab afterwards.
    XSync(d(dpy_), False);
    return r == GrabSuccess;
}

bool XReader::pointer_free() {
    int r = XGrabPointer(d(dpy_), DefaultRootWindow(d(dpy_)), False, 0, GrabModeAsync,
                         GrabModeAsync, None, None, CurrentTime);
    XUngrabPointer(d(dpy_), CurrentTime);
    XSync(d(dpy_), False);
    return r == GrabSuccess;
}

bool XReader::grab_keyboard() {
    return XGrabKeyboard(d(dpy_), DefaultRootWindow(d(dpy_)), False, GrabModeAsync, GrabModeAsync,
                         CurrentTime) == GrabSuccess;
}

void XReader::ungrab_keyboard() {
    XUngrabKeyboard(d(dpy_), CurrentTime);
    XSync(d(dpy_), False);
}
