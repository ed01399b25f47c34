/*
 * Reads and changes a window's _NET_WM_STATE list over Xlib. A change first looks for a window
 * manager's announcement on the root: with one, it goes out as a client message to the root;
 * without one, the property is read, edited and replaced here. Queries and edits read the list
 * through one helper, which copies the atoms out and frees Xlib's buffer.
 */
#include "platform/screen/x_window_state.h"

#include <X11/Xatom.h>

#include <vector>

namespace {

// The window's _NET_WM_STATE atoms (none when it has no list).
std::vector<Atom> states_of(Display *dpy, Window w, Atom list) {
    std::vector<Atom> out;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(dpy, w, list, 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                           &data) == Success &&
        data && format == 32) {
        // Xlib hands format 32 items over as an array of C longs, 8 bytes each on 64-bit systems,
        // so reading them as 32-bit values would split them.
        const auto *atoms = reinterpret_cast<const unsigned long *>(data);
        out.assign(atoms, atoms + count);
    }
    if (data) XFree(data);
    return out;
}

} // namespace

bool mw_x_has_window_manager(Display *dpy) {
    // Only looks the atom up: when no client has interned it, no window manager can have set the
    // property, and no property request is sent.
    Atom atom = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", True);
    if (atom == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    bool found = XGetWindowProperty(dpy, DefaultRootWindow(dpy), atom, 0, 1, False, XA_WINDOW,
                                    &type, &format, &count, &after, &data) == Success &&
                 data && count == 1;
    if (data) XFree(data);
    return found;
}

bool mw_x_window_has_state(Display *dpy, Window w, const char *state) {
    Atom list = XInternAtom(dpy, "_NET_WM_STATE", True);
    Atom wanted = XInternAtom(dpy, state, True);
    if (list == None || wanted == None) return false;
    for (Atom a : states_of(dpy, w, list))
        if (a == wanted) return true;
    return false;
}

void mw_x_window_set_state(Display *dpy, Window w, const char *state, bool on) {
    Atom list = XInternAtom(dpy, "_NET_WM_STATE", False);
    Atom atom = XInternAtom(dpy, state, False);
    if (mw_x_has_window_manager(dpy)) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = list;
        e.xclient.format = 32;
        e.xclient.data.l[0] = on ? 1 : 0; // _NET_WM_STATE_ADD or _REMOVE
        e.xclient.data.l[1] = static_cast<long>(atom);
        e.xclient.data.l[3] = 1; // from an application
        XSendEvent(dpy, DefaultRootWindow(dpy), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &e);
    } else {
        std::vector<Atom> states = states_of(dpy, w, list);
        std::vector<unsigned long> kept;
        // Leaving the atom out first keeps it from being listed twice when it is added again.
        for (Atom a : states)
            if (a != atom) kept.push_back(a);
        if (on) kept.push_back(atom);
        XChangeProperty(dpy, w, list, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(kept.data()),
                        static_cast<int>(kept.size()));
        if (on) XRaiseWindow(dpy, w);
    }
    XFlush(dpy);
}
