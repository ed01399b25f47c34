// The X11 and logind backend of the screen layer.
#include "platform/screen/cursor_hider_x.h"
#include "platform/screen/screen.h"
#include "platform/screen/x_window_state.h"
#include "platform/xconn/x_connection.h"
#include "platform/xconn/x_error_trap.h"
#include "platform/xconn/x_kept.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Our own connection, so nothing here races SDL's. Reopened when DISPLAY changes (a test
// starts a new server).
struct XConn {
    mw_x_kept kept;
    bool root_watched = false; // the root's desktops and screens are reported
    int randr_event = -1;      // RandR's first event code on this connection, -1 without it
    // The screen saver suspended by this connection (the server counts each ask).
    bool saver_suspended = false;
};
// Touched only with g_lock held, here and in the helpers that the backend calls below.
XConn g_conn;
// The display-sleep question comes from worker threads too: one caller at a time on the
// connection and its error trap.
std::mutex g_lock;

// Gives the connection to use, or null without one; the caller holds g_lock. Every backend call
// fetches it anew instead of keeping the pointer, since it may have been reopened in between.
Display *conn() {
    bool fresh = false;
    Display *dpy = mw_x_kept_get(&g_conn.kept, nullptr, &fresh);
    // A new connection (or none after a hang-up) has watched and suspended nothing yet.
    if (fresh || !g_conn.kept.dpy) {
        // Left set, this would make watch_root return early on the new connection, and no root
        // events would arrive.
        g_conn.root_watched = false;
        g_conn.randr_event = -1;
        g_conn.saver_suspended = false;
    }
    return dpy;
}

// A window that went away must not end the process through Xlib's default error handler.
struct ErrorTrap {
    mw_x_error_scope scope;
    explicit ErrorTrap(Display *d) : scope(d) {}
    bool failed() { return scope.errors() != 0; }
};

// Reads a property holding a single 32-bit CARDINAL. False, with *out untouched, when it is
// missing, has another type or is empty.
bool card32_property(Display *dpy, Window w, const char *name, unsigned long *out) {
    // Looks the atom up without creating it: if nobody has interned the name, no window can carry
    // the property.
    Atom atom = XInternAtom(dpy, name, True);
    if (atom == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    bool ok = XGetWindowProperty(dpy, w, atom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                                 &after, &data) == Success &&
              data && format == 32 && count == 1;
    // Xlib hands back format 32 data as an array of longs, even where a long has 64 bits, so it is
    // read as unsigned long and not as uint32_t.
    if (ok) *out = reinterpret_cast<unsigned long *>(data)[0];
    if (data) XFree(data);
    return ok;
}

int x_cursor_hide(void *, int hide) {
    std::lock_guard<std::mutex> hold(g_lock);
    Display *dpy = conn();
    if (!dpy) return -1;
    int event = 0, error = 0;
    if (!XFixesQueryExtension(dpy, &event, &error)) return -1;
    if (hide)
        XFixesHideCursor(dpy, DefaultRootWindow(dpy));
    else
        XFixesShowCursor(dpy, DefaultRootWindow(dpy));
    // Neither request has a reply to wait for, so without the flush it could sit in Xlib's buffer
    // and the cursor would change late.
    XFlush(dpy);
    return 0;
}

// Leans towards 1: no display, no window manager or an unreadable desktop property all count as
// active. The answer is 0 only for a window that is gone, unmapped, hidden or on another desktop.
int x_on_active_space(void *, unsigned long xwindow) {
    std::lock_guard<std::mutex> hold(g_lock);
    Display *dpy = conn();
    if (!dpy || !xwindow) return 1;
    if (!mw_x_has_window_manager(dpy)) return 1;
    ErrorTrap trap(dpy);
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(dpy, xwindow, &attrs) || trap.failed()) return 0;
    if (attrs.map_state == IsUnmapped) return 0;
    if (mw_x_window_has_state(dpy, xwindow, "_NET_WM_STATE_HIDDEN")) return 0;
    unsigned long desktop = 0, current = 0;
    if (!card32_property(dpy, xwindow, "_NET_WM_DESKTOP", &desktop)) return 1;
    // All 32 bits set means the window is on every desktop. The mask makes the test hold whatever
    // the upper half of a 64-bit long contains.
    if ((desktop & 0xFFFFFFFFul) == 0xFFFFFFFFul) return 1;
    if (!card32_property(dpy, DefaultRootWindow(dpy), "_NET_CURRENT_DESKTOP", &current)) return 1;
    return desktop == current ? 1 : 0;
}

