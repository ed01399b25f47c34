// A connection kept across calls, for a layer asked now and then. Opening and closing one per
// call is not only slow: closing a connection while another thread uses an X extension on a
// connection of its own corrupts the process's heap now and then inside Xlib and xcb (seen with
// MIT-SHM and MIT-SCREEN-SAVER beside the capture thread). The connection is opened again when
// the display's name changes, and left behind (never closed: any call on it, the close too,
// would reach Xlib's lost-connection path) once its server hung up. Its owner serialises calls.
#pragma once

#include <string>

typedef struct _XDisplay Display;

struct mw_x_kept {
    Display *dpy = nullptr;
    std::string name;
};

// The connection to `name` (null or empty: DISPLAY), opened when needed; null when there is no
// display to open. `fresh`, when given, tells whether the connection was opened by this call.
Display *mw_x_kept_get(mw_x_kept *kept, const char *name, bool *fresh = nullptr);

// Closes the connection (only forgotten when its server hung up).
void mw_x_kept_close(mw_x_kept *kept);
