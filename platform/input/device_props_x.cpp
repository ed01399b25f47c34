#include "platform/input/device_props.h"
#include "platform/xconn/x_error_trap.h"
#include "platform/xconn/x_kept.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <mutex>

namespace {

// Xlib's default error handler ends the process. A device that goes away between the listing
// and the calls (a wireless trackpad falling asleep) or a value its driver refuses must fail
// only that call.
using ErrorTrap = mw_x_error_scope;

// One 8-bit value into a property the device already has: 1 set, 0 when it has none, -1 when
// the server refused (no such device, a value the driver will not take).
int set_flag(Display *dpy, ErrorTrap &trap, int device, const char *name, int value) {
    Atom prop = XInternAtom(dpy, name, True);
    if (prop == None) return 0;
    int before = trap.errors();
    Atom type;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char *data = nullptr;
    int got = XIGetProperty(dpy, device, prop, 0, 1, False, XA_INTEGER, &type, &format, &n, &after,
                            &data);
    if (got != Success || trap.errors() != before) {
        if (data) XFree(data);
        return -1;
    }
    if (!data || format != 8 || n < 1) {
        if (data) XFree(data);
        return 0;
    }
    XFree(data);
    unsigned char v = value ? 1 : 0;
    XIChangeProperty(dpy, device, prop, XA_INTEGER, 8, PropModeReplace, &v, 1);
    return trap.errors() == before ? 1 : -1;
}

// One connection kept for the calls, one call at a time: closing a connection that used XInput
// while another thread (the input tap) uses it on its own corrupts the heap now and then.
std::mutex g_lock;
mw_x_kept g_kept;

// Under g_lock.
Display *open_xi(const char *display) {
    Display *dpy = mw_x_kept_get(&g_kept, display);
    if (!dpy) return nullptr;
    int opcode, ev, er, major = 2, minor = 0;
    if (!XQueryExtension(dpy, "XInputExtension", &opcode, &ev, &er) ||
        XIQueryVersion(dpy, &major, &minor) != Success)
        return nullptr;
    return dpy;
}

} // namespace

int mw_input_device_flag_set(const char *display, int device, const char *property, int value) {
    if (!property) return -1;
    std::lock_guard<std::mutex> hold(g_lock);
    Display *dpy = open_xi(display);
    if (!dpy) return -1;
    int r;
    {
        ErrorTrap trap(dpy);
        r = set_flag(dpy, trap, device, property, value);
    }
    return r;
}

int mw_input_trackpad_props_set(const char *display, const mw_trackpad_props *p) {
    if (!p) return -1;
    std::lock_guard<std::mutex> hold(g_lock);
    Display *dpy = open_xi(display);
    if (!dpy) return -1;
    int count = 0;
    {
        ErrorTrap trap(dpy);
        int n = 0;
        XIDeviceInfo *info = XIQueryDevice(dpy, XIAllDevices, &n);
        for (int i = 0; info && i < n; i++) {
            if (info[i].use != XISlavePointer) continue;
            int id = info[i].deviceid;
            bool changed = false;
            int tapping = set_flag(dpy, trap, id, "libinput Tapping Enabled", p->tapping);
            if (tapping < 0) continue; // gone, or refusing: leave the device alone
            if (tapping > 0) {
                set_flag(dpy, trap, id, "libinput Tapping Drag Enabled", p->tap_drag);
                set_flag(dpy, trap, id, "libinput Tapping Drag Lock Enabled", p->tap_drag_lock);
                changed = true;
            }
            if (p->natural_scroll >= 0 &&
                set_flag(dpy, trap, id, "libinput Natural Scrolling Enabled", p->natural_scroll) >
                    0)
                changed = true;
            count += changed;
        }
        if (info) XIFreeDeviceInfo(info);
    }
    return count;
}