// Null when the id is not in the list, as for a CRTC without a mode; callers have to check.
const XRRModeInfo *find_mode(const XRRScreenResources *res, RRMode id) {
    for (int i = 0; i < res->nmode; ++i)
        if (res->modes[i].id == id) return &res->modes[i];
    return nullptr;
}

// Pixel clock over the pixels in a whole frame, blanking included: 148500000 / (2200 * 1125) = 60
// Hz. Unknown timings give 0, which x_panel turns into 60.
double mode_refresh(const XRRModeInfo *m) {
    if (!m || !m->hTotal || !m->vTotal) return 0.0;
    return static_cast<double>(m->dotClock) / (static_cast<double>(m->hTotal) * m->vTotal);
}

// Picks the connected output whose CRTC contains the window's centre, or the first active one when
// no window is given, and falls back to the whole X screen.
int x_panel(void *, unsigned long xwindow, mw_screen_panel *out) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!out) return -1;
    *out = mw_screen_panel{};
    Display *dpy = conn();
    if (!dpy) return -1;
    Window root = DefaultRootWindow(dpy);
    int cx = 0, cy = 0;
    if (xwindow) {
        ErrorTrap trap(dpy);
        XWindowAttributes attrs{};
        Window child = 0;
        // The centre in root coordinates: a 1280x720 window at (1920, 0) gives (2560, 360). A
        // window lying across two outputs therefore belongs to the one holding its middle.
        if (XGetWindowAttributes(dpy, xwindow, &attrs) &&
            XTranslateCoordinates(dpy, xwindow, root, attrs.width / 2, attrs.height / 2, &cx, &cy,
                                  &child) &&
            !trap.failed()) {
        } else {
            // A window that cannot be read is looked up at the root's origin, so a failed or
            // partial translation does not pick the output.
            cx = cy = 0;
        }
    }
    int event = 0, error = 0;
    bool found = false;
    if (XRRQueryExtension(dpy, &event, &error)) {
        XRRScreenResources *res = XRRGetScreenResourcesCurrent(dpy, root);
        // The search ends through found and not a break, so the output and CRTC records of the
        // match are still freed below.
        for (int i = 0; res && i < res->noutput && !found; ++i) {
            XRROutputInfo *oi = XRRGetOutputInfo(dpy, res, res->outputs[i]);
            if (oi && oi->crtc && oi->connection == RR_Connected) {
                XRRCrtcInfo *ci = XRRGetCrtcInfo(dpy, res, oi->crtc);
                // The right and bottom edges are outside: with two 1920-wide outputs side by side,
                // x = 1919 is on the first and x = 1920 on the second.
                bool inside = ci && cx >= ci->x && cy >= ci->y &&
                              cx < ci->x + static_cast<int>(ci->width) &&
                              cy < ci->y + static_cast<int>(ci->height);
                if (ci && (inside || !xwindow)) {
                    found = true;
                    const XRRModeInfo *cur = find_mode(res, ci->mode);
                    // RandR lists an output's preferred modes first, so index 0 is the preferred
                    // one whenever npreferred is not zero.
                    const XRRModeInfo *pref =
                        oi->npreferred > 0 ? find_mode(res, oi->modes[0]) : nullptr;
                    out->mode_width = static_cast<int>(ci->width);
                    out->mode_height = static_cast<int>(ci->height);
                    out->refresh_hz = mode_refresh(cur);
                    const XRRModeInfo *px = pref ? pref : cur;
                    out->pixel_width = px ? static_cast<int>(px->width) : out->mode_width;
                    out->pixel_height = px ? static_cast<int>(px->height) : out->mode_height;
                    // The length is passed explicitly, and a name longer than 63 characters is cut
                    // to leave room for the terminator.
                    snprintf(out->name, sizeof out->name, "%.*s", oi->nameLen, oi->name);
                }
                if (ci) XRRFreeCrtcInfo(ci);
            }
            if (oi) XRRFreeOutputInfo(oi);
        }
        if (res) XRRFreeScreenResources(res);
    }
    if (!found) {
        // A server without outputs (a virtual one) still has its screen.
        int s = DefaultScreen(dpy);
        // Also reached without RandR or when the window's centre lies on no active output. The
        // name stays empty and the refresh becomes 60 below.
        out->pixel_width = out->mode_width = DisplayWidth(dpy, s);
        out->pixel_height = out->mode_height = DisplayHeight(dpy, s);
    }
    if (!(out->refresh_hz > 0.0)) out->refresh_hz = 60.0;
    return 0;
}

