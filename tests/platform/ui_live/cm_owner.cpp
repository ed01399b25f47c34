/*
 * Holds the X selection that announces a compositing manager, for as long as its own display
 * connection stays open.
 */
#include "tests/platform/ui_live/cm_owner.h"

#include <X11/Xlib.h>

namespace mwtest {

CompositingManagerStandIn::CompositingManagerStandIn(const std::string &display) {
    Display *dpy = XOpenDisplay(display.c_str());
    if (!dpy) return;
    ::Window owner = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(dpy));
    XSetSelectionOwner(dpy, XInternAtom(dpy, name.c_str(), False), owner, CurrentTime);
    // Waits for the server to handle the claim, so other connections see it once construction
    // ends.
    XSync(dpy, False);
    dpy_ = dpy;
}

CompositingManagerStandIn::~CompositingManagerStandIn() {
    // Closing the connection destroys the window, which gives the selection up.
    if (dpy_) XCloseDisplay(static_cast<Display *>(dpy_));
}

} // namespace mwtest
