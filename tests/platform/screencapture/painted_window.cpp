#include "tests/platform/screencapture/painted_window.h"

#include <X11/Xlib.h>

namespace mwtest {

PaintedWindow::PaintedWindow(const std::string &display, int x, int y, int w, int h, uint32_t rgb) {
    Display *dpy = XOpenDisplay(display.c_str());
    if (!dpy) return;
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = rgb;
    ::Window win = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, unsigned(w), unsigned(h), 0,
                                 CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect | CWBackPixel, &a);
    XSelectInput(dpy, win, ExposureMask);
    XMapRaised(dpy, win);
    XEvent ev;
    XWindowEvent(dpy, win, ExposureMask, &ev); // mapped, its background painted
    XSync(dpy, False);
    dpy_ = dpy;
    win_ = win;
}

void PaintedWindow::move(int x, int y) {
    auto *dpy = static_cast<Display *>(dpy_);
    XMoveWindow(dpy, win_, x, y);
    XSync(dpy, False);
}

void PaintedWindow::raise() {
    auto *dpy = static_cast<Display *>(dpy_);
    XRaiseWindow(dpy, win_);
    XSync(dpy, False);
}

PaintedWindow::~PaintedWindow() {
    if (dpy_) XCloseDisplay(static_cast<Display *>(dpy_));
}

} // namespace mwtest