// Xlib's DPMS calls print a line each time the server lacks the extension (Xvfb does): asked
// quietly first.
bool has_dpms(Display *dpy) {
    int opcode = 0, event = 0, error = 0;
    return XQueryExtension(dpy, "DPMS", &opcode, &event, &error) && DPMSCapable(dpy);
}

int x_display_asleep(void *) {
    std::lock_guard<std::mutex> hold(g_lock);
    Display *dpy = conn();
    if (!dpy) return -1;
    if (!has_dpms(dpy)) return 0;
    CARD16 level = 0;
    BOOL enabled = False;
    if (!DPMSInfo(dpy, &level, &enabled)) return 0;
    // The level counts only while DPMS is enabled; a disabled one reads as awake.
    return enabled && level != DPMSModeOn ? 1 : 0;
}

int x_place_window(void *, unsigned long xwindow, int x, int y, int width, int height) {
    std::lock_guard<std::mutex> hold(g_lock);
    Display *dpy = conn();
    if (!dpy || !xwindow || width <= 0 || height <= 0) return -1;
    // Asked before the window is touched, so the caller gets 0 and the window manager keeps
    // control of the geometry.
    if (mw_x_has_window_manager(dpy)) return 0;
    ErrorTrap trap(dpy);
    XMoveResizeWindow(dpy, xwindow, x, y, static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
    XRaiseWindow(dpy, xwindow);
    // Read after both requests, so a window that vanished before either of them gives -1.
    return trap.failed() ? -1 : 1;
}

// X has no extended range above SDR white for an SDL window: the panel's white is the top.
double x_edr_headroom(void *) {
    return 1.0;
}

int x_warp_pointer(void *, int x, int y) {
    std::lock_guard<std::mutex> hold(g_lock);
    Display *dpy = conn();
    if (!dpy) return -1;
    // No source window and a zero source area make the move unconditional; the root as destination
    // makes x and y root coordinates.
    XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, x, y);
    // Done when the call returns: the server has moved the pointer before anyone asks.
    XSync(dpy, False);
    return 0;
}

int x_desktop_of(void *, unsigned long xwindow, long *window_desktop, long *current) {
    std::lock_guard<std::mutex> hold(g_lock);
    // Both outputs are written before anything can fail, so a caller that ignores -1 still reads
    // desktop 0.
    if (window_desktop) *window_desktop = 0;
    if (current) *current = 0;
    Display *dpy = conn();
    if (!dpy) return -1;
    if (!mw_x_has_window_manager(dpy)) return 0; // one desktop
    unsigned long now = 0, mine = 0;
    if (card32_property(dpy, DefaultRootWindow(dpy), "_NET_CURRENT_DESKTOP", &now))
        now &= 0xFFFFFFFFul;
    // The window starts out on the current desktop and moves only if its own property can be read.
    // With desktop 2 current, a window without the property gives 2, one set to 0 gives 0, and one
    // with all bits set gives MW_SCREEN_ALL_DESKTOPS.
    long where = static_cast<long>(now);
    if (xwindow) {
        ErrorTrap trap(dpy);
        if (card32_property(dpy, xwindow, "_NET_WM_DESKTOP", &mine) && !trap.failed())
            where = (mine & 0xFFFFFFFFul) == 0xFFFFFFFFul ? MW_SCREEN_ALL_DESKTOPS
                                                          : static_cast<long>(mine & 0xFFFFFFFFul);
    }
    if (window_desktop) *window_desktop = where;
    if (current) *current = static_cast<long>(now);
    return 0;
}

// Selects the root's events once per connection; conn() clears the flag when the connection is
// new. The caller holds g_lock.
void watch_root(Display *dpy) {
    if (g_conn.root_watched) return;
    Window root = DefaultRootWindow(dpy);
    XWindowAttributes attrs{};
    long mask = PropertyChangeMask;
    // XSelectInput replaces this client's whole mask, so what is already selected on the root is
    // carried over.
    if (XGetWindowAttributes(dpy, root, &attrs)) mask |= attrs.your_event_mask;
    XSelectInput(dpy, root, mask);
    int event = 0, error = 0;
    if (XRRQueryExtension(dpy, &event, &error)) {
        // Kept because translate needs this base to recognise RandR events, whose codes the server
        // assigns at run time.
        g_conn.randr_event = event;
        XRRSelectInput(dpy, root, RRScreenChangeNotifyMask);
    }
    g_conn.root_watched = true;
}

