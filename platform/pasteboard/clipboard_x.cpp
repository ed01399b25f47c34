#include "platform/pasteboard/clipboard_x.h"
#include "platform/xconn/x_connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <time.h>

struct mw_clipboard_x {
    Display *dpy = nullptr;
    Window win = 0;
    Atom clipboard = 0, utf8 = 0, incr = 0, prop = 0;
    Atom props[4] = {};
    int prop_at = 0;
    int fixes_event = 0;
    int timeout_ms = 100;
    long changes = 0;
    std::mutex lock;
};

namespace {

int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Counts the owner changes among the events already on the connection; other events of our
// window stay queued for the read that waits for them.
void take_owner_events(mw_clipboard_x *x) {
    XEvent ev;
    while (XCheckTypedEvent(x->dpy, x->fixes_event + XFixesSelectionNotify, &ev)) {
        auto *sel = reinterpret_cast<XFixesSelectionNotifyEvent *>(&ev);
        if (sel->selection == x->clipboard) x->changes++;
    }
}

// An owner still sending pieces writes them whenever its property is deleted: the next reads
// use another property, so its pieces never mix with a later answer.
void abandon(mw_clipboard_x *x) {
    x->prop_at = (x->prop_at + 1) % 4;
    x->prop = x->props[x->prop_at];
}

// Waits until an event of this type for our window is there, at most until the deadline.
bool wait_for(mw_clipboard_x *x, int type, XEvent *ev, int64_t deadline) {
    for (;;) {
        if (XCheckTypedWindowEvent(x->dpy, x->win, type, ev)) return true;
        int64_t left = deadline - now_ms();
        if (left <= 0) return false;
        pollfd p{ConnectionNumber(x->dpy), POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno != EINTR) return false;
        // Reads what arrived into Xlib's queue without blocking.
        if (r > 0) XEventsQueued(x->dpy, QueuedAfterReading);
    }
}

// Appends the property's bytes (8-bit items) to buf up to its room and deletes the property,
// which, in an increment, asks the owner for the next piece. The bytes read; -1 when it cannot
// be read or is not text.
long take_property(mw_clipboard_x *x, char *buf, size_t room, Atom *type_out) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    // The length is in 32-bit units; one unit more than the room tells a longer text apart.
    long units = static_cast<long>(room / 4 + 1);
    if (XGetWindowProperty(x->dpy, x->win, x->prop, 0, units, False, AnyPropertyType, &type,
                           &format, &items, &after, &data) != Success) {
        XDeleteProperty(x->dpy, x->win, x->prop);
        return -1;
    }
    XDeleteProperty(x->dpy, x->win, x->prop);
    *type_out = type;
    long n = -1;
    if (type == x->incr) {
        n = 0;
    } else if (format == 8 && type != None) {
        size_t take = items < room ? items : room;
        if (take) memcpy(buf, data, take);
        n = static_cast<long>(take);
    }
    if (data) XFree(data);
    return n;
}

// Large texts come in pieces: each deletion of the property asks for the next one, and an
// empty piece ends the transfer. Pieces beyond buf's room are deleted unread, so the owner
// finishes; an owner still sending at the deadline is left behind on a property of its own.
long read_increments(mw_clipboard_x *x, char *buf, size_t room, int64_t deadline) {
    size_t got = 0;
    XFlush(x->dpy);
    for (;;) {
        XEvent ev;
        if (!wait_for(x, PropertyNotify, &ev, deadline)) {
            abandon(x);
            return got >= room ? static_cast<long>(got) : -1;
        }
        if (ev.xproperty.atom != x->prop || ev.xproperty.state != PropertyNewValue) continue;
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char *data = nullptr;
        // The length alone: a piece that went already (an older notice) reads as no property.
        if (XGetWindowProperty(x->dpy, x->win, x->prop, 0, 0, False, AnyPropertyType, &type,
                               &format, &items, &after, &data) != Success)
            return -1;
        if (data) XFree(data);
        if (type == None) continue;
        if (after == 0) {
            XDeleteProperty(x->dpy, x->win, x->prop);
            XFlush(x->dpy);
            return static_cast<long>(got);
        }
        if (got < room) {
            long n = take_property(x, buf + got, room - got, &type);
            if (n < 0) return -1;
            got += static_cast<size_t>(n);
        } else {
            XDeleteProperty(x->dpy, x->win, x->prop);
        }
        XFlush(x->dpy);
    }
}

