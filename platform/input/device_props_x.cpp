#include "platform/input/device_props.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace {

// One 8-bit value into a property the device already has; false when it has none.
bool set_flag(Display *dpy, int device, const char *name, int value) {
    Atom prop = XInternAtom(dpy, name, True);
    if (prop == None) return false;
    Atom type;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char *data = nullptr;
    if (XIGetProperty(dpy, device, prop, 0, 1, False, XA_INTEGER, &type, &format, &n, &after,
                      &data) != Success || !data || format != 8 || n < 1) {
        if (data) XFree(data);
        return false;
    }
    XFree(data);
    unsigned char v = value ? 1 : 0;
    XIChangeProperty(dpy, device, prop, XA_INTEGER, 8, PropModeReplace, &v, 1);
    return true;
}

} // namespace

int mw_input_trackpad_props_set(const char *display, const mw_trackpad_props *p) {
    if (!p) return -1;
    Display *dpy = XOpenDisplay(display);
    if (!dpy) return -1;
    int opcode, ev, er, major = 2, minor = 0;
    if (!XQueryExtension(dpy, "XInputExtension", &opcode, &ev, &er) ||
        XIQueryVersion(dpy, &major, &minor) != Success) {
        XCloseDisplay(dpy);
        return -1;
    }
    int count = 0, n = 0;
    XIDeviceInfo *info = XIQueryDevice(dpy, XIAllDevices, &n);
    for (int i = 0; info && i < n; i++) {
        if (info[i].use != XISlavePointer) continue;
        int id = info[i].deviceid;
        bool changed = false;
        if (set_flag(dpy, id, "libinput Tapping Enabled", p->tapping)) {
            set_flag(dpy, id, "libinput Tapping Drag Enabled", p->tap_drag);
            set_flag(dpy, id, "libinput Tapping Drag Lock Enabled", p->tap_drag_lock);
            changed = true;
        }
        if (p->natural_scroll >= 0 &&
            set_flag(dpy, id, "libinput Natural Scrolling Enabled", p->natural_scroll))
            changed = true;
        count += changed;
    }
    if (info) XIFreeDeviceInfo(info);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return count;
}
