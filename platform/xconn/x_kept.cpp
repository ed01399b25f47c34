/*
 * Hands out one cached display connection, probing its socket for a hangup first; getting and
 * closing both use that probe to choose between forgetting and really closing.
 */
#include "platform/xconn/x_kept.h"

#include "platform/xconn/x_connection.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <poll.h>

namespace {

// The server at the other end hung up (it ended, and another may now run under its name).
bool hungUp(Display *dpy) {
    // POLLRDHUP has to be requested, while poll reports POLLHUP and POLLERR unasked.
    pollfd p{ConnectionNumber(dpy), POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR));
}

} // namespace

Display *mw_x_kept_get(mw_x_kept *kept, const char *name, bool *fresh) {
    if (fresh) *fresh = false;
    if (!kept) return nullptr;
    if (!name || !*name) name = getenv("DISPLAY");
    if (!name || !*name) return nullptr;
    if (kept->dpy && hungUp(kept->dpy)) {
        mw_x_forget(kept->dpy);
        kept->dpy = nullptr;
        kept->name.clear();
    }
    // Names compare as text: ":0" and ":0.0" count as different and cause a reopen.
    if (kept->dpy && kept->name == name) return kept->dpy;
    // Does nothing after a hangup, which left dpy null.
    mw_x_kept_close(kept);
    kept->dpy = mw_x_open(name);
    if (!kept->dpy) return nullptr;
    kept->name = name;
    if (fresh) *fresh = true;
    return kept->dpy;
}

void mw_x_kept_close(mw_x_kept *kept) {
    if (!kept || !kept->dpy) return;
    if (hungUp(kept->dpy))
        mw_x_forget(kept->dpy);
    else
        mw_x_close(kept->dpy);
    kept->dpy = nullptr;
    kept->name.clear();
}