int x_watch_window(void *, unsigned long xwindow) {
    std::lock_guard<std::mutex> hold(g_lock);
    Display *dpy = conn();
    if (!dpy) return -1;
    watch_root(dpy);
    if (!xwindow) {
        // Nothing on this path waits for a reply, so the root's selections are sent here.
        XFlush(dpy);
        return 0;
    }
    // Window ids come back once their owner has gone: what this connection selects on the
    // window is asked, not remembered.
    const long mask = StructureNotifyMask | PropertyChangeMask | VisibilityChangeMask;
    ErrorTrap trap(dpy);
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(dpy, xwindow, &attrs) || trap.failed()) return -1;
    // Makes a repeated ask harmless, while a new window that got an old id shows an empty mask and
    // is selected afresh.
    if ((attrs.your_event_mask & mask) == mask) return 0;
    XSelectInput(dpy, xwindow, attrs.your_event_mask | mask);
    return trap.failed() ? -1 : 0;
}

// One X event as the layer's kinds; false for what nobody here asked about.
bool translate(Display *dpy, const XEvent &ev, mw_screen_event *out) {
    *out = mw_screen_event{};
    Window root = DefaultRootWindow(dpy);
    switch (ev.type) {
    case PropertyNotify: {
        out->window = ev.xproperty.window;
        const Atom a = ev.xproperty.atom;
        if (ev.xproperty.window == root) {
            // Only the two desktop properties matter on the root; other changes there return
            // false, and x_next_event goes on to the next event.
            if (a != XInternAtom(dpy, "_NET_CURRENT_DESKTOP", False) &&
                a != XInternAtom(dpy, "_NET_NUMBER_OF_DESKTOPS", False))
                return false;
            out->kind = MW_SCREEN_EVENT_DESKTOP;
        } else if (a == XInternAtom(dpy, "_NET_WM_DESKTOP", False)) {
            out->kind = MW_SCREEN_EVENT_WINDOW_DESKTOP;
        } else if (a == XInternAtom(dpy, "_NET_WM_STATE", False)) {
            out->kind = MW_SCREEN_EVENT_STATE;
        } else {
            return false;
        }
        return true;
    }
    case ConfigureNotify:
        // The two differ when the event was reported through the parent; only the window's own
        // report is taken. The map, unmap and destroy cases do the same.
        if (ev.xconfigure.window != ev.xconfigure.event) return false;
        out->kind = MW_SCREEN_EVENT_CONFIGURE;
        out->window = ev.xconfigure.window;
        out->x = ev.xconfigure.x;
        out->y = ev.xconfigure.y;
        out->width = ev.xconfigure.width;
        out->height = ev.xconfigure.height;
        return true;
    case MapNotify:
        if (ev.xmap.window != ev.xmap.event) return false;
        out->kind = MW_SCREEN_EVENT_MAP;
        out->window = ev.xmap.window;
        return true;
    case UnmapNotify:
        if (ev.xunmap.window != ev.xunmap.event) return false;
        out->kind = MW_SCREEN_EVENT_UNMAP;
        out->window = ev.xunmap.window;
        return true;
    case DestroyNotify:
        if (ev.xdestroywindow.window != ev.xdestroywindow.event) return false;
        // Destruction has no kind of its own and is reported as an unmap. The server unmaps a
        // mapped window before destroying it, so a caller may see two in a row and must accept the
        // second.
        out->kind = MW_SCREEN_EVENT_UNMAP;
        out->window = ev.xdestroywindow.window;
        return true;
    case VisibilityNotify:
        out->kind = MW_SCREEN_EVENT_VISIBILITY;
        out->window = ev.xvisibility.window;
        out->visibility = ev.xvisibility.state == VisibilityFullyObscured ? MW_SCREEN_FULLY_OBSCURED
                          : ev.xvisibility.state == VisibilityPartiallyObscured
                              ? MW_SCREEN_PARTLY_OBSCURED
                              : MW_SCREEN_UNOBSCURED;
        return true;
    default:
        if (g_conn.randr_event >= 0 && ev.type == g_conn.randr_event + RRScreenChangeNotify) {
            // XRRUpdateConfiguration takes a pointer to a non-const event, hence the copy. It
            // refreshes the screen size Xlib has stored, which x_panel's DisplayWidth fallback
            // reads; without it that size would stay the one from connecting.
            XEvent copy = ev;
            XRRUpdateConfiguration(&copy);
            out->kind = MW_SCREEN_EVENT_SCREEN;
            out->window = root;
            return true;
        }
        return false;
    }
}

