// X connections and the loss of their server (it ended, a logout, a restart). Xlib's own answer
// to a lost connection is exit(1) from inside whichever X call noticed, on whichever thread:
// static destructors then run under threads still at work, and the process can hang on its way
// out. Here a kept connection's calls just fail once its server is gone, and the loss is told
// once to the program, which ends its loop and shuts down in order.
#pragma once

typedef struct _XDisplay Display;

// Called once, on the thread whose X call noticed the loss, with the display's name. It may
// neither make X calls nor wait: set flags and return.
typedef void (*mw_x_loss_fn)(const char *display_name, void *ctx);

// Installs the handler for every X connection of the process (Xlib's handler is process-wide);
// call once the window system is up, since it replaces whatever handler was there. A second call
// replaces the function.
void mw_x_loss_watch(mw_x_loss_fn fn, void *ctx);

// Whether a connection to an X server was lost since the start.
bool mw_x_lost(void);

// XOpenDisplay and XCloseDisplay for connections that are kept through a loss (after a loss the
// close only forgets the connection: Xlib's own close would wait on it for ever).
Display *mw_x_open(const char *name);
void mw_x_close(Display *dpy);

// Keeps a connection opened elsewhere (a window system library's) through a loss; forget it
// once it is closed.
void mw_x_keep(Display *dpy);
void mw_x_forget(Display *dpy);

// A loss noticed on a connection that is not kept cannot return to Xlib (it would exit): that
// thread stops where it is. Whatever stops there, the process ends by itself with status 1 this
// long after the loss unless the program's shutdown ended it first.
constexpr int kMwXLossDeadlineMs = 10000;
