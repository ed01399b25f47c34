/*
 * Acts on a window by its id over an X connection that each call opens and closes itself, so no
 * state is kept between calls.
 */
#include "tests/platform/ui_live/wm_close.h"

#include <X11/Xlib.h>

namespace mwtest {

bool askToClose(const std::string &display, unsigned long xWindow) {
    Display *d = XOpenDisplay(display.c_str());
    if (!d) return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = xWindow;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    // Format 32 makes Xlib read the data as longs, so the atom goes in l[0] and the timestamp in
    // l[1].
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, xWindow, False, NoEventMask, &e);
    XFlush(d);
    XCloseDisplay(d);
    return true;
}

bool movePointer(const std::string &display, unsigned long xWindow, int x, int y) {
    Display *d = XOpenDisplay(display.c_str());
    if (!d) return false;
    XWarpPointer(d, None, xWindow, 0, 0, 0, 0, x, y);
    XFlush(d);
    XCloseDisplay(d);
    return true;
}

} // namespace mwtest