// One conversion of the selection to target; the bytes read, -1 when the owner refused or did
// not answer in time.
long convert(mw_clipboard_x *x, Atom target, char *buf, size_t room) {
    XEvent stale;
    while (XCheckTypedWindowEvent(x->dpy, x->win, PropertyNotify, &stale)) {
    }
    XDeleteProperty(x->dpy, x->win, x->prop);
    XConvertSelection(x->dpy, x->clipboard, target, x->prop, x->win, CurrentTime);
    XFlush(x->dpy);
    int64_t deadline = now_ms() + x->timeout_ms;
    XEvent ev;
    for (;;) {
        if (!wait_for(x, SelectionNotify, &ev, deadline)) return -1;
        if (ev.xselection.selection == x->clipboard) break;
    }
    if (ev.xselection.property == None) return -1;
    Atom type = None;
    long n = take_property(x, buf, room, &type);
    if (type == x->incr) return read_increments(x, buf, room, deadline);
    return n;
}

long backend_count(void *ctx) {
    return mw_clipboard_x_change_count(static_cast<mw_clipboard_x *>(ctx));
}
int backend_read(void *ctx, char *buf, size_t size, size_t *len) {
    return mw_clipboard_x_read(static_cast<mw_clipboard_x *>(ctx), buf, size, len);
}

} // namespace

mw_clipboard_x *mw_clipboard_x_open(const char *display_name, int timeout_ms) {
    Display *dpy = mw_x_open(display_name);
    if (!dpy) return nullptr;
    int event_base = 0, error_base = 0;
    if (!XFixesQueryExtension(dpy, &event_base, &error_base)) {
        mw_x_close(dpy);
        return nullptr;
    }
    auto *x = new mw_clipboard_x;
    x->dpy = dpy;
    x->fixes_event = event_base;
    if (timeout_ms > 0) x->timeout_ms = timeout_ms;
    x->clipboard = XInternAtom(dpy, "CLIPBOARD", False);
    x->utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    x->incr = XInternAtom(dpy, "INCR", False);
    for (int i = 0; i < 4; i++) {
        char name[32];
        snprintf(name, sizeof name, "MW_CLIPBOARD_TEXT_%d", i);
        x->props[i] = XInternAtom(dpy, name, False);
    }
    x->prop = x->props[0];
    Window root = DefaultRootWindow(dpy);
    x->win = XCreateSimpleWindow(dpy, root, -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(dpy, x->win, PropertyChangeMask);
    XFixesSelectSelectionInput(dpy, root, x->clipboard,
                               XFixesSetSelectionOwnerNotifyMask |
                                   XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XSync(dpy, False);
    return x;
}

void mw_clipboard_x_close(mw_clipboard_x *x) {
    if (!x) return;
    XDestroyWindow(x->dpy, x->win);
    mw_x_close(x->dpy);
    delete x;
}

long mw_clipboard_x_change_count(mw_clipboard_x *x) {
    if (!x) return -1;
    std::lock_guard<std::mutex> g(x->lock);
    XEventsQueued(x->dpy, QueuedAfterFlush);
    take_owner_events(x);
    return x->changes;
}

int mw_clipboard_x_read(mw_clipboard_x *x, char *buf, size_t size, size_t *len) {
    if (len) *len = 0;
    if (!buf || size == 0) return 0;
    buf[0] = '\0';
    if (!x) return 0;
    std::lock_guard<std::mutex> g(x->lock);
    if (XGetSelectionOwner(x->dpy, x->clipboard) == None) return 1;
    long n = convert(x, x->utf8, buf, size - 1);
    if (n < 0) n = convert(x, XA_STRING, buf, size - 1);
    take_owner_events(x);
    if (n < 0) {
        buf[0] = '\0';
        return 0;
    }
    buf[n] = '\0';
    if (len) *len = strnlen(buf, static_cast<size_t>(n));
    return 1;
}

mw_clipboard_backend mw_clipboard_x_backend(mw_clipboard_x *x) {
    mw_clipboard_backend b{};
    b.change_count = backend_count;
    b.read = backend_read;
    b.ctx = x;
    return b;
}
