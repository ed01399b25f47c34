/*
 * Lists the windows of the X screen, back to front, into an array the caller supplies, and reports
 * the screen's size. Both public entry points end in mw_window_list_with, which hands the call to
 * a replacement function when one is installed and otherwise asks the X server through x11_list.
 * Each X listing opens a connection of its own and closes it before returning, so the replacement
 * function and its context are the only state kept between calls, guarded by g_lock.
 */
#include "platform/display/window_list.h"
#include "platform/xconn/x_connection.h"
#include "platform/xconn/x_error_trap.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::mutex g_lock;
mw_window_list_fn g_fn = nullptr;
void *g_ctx = nullptr;

// A window property of 32-bit items; the count read.
unsigned long property(Display *dpy, Window w, Atom name, Atom type, unsigned long *items,
                       unsigned long max) {
    // Xlib hands back format 32 items as an array of unsigned long, 8 bytes each on 64-bit Linux,
    // hence the cast below. A missing property, or one of another type or format, counts as 0
    // items.
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(dpy, w, name, 0, static_cast<long>(max), False, type, &actual, &format,
                           &count, &after, &data) != Success ||
        !data || format != 32) {
        if (data) XFree(data);
        return 0;
    }
    auto *longs = reinterpret_cast<unsigned long *>(data);
    for (unsigned long i = 0; i < count && i < max; i++)
        items[i] = longs[i];
    XFree(data);
    return count < max ? count : max;
}

// Answers the number of records filled, or -1 when DISPLAY is unset or empty or the connection
// fails. 0 is a valid result: no window passed the filters.
int x11_list(mw_window_info *out, int max, int *sw, int *sh, int flags) {
    const char *name = getenv("DISPLAY");
    if (!name || !name[0]) return -1;
    Display *dpy = mw_x_open(name);
    if (!dpy) return -1;
    mw_x_error_trap trap; // windows may go while we look
    mw_x_error_trap_begin(&trap, dpy);
    Window root = DefaultRootWindow(dpy);
    if (sw) *sw = DisplayWidth(dpy, DefaultScreen(dpy));
    if (sh) *sh = DisplayHeight(dpy, DefaultScreen(dpy));
    Atom stacking = XInternAtom(dpy, "_NET_CLIENT_LIST_STACKING", False);
    Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", False);
    Atom state = XInternAtom(dpy, "_NET_WM_STATE", False);
    Atom above = XInternAtom(dpy, "_NET_WM_STATE_ABOVE", False);
    Atom type = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
    Atom desktop = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DESKTOP", False);

    // The window manager's stacking list, else the root's children (back to front either way).
    static constexpr unsigned long kMax = 1024;
    unsigned long managed[kMax];
    unsigned long count = property(dpy, root, stacking, XA_WINDOW, managed, kMax);
    // Only a window manager's list holds windows their owner mapped and it hid.
    const bool hidden_clients = count && (flags & MW_WINDOW_LIST_HIDDEN_CLIENTS);
    Window *children = nullptr;
    unsigned int nchildren = 0;
    // Reached without a stacking list and also with an empty one. The root's children can include
    // override-redirect windows, such as menus.
    if (!count) {
        Window r = 0, parent = 0;
        if (XQueryTree(dpy, root, &r, &parent, &children, &nchildren)) {
            count = nchildren < kMax ? nchildren : kMax;
            for (unsigned long i = 0; i < count; i++)
                managed[i] = children[i];
        }
    }
    int n = 0;
    for (unsigned long i = 0; i < count && n < max; i++) {
        Window w = static_cast<Window>(managed[i]);
        XWindowAttributes at;
        // A window destroyed since the list was read fails here and is passed over.
        if (!XGetWindowAttributes(dpy, w, &at)) continue;
        if (at.map_state != IsViewable && !hidden_clients) continue;
        unsigned long types[8];
        unsigned long ntypes = property(dpy, w, type, XA_ATOM, types, 8);
        bool is_desktop = false;
        for (unsigned long k = 0; k < ntypes; k++)
            is_desktop = is_desktop || types[k] == desktop;
        if (is_desktop) continue;
        mw_window_info &info = out[n];
        // Cleared first, so a window without a class hint or pid keeps the defaults.
        info = mw_window_info{};
        XClassHint hint{};
        if (XGetClassHint(dpy, w, &hint)) {
            if (hint.res_class) strncpy(info.owner, hint.res_class, MW_WINDOW_OWNER_MAX - 1);
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
        unsigned long pid = 0;
        if (property(dpy, w, pid_atom, XA_CARDINAL, &pid, 1)) info.pid = static_cast<int>(pid);
        unsigned long states[16];
        unsigned long nstates = property(dpy, w, state, XA_ATOM, states, 16);
        bool is_above = false;
        for (unsigned long k = 0; k < nstates; k++)
            is_above = is_above || states[k] == above;
        // The layer comes from the place in the full list, not from n, so skipped windows leave
        // gaps but the order holds: the window at i = 2 gets 2, or 2 + MW_WINDOW_LAYER_ABOVE when
        // kept above.
        info.layer = static_cast<int>(i) + (is_above ? MW_WINDOW_LAYER_ABOVE : 0);
        int rx = 0, ry = 0;
        Window child = 0;
        // The attributes' x and y are relative to the parent, which may be a window manager's
        // frame, so the window's own origin is translated to root coordinates.
        XTranslateCoordinates(dpy, w, root, 0, 0, &rx, &ry, &child);
        info.x = rx;
        info.y = ry;
        info.width = at.width;
        info.height = at.height;
        info.window = w;
        info.viewable = at.map_state == IsViewable ? 1 : 0;
        info.override_redirect = at.override_redirect ? 1 : 0;
        n++;
    }
    if (children) XFree(children);
    // The trap belongs to this connection and ends before it closes.
    mw_x_error_trap_end(&trap);
    mw_x_close(dpy);
    return n;
}

} // namespace

int mw_window_list(mw_window_info *out, int max, int *screen_width, int *screen_height) {
    return mw_window_list_with(out, max, screen_width, screen_height, 0);
}

int mw_window_list_with(mw_window_info *out, int max, int *screen_width, int *screen_height,
                        int flags) {
    if (!out || max <= 0) return -1;
    mw_window_list_fn fn;
    void *ctx;
    {
        // Copied under the lock and called outside it, so the function may itself call
        // mw_window_list_use without deadlock.
        std::lock_guard<std::mutex> hold(g_lock);
        fn = g_fn;
        ctx = g_ctx;
    }
    if (fn) return fn(ctx, out, max, screen_width, screen_height);
    return x11_list(out, max, screen_width, screen_height, flags);
}

// A null fn brings back the X listing. A call already under way may still use the old pair after
// this returns, so the old ctx must outlive it.
void mw_window_list_use(mw_window_list_fn fn, void *ctx) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_fn = fn;
    g_ctx = ctx;
}