int x_next_event(void *, mw_screen_event *out) {
    std::lock_guard<std::mutex> hold(g_lock);
    Display *dpy = conn();
    if (!dpy || !out) return 0;
    // XNextEvent blocks on an empty queue, so it is called only when XPending reports an event.
    // Events that translate rejects are dropped and the loop goes on, so 0 means that nothing of
    // interest is left.
    while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (translate(dpy, ev, out)) return 1;
    }
    return 0;
}

int x_keep_above(void *, unsigned long xwindow, int on) {
    std::lock_guard<std::mutex> hold(g_lock);
    Display *dpy = conn();
    if (!dpy || !xwindow) return -1;
    ErrorTrap trap(dpy);
    // Both sides are reduced to bool, so any non-zero on counts as the same request. The state is
    // read first because the return value tells whether it had to change.
    const bool changed = mw_x_window_has_state(dpy, xwindow, "_NET_WM_STATE_ABOVE") != (on != 0);
    if (changed) mw_x_window_set_state(dpy, xwindow, "_NET_WM_STATE_ABOVE", on != 0);
    // Raised on each call with on set, even when the state was already there and the answer is 0.
    if (on) XRaiseWindow(dpy, xwindow);
    if (trap.failed()) return -1;
    return changed ? 1 : 0;
}

int x_activate(void *, unsigned long xwindow) {
    std::lock_guard<std::mutex> hold(g_lock);
    Display *dpy = conn();
    if (!dpy || !xwindow) return -1;
    ErrorTrap trap(dpy);
    // With a window manager this only sends a request: the message goes to the root under the
    // substructure masks, where the manager listens, and 0 does not mean the window already has
    // the focus.
    if (mw_x_has_window_manager(dpy)) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = xwindow;
        ev.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = 1; // a normal application
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy, DefaultRootWindow(dpy), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    } else {
        XRaiseWindow(dpy, xwindow);
        XWindowAttributes attrs{};
        // Focusing a window that is not viewable is a BadMatch error, so an unmapped one is only
        // raised.
        if (XGetWindowAttributes(dpy, xwindow, &attrs) && attrs.map_state == IsViewable)
            XSetInputFocus(dpy, xwindow, RevertToParent, CurrentTime);
    }
    return trap.failed() ? -1 : 0;
}

int x_hide_until_moves(void *) {
    // Takes no g_lock: the hider works on a connection of its own and does not touch g_conn.
    return mw_screen_x_hide_until_moves();
}

int x_saver_suspend(void *, int suspend) {
    std::lock_guard<std::mutex> hold(g_lock);
    Display *dpy = conn();
    if (!dpy) return -1;
    int event = 0, error = 0;
    if (!XScreenSaverQueryExtension(dpy, &event, &error)) return -1;
    // Only changes are sent, because the server counts suspends: asking 1, 1, 0 sends one suspend
    // and one resume, where passing on all three would leave the saver suspended.
    if ((suspend != 0) != g_conn.saver_suspended) {
        XScreenSaverSuspend(dpy, suspend ? True : False);
        XFlush(dpy);
        g_conn.saver_suspended = suspend != 0;
    }
    return 0;
}

int x_display_sleep_seconds(void *) {
    std::lock_guard<std::mutex> hold(g_lock);
    Display *dpy = conn();
    if (!dpy) return -1;
    int timeout = 0, interval = 0, blanking = 0, exposures = 0;
    XGetScreenSaver(dpy, &timeout, &interval, &blanking, &exposures);
    int shortest = timeout > 0 ? timeout : 0;
    auto consider = [&](int t) {
        // Zero means that a timeout is off, so it must not win as the smallest. With the saver at
        // 600, standby 0, suspend 900 and off 300, the result goes from 600 to 300.
        if (t > 0 && (shortest == 0 || t < shortest)) shortest = t;
    };
    CARD16 level = 0;
    BOOL enabled = False;
    // The power-saving timeouts count only while DPMS is enabled; otherwise the screen saver's
    // timeout alone decides.
    if (has_dpms(dpy) && DPMSInfo(dpy, &level, &enabled) && enabled) {
        CARD16 standby = 0, suspend = 0, off = 0;
        if (DPMSGetTimeouts(dpy, &standby, &suspend, &off)) {
            consider(standby);
            consider(suspend);
            consider(off);
        }
    }
    return shortest;
}

