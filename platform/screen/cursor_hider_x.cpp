#include "platform/screen/cursor_hider_x.h"

#include "platform/xconn/x_connection.h"
#include "platform/xconn/x_kept.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kLookMs = 100; // the pointer's position is looked at this often as well

bool pointer_at(Display *dpy, int *x, int *y) {
    Window root = 0, child = 0;
    int wx = 0, wy = 0;
    unsigned int mask = 0;
    return XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, x, y, &wx, &wy, &mask);
}

// The raw motion events of every pointer (or none); false when the server has no XInput 2.
bool select_raw_motion(Display *dpy, int *opcode, bool on) {
    int event = 0, error = 0, major = 2, minor = 0;
    if (!XQueryExtension(dpy, "XInputExtension", opcode, &event, &error)) return false;
    if (XIQueryVersion(dpy, &major, &minor) != Success) return false;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (on) XISetMask(bits, XI_RawMotion);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    return XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1) == Success;
}

bool raw_motion_came(Display *dpy, int opcode) {
    bool moved = false;
    while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == GenericEvent && ev.xcookie.extension == opcode &&
            ev.xcookie.evtype == XI_RawMotion)
            moved = true;
    }
    return moved;
}

// The hide is the connection's (the server shows the cursor again when its client leaves), so
// the connection stays open while the cursor is hidden. It is kept afterwards too: closing a
// connection that used XFixes and XInput while another thread uses them on its own (SDL's main
// loop, an input tap) corrupts the heap now and then. Calls on it are made by start() and then
// by the watching thread alone, which start() ends before it begins again.
class Hider {
  public:
    ~Hider() {
        std::lock_guard<std::mutex> hold(lock_);
        endLocked();
    }

    int start() {
        const char *name = getenv("DISPLAY");
        if (!name || !*name) return -1;
        std::lock_guard<std::mutex> hold(lock_);
        endLocked();
        Display *dpy = mw_x_kept_get(&kept_, name);
        if (!dpy) return -1;
        int event = 0, error = 0;
        int fds[2];
        if (!XFixesQueryExtension(dpy, &event, &error) || pipe2(fds, O_CLOEXEC) != 0) return -1;
        raw_motion_came(dpy, -1); // anything left over from a hide before
        int opcode = -1;
        if (!select_raw_motion(dpy, &opcode, true)) opcode = -1;
        int x = 0, y = 0;
        pointer_at(dpy, &x, &y);
        XFixesHideCursor(dpy, DefaultRootWindow(dpy));
        XSync(dpy, False);
        stop_ = fds[1];
        hidden_ = true;
        thread_ = std::thread([this, dpy, wake = fds[0], opcode, x, y] {
            // When the server went away nothing is called on it (Xlib's lost-connection path);
            // the kept connection is left behind at the next start.
            if (wait(dpy, wake, opcode, x, y)) {
                XFixesShowCursor(dpy, DefaultRootWindow(dpy));
                // Not heard between hides: the events would pile up unread.
                int again = -1;
                if (opcode >= 0) select_raw_motion(dpy, &again, false);
                XSync(dpy, False);
                raw_motion_came(dpy, opcode);
            }
            close(wake);
            hidden_ = false;
        });
        return 0;
    }

    bool hidden() const { return hidden_; }

  private:
    // Until the pointer moves or the hide is ended; false when the server went away.
    static bool wait(Display *dpy, int wake, int opcode, int x0, int y0) {
        for (;;) {
            pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN | POLLRDHUP, 0}, {wake, POLLIN, 0}};
            if (poll(fds, 2, kLookMs) < 0) return true;
            if (fds[0].revents & (POLLHUP | POLLRDHUP | POLLERR)) return false;
            if (fds[1].revents) return true;
            if (opcode >= 0 && raw_motion_came(dpy, opcode)) return true;
            int x = 0, y = 0;
            if (!pointer_at(dpy, &x, &y)) return true;
            if (x != x0 || y != y0) return true;
        }
    }

    void endLocked() {
        if (stop_ >= 0) close(stop_); // wakes the thread
        stop_ = -1;
        if (thread_.joinable()) thread_.join();
    }

    std::mutex lock_;
    mw_x_kept kept_;
    std::thread thread_;
    int stop_ = -1;
    std::atomic<bool> hidden_{false};
};

Hider &hider() {
    static Hider h;
    return h;
}

} // namespace

int mw_screen_x_hide_until_moves(void) {
    return hider().start();
}

bool mw_screen_x_hidden_until_moves(void) {
    return hider().hidden();
}
