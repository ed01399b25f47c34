/*
 * Asks the X server about windows over a private connection that the constructor opens and the
 * destructor closes. The queries return -1 or false when there is no connection or the request
 * fails. Two helper windows are made on first use and kept: one holds the compositor selection,
 * the other takes the input focus. Both are destroyed before the connection closes.
 */
#include "x_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>

namespace mwtest {

namespace {
Display *D(void *p) {
    return static_cast<Display *>(p);
}
Atom cmAtom(Display *dpy) {
    std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(dpy));
    return XInternAtom(dpy, name.c_str(), False);
}
} // namespace

XProbe::XProbe() : dpy_(XOpenDisplay(nullptr)) {}

XProbe::~XProbe() {
    releaseCompositor();
    if (dpy_ && own_) XDestroyWindow(D(dpy_), own_);
    if (dpy_) XCloseDisplay(D(dpy_));
}

int XProbe::depth(unsigned long window) const {
    XWindowAttributes a{};
    if (!dpy_ || !XGetWindowAttributes(D(dpy_), window, &a)) return -1;
    return a.depth;
}

int XProbe::stackIndex(unsigned long window) const {
    if (!dpy_) return -1;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(D(dpy_), DefaultRootWindow(D(dpy_)), &root, &parent, &children, &n)) return -1;
    int at = -1;
    // XQueryTree lists children from the bottom up, so the array index is already the stacking
    // position.
    for (unsigned int i = 0; i < n; ++i)
        if (children[i] == window) at = static_cast<int>(i);
    if (children) XFree(children);
    return at;
}

bool XProbe::transientFor(unsigned long window, unsigned long owner) const {
    ::Window to = 0;
    return dpy_ && XGetTransientForHint(D(dpy_), window, &to) && to == owner;
}

bool XProbe::claimCompositor() {
    if (!dpy_) return false;
    Display *dpy = D(dpy_);
    if (!cm_) cm_ = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(dpy, cmAtom(dpy), cm_, CurrentTime);
    // Setting a selection owner brings no reply, so sync first and then ask the server who owns
    // it.
    XSync(dpy, False);
    return XGetSelectionOwner(dpy, cmAtom(dpy)) == cm_;
}

void XProbe::releaseCompositor() {
    if (!dpy_ || !cm_) return;
    XSetSelectionOwner(D(dpy_), cmAtom(D(dpy_)), None, CurrentTime);
    XDestroyWindow(D(dpy_), cm_);
    XSync(D(dpy_), False);
    // Zero makes a second release do nothing and lets a later claim create a new window.
    cm_ = 0;
}

bool XProbe::focusOwnWindow() {
    if (!dpy_) return false;
    Display *dpy = D(dpy_);
    if (!own_) {
        own_ = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 50, 50, 0, 0, 0);
        XMapRaised(dpy, own_);
        XSync(dpy, False);
    }
    // A window is focusable once it is viewable.
    for (int i = 0; i < 200; ++i) {
        XWindowAttributes a{};
        XGetWindowAttributes(dpy, own_, &a);
        if (a.map_state == IsViewable) break;
        XSync(dpy, False);
    }
    // Focusing a window that is not viewable raises BadMatch, hence the wait above, which gives up
    // after 200 round trips.
    XSetInputFocus(dpy, own_, RevertToParent, CurrentTime);
    XSync(dpy, False);
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    return focus == own_;
}

} // namespace mwtest