// Filled by position in the order of mw_screen_ops. ctx is null because this backend keeps its
// state in g_conn and its functions ignore the argument.
const mw_screen_ops g_x_ops = {
    x_cursor_hide,  x_on_active_space,  x_panel,         x_display_asleep,
    x_place_window, x_edr_headroom,     x_warp_pointer,  x_desktop_of,
    x_watch_window, x_next_event,       x_keep_above,    x_activate,
    nullptr,        x_hide_until_moves, x_saver_suspend, x_display_sleep_seconds};
// The table all shorthands go through. It starts as a copy of g_x_ops, which must stay defined
// above it so that it is set up first.
mw_screen_ops g_installed = g_x_ops;

} // namespace

const mw_screen_ops *mw_screen_x_backend(void) {
    return &g_x_ops;
}

const mw_screen_ops *mw_screen_backend(void) {
    // Points at the live table and not a snapshot: a later mw_screen_use changes what an already
    // fetched pointer shows.
    return &g_installed;
}

void mw_screen_use(const mw_screen_ops *ops) {
    // Copied by value, so the caller's table may go away afterwards, but whatever its ctx points
    // to must outlive the installation.
    g_installed = ops ? *ops : g_x_ops;
}

int mw_screen_cursor_hide(int hide) {
    return g_installed.cursor_hide ? g_installed.cursor_hide(g_installed.ctx, hide) : -1;
}

int mw_screen_window_on_active_space(unsigned long xwindow) {
    // A backend without this call counts every window as active, the same lean as
    // x_on_active_space.
    return g_installed.window_on_active_space
               ? g_installed.window_on_active_space(g_installed.ctx, xwindow)
               : 1;
}

int mw_screen_panel_of(unsigned long xwindow, mw_screen_panel *out) {
    return g_installed.panel ? g_installed.panel(g_installed.ctx, xwindow, out) : -1;
}

int mw_screen_place_window(unsigned long xwindow, int x, int y, int width, int height) {
    return g_installed.place_window
               ? g_installed.place_window(g_installed.ctx, xwindow, x, y, width, height)
               : -1;
}

int mw_screen_display_asleep(void) {
    return g_installed.display_asleep ? g_installed.display_asleep(g_installed.ctx) : -1;
}

double mw_screen_edr_headroom(void) {
    return g_installed.edr_headroom ? g_installed.edr_headroom(g_installed.ctx) : 1.0;
}

int mw_screen_warp_pointer(int x, int y) {
    return g_installed.warp_pointer ? g_installed.warp_pointer(g_installed.ctx, x, y) : -1;
}

int mw_screen_desktop_of(unsigned long xwindow, long *window_desktop, long *current) {
    if (g_installed.desktop_of)
        return g_installed.desktop_of(g_installed.ctx, xwindow, window_desktop, current);
    // Zeroes the outputs as the X backend does, so they are set even when the call is absent.
    if (window_desktop) *window_desktop = 0;
    if (current) *current = 0;
    return -1;
}

int mw_screen_watch_window(unsigned long xwindow) {
    return g_installed.watch_window ? g_installed.watch_window(g_installed.ctx, xwindow) : -1;
}

int mw_screen_next_event(mw_screen_event *out) {
    // An absent call reads as an empty queue, so a loop that drains until 0 ends; -1 would look
    // like another event to a plain truth test.
    return g_installed.next_event ? g_installed.next_event(g_installed.ctx, out) : 0;
}

int mw_screen_keep_above(unsigned long xwindow, int on) {
    return g_installed.keep_above ? g_installed.keep_above(g_installed.ctx, xwindow, on) : -1;
}

int mw_screen_activate(unsigned long xwindow) {
    return g_installed.activate ? g_installed.activate(g_installed.ctx, xwindow) : -1;
}

int mw_screen_hide_cursor_until_mouse_moves(void) {
    return g_installed.hide_cursor_until_moves
               ? g_installed.hide_cursor_until_moves(g_installed.ctx)
               : -1;
}

int mw_screen_saver_suspend(int suspend) {
    return g_installed.saver_suspend ? g_installed.saver_suspend(g_installed.ctx, suspend) : -1;
}

int mw_screen_display_sleep_seconds(void) {
    // -1 keeps "cannot tell" apart from 0, which means that the display never goes to sleep by
    // itself.
    return g_installed.display_sleep_seconds ? g_installed.display_sleep_seconds(g_installed.ctx)
                                             : -1;
}
