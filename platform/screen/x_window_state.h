// EWMH window states on a given X connection: whether a window manager runs, whether a window
// carries a state ("_NET_WM_STATE_ABOVE", "_NET_WM_STATE_HIDDEN", ...) and changing one. Any
// thread that owns the connection.
#pragma once

#include <X11/Xlib.h>

// A window manager has announced itself on the root (_NET_SUPPORTING_WM_CHECK).
bool mw_x_has_window_manager(Display *dpy);
// The window's _NET_WM_STATE lists the state atom of that name.
bool mw_x_window_has_state(Display *dpy, Window w, const char *state);
// Adds (on) or removes the state: asked of the window manager, or, with none to ask, written
// into the window's own list (other states kept) and, for an added state, the window raised.
void mw_x_window_set_state(Display *dpy, Window w, const char *state, bool on);
