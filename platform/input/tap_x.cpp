#include "platform/clock/clock.h"
#include "platform/input/tap.h"
#include "platform/xconn/x_connection.h"
#include "platform/xconn/x_kept.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

struct mw_input_tap {
    Display *dpy = nullptr;
    int xi_opcode = 0;
    int stop_fd = -1;
    mw_raw_input_fn fn = nullptr;
    void *ctx = nullptr;
    mw_post_marks *marks = nullptr;
    std::map<int, bool> xtest_device;    // source id -> is an XTest device
    std::map<int, bool> relative_device; // source id -> its x axis moves relatively
    std::thread thread;
    // The hold: wanted by any thread (bits 1 swallow, 2 detach), applied by the tap thread.
    std::atomic<int> want{0};
    std::atomic<int> held{0};
    int cmd_fd = -1;
    // The grabs are made on a second connection: the X server does not hand raw events to the
    // connection that holds a core grab, and the tap must go on hearing them.
    Display *grab_dpy = nullptr;
    double undo_x = 0, undo_y = 0; // what a detached pointer still owes, below a pixel
    std::atomic<uint64_t> refused_at{0};
    std::atomic<uint64_t> passes{0};
};

namespace {

constexpr int kSwallow = 1, kDetach = 2;

uint64_t now_ms() {
    return static_cast<uint64_t>(mw_clock_monotonic_ns()) / 1000000u;
}

bool is_xtest(mw_input_tap *t, int sourceid) {
    auto it = t->xtest_device.find(sourceid);
    if (it != t->xtest_device.end()) return it->second;
    int n = 0;
    bool xtest = false;
    XIDeviceInfo *info = XIQueryDevice(t->dpy, sourceid, &n);
    if (info && n > 0 && info[0].name) xtest = strstr(info[0].name, "XTEST") != nullptr;
    if (info) XIFreeDeviceInfo(info);
    t->xtest_device[sourceid] = xtest;
    return xtest;
}

bool is_relative(mw_input_tap *t, int sourceid) {
    auto it = t->relative_device.find(sourceid);
    if (it != t->relative_device.end()) return it->second;
    int n = 0;
    bool relative = false;
    XIDeviceInfo *info = XIQueryDevice(t->dpy, sourceid, &n);
    for (int i = 0; info && n > 0 && i < info[0].num_classes; i++) {
        auto *v = reinterpret_cast<XIValuatorClassInfo *>(info[0].classes[i]);
        if (v->type == XIValuatorClass && v->number == 0) relative = v->mode == XIModeRelative;
    }
    if (info) XIFreeDeviceInfo(info);
    t->relative_device[sourceid] = relative;
    return relative;
}

// A detached pointer: the person's motion is taken back at once, so the pointer stays where the
// Mac's cursor puts it (the picture's warps are not raw motion and are left alone). Confining a
// grab would also hold those warps.
void undo_motion(mw_input_tap *t, const mw_raw_input &ev, int sourceid) {
    if (!(t->held.load() & kDetach) || ev.ours || !is_relative(t, sourceid)) return;
    t->undo_x += ev.has_dx ? ev.dx : 0;
    t->undo_y += ev.has_dy ? ev.dy : 0;
    int ix = static_cast<int>(t->undo_x), iy = static_cast<int>(t->undo_y);
    if (!ix && !iy) return;
    t->undo_x -= ix;
    t->undo_y -= iy;
    XWarpPointer(t->grab_dpy, None, None, 0, 0, 0, 0, -ix, -iy);
    XFlush(t->grab_dpy);
}

void pointer_at(mw_input_tap *t, double *x, double *y) {
    Window root, child;
    double rx = 0, ry = 0, wx, wy;
    XIButtonState buttons{};
    XIModifierState mods{};
    XIGroupState group{};
    int master = 0;
    XIGetClientPointer(t->dpy, None, &master);
    if (XIQueryPointer(t->dpy, master, DefaultRootWindow(t->dpy), &root, &child, &rx, &ry, &wx, &wy,
                       &buttons, &mods, &group)) {
        free(buttons.mask);
    }
    *x = rx;
    *y = ry;
}

void handle(mw_input_tap *t, XIRawEvent *raw) {
    mw_raw_input ev{};
    uint64_t now = now_ms();
    ev.time_ms = mw_input_widen_time(static_cast<uint32_t>(raw->time), now);
    switch (raw->evtype) {
    case XI_RawKeyPress:
    case XI_RawKeyRelease:
        ev.kind = MW_RAW_KEY;
        ev.down = raw->evtype == XI_RawKeyPress;
        ev.code = raw->detail - 8;
        break;
    case XI_RawButtonPress:
    case XI_RawButtonRelease:
        ev.kind = MW_RAW_BUTTON;
        ev.down = raw->evtype == XI_RawButtonPress;
        ev.code = raw->detail;
        break;
    case XI_RawMotion: {
        ev.kind = MW_RAW_MOTION;
        const double *v = raw->valuators.values;
        for (int i = 0; i < raw->valuators.mask_len * 8 && i < 2; i++) {
            if (!XIMaskIsSet(raw->valuators.mask, i)) continue;
            if (i == 0) ev.dx = *v, ev.has_dx = true;
            if (i == 1) ev.dy = *v, ev.has_dy = true;
            v++;
        }
        pointer_at(t, &ev.x, &ev.y);
        break;
    }
    default:
        return;
    }
    if (ev.kind == MW_RAW_KEY || ev.kind == MW_RAW_BUTTON) {
        if (ev.kind == MW_RAW_BUTTON) pointer_at(t, &ev.x, &ev.y);
    }
    ev.tap = t;
    ev.xtest = is_xtest(t, raw->sourceid);
    if (ev.xtest) {
        int kind = ev.kind == MW_RAW_KEY      ? MW_POST_KEY
                   : ev.kind == MW_RAW_BUTTON ? MW_POST_BUTTON
                                              : MW_POST_MOTION;
        ev.ours = mw_post_marks_take(t->marks, kind, ev.kind == MW_RAW_MOTION ? 0 : ev.code, now);
    }
    if (ev.kind == MW_RAW_MOTION) undo_motion(t, ev, raw->sourceid);
    t->fn(t->ctx, &ev);
}

constexpr uint64_t kRetryMs = 1000;

void let_go(mw_input_tap *t) {
    XUngrabPointer(t->grab_dpy, CurrentTime);
    XUngrabKeyboard(t->grab_dpy, CurrentTime);
    XSync(t->grab_dpy, False);
    t->held = 0;
}

void apply_hold(mw_input_tap *t) {
    int want = t->want.load();
    if (!(want & kSwallow)) want = 0;
    int held = t->held.load();
    if (want == held) return;
    if (want == 0) {
        let_go(t);
        return;
    }
    if (held) { // only the detach changes: no grab to take again
        t->undo_x = t->undo_y = 0;
        t->held = want;
        return;
    }
    uint64_t now = now_ms();
    uint64_t refused = t->refused_at.load();
    if (refused && now - refused < kRetryMs) return;
    Window root = DefaultRootWindow(t->grab_dpy);
    if (XGrabKeyboard(t->grab_dpy, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) !=
            GrabSuccess ||
        XGrabPointer(t->grab_dpy, root, False, 0, GrabModeAsync, GrabModeAsync, None, None,
                     CurrentTime) != GrabSuccess) {
        t->refused_at = now;
        let_go(t);
        return;
    }
    XSync(t->grab_dpy, False);
    t->refused_at = 0;
    t->undo_x = t->undo_y = 0;
    t->held = want;
}

void run(mw_input_tap *t) {
    pollfd fds[4] = {{ConnectionNumber(t->dpy), POLLIN, 0},
                     {t->stop_fd, POLLIN, 0},
                     {t->cmd_fd, POLLIN, 0},
                     {ConnectionNumber(t->grab_dpy), POLLIN, 0}};
    for (;;) {
        apply_hold(t);
        // A keyboard grab reports the keys to the grabbing connection; they are swallowed here.
        while (XPending(t->grab_dpy)) {
            XEvent e;
            XNextEvent(t->grab_dpy, &e);
        }
        while (XPending(t->dpy)) {
            XEvent e;
            XNextEvent(t->dpy, &e);
            XGenericEventCookie *c = &e.xcookie;
            if (c->type != GenericEvent || c->extension != t->xi_opcode) continue;
            if (!XGetEventData(t->dpy, c)) continue;
            handle(t, static_cast<XIRawEvent *>(c->data));
            XFreeEventData(t->dpy, c);
        }
        apply_hold(t);
        if (poll(fds, 4, 50) < 0 && errno != EINTR) break;
        if (fds[1].revents) break;
        // A server that went away leaves its connection hung up: stop watching it (its calls
        // fail from now on) rather than spin until the tap is stopped.
        for (int i : {0, 3})
            if (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) fds[i].fd = -1;
        if (fds[2].revents) {
            uint64_t n;
            ssize_t got = read(t->cmd_fd, &n, sizeof n);
            (void)got;
        }
        t->passes++;
    }
    if (t->held.load()) let_go(t);
}

bool xi22(Display *dpy, int *opcode) {
    int ev, er;
    if (!XQueryExtension(dpy, "XInputExtension", opcode, &ev, &er)) return false;
    int major = 2, minor = 2;
    return XIQueryVersion(dpy, &major, &minor) == Success && (major > 2 || minor >= 2);
}

} // namespace

uint64_t mw_input_widen_time(uint32_t server_ms, uint64_t now_ms) {
    uint64_t t = (now_ms & ~0xFFFFFFFFull) | server_ms;
    if (t > now_ms + 0x80000000ull && t >= 0x100000000ull)
        t -= 0x100000000ull;
    else if (t + 0x80000000ull < now_ms)
        t += 0x100000000ull;
    return t;
}

mw_input_tap *mw_input_tap_start(const char *display, mw_raw_input_fn fn, void *ctx,
                                 mw_post_marks *marks, char *err, size_t size) {
    Display *dpy = mw_x_open(display);
    if (!dpy) {
        snprintf(err, size, "no X display");
        return nullptr;
    }
    int opcode = 0;
    if (!xi22(dpy, &opcode)) {
        mw_x_close(dpy);
        snprintf(err, size, "the X server has no XInput 2.2");
        return nullptr;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XISetMask(bits, XI_RawMotion);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
    XSync(dpy, False);
    auto t = std::make_unique<mw_input_tap>();
    t->dpy = dpy;
    t->xi_opcode = opcode;
    t->fn = fn;
    t->ctx = ctx;
    t->marks = marks;
    t->stop_fd = eventfd(0, EFD_CLOEXEC);
    t->cmd_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    t->grab_dpy = mw_x_open(display);
    if (t->stop_fd < 0 || t->cmd_fd < 0 || !t->grab_dpy) {
        snprintf(err, size, "%s", t->grab_dpy ? strerror(errno) : "no second X connection");
        if (t->stop_fd >= 0) close(t->stop_fd);
        if (t->cmd_fd >= 0) close(t->cmd_fd);
        if (t->grab_dpy) mw_x_close(t->grab_dpy);
        mw_x_close(dpy);
        return nullptr;
    }
    mw_input_tap *raw = t.get();
    t->thread = std::thread([raw] { run(raw); });
    return t.release();
}

void mw_input_tap_stop(mw_input_tap *t) {
    if (!t) return;
    std::unique_ptr<mw_input_tap> own(t);
    uint64_t one = 1;
    ssize_t w = write(t->stop_fd, &one, sizeof one);
    (void)w;
    if (t->thread.joinable()) t->thread.join();
    close(t->stop_fd);
    close(t->cmd_fd);
    mw_x_close(t->grab_dpy);
    mw_x_close(t->dpy);
}

void mw_input_tap_hold(mw_input_tap *t, mw_input_hold want) {
    if (!t) return;
    int bits = (want.swallow ? kSwallow : 0) | (want.swallow && want.detach ? kDetach : 0);
    if (t->want.exchange(bits) == bits) return;
    t->refused_at = 0;
    uint64_t one = 1;
    ssize_t w = write(t->cmd_fd, &one, sizeof one);
    (void)w;
}

mw_input_hold mw_input_tap_held(const mw_input_tap *t) {
    mw_input_hold h;
    if (!t) return h;
    int bits = t->held.load();
    h.swallow = bits & kSwallow;
    h.detach = bits & kDetach;
    return h;
}

uint64_t mw_input_tap_passes(const mw_input_tap *t) {
    return t ? t->passes.load() : 0;
}

mw_input_access mw_input_access_query(const char *display) {
    mw_input_access a{false, false};
    // A server whose last client just left resets and turns connections away for a moment (a
    // loaded machine makes the moment longer): a display that is named is tried for half a
    // second before it counts as absent.
    const char *name = XDisplayName(display);
    const bool named = name && *name;
    // Asked now and then beside the tap's thread: one connection kept for the question, since
    // closing one that used XInput or XTEST while another thread uses them on its own corrupts
    // the heap now and then.
    static std::mutex lock;
    static mw_x_kept kept;
    std::lock_guard<std::mutex> hold(lock);
    Display *dpy = mw_x_kept_get(&kept, display);
    for (int tries = 1; !dpy && named && tries < 10; tries++) {
        usleep(50 * 1000);
        dpy = mw_x_kept_get(&kept, display);
    }
    if (!dpy) return a;
    int opcode, ev, er, major, minor;
    a.listen = xi22(dpy, &opcode);
    a.post = XTestQueryExtension(dpy, &ev, &er, &major, &minor);
    return a;
}

void mw_input_xkb_layout(const char *display, char *out, size_t size) {
    if (size) out[0] = 0;
    Display *dpy = mw_x_open(display);
    if (!dpy) return;
    Atom names = XInternAtom(dpy, "_XKB_RULES_NAMES", True);
    Atom type;
    int format;
    unsigned long n = 0, after;
    unsigned char *data = nullptr;
    if (names != None &&
        XGetWindowProperty(dpy, DefaultRootWindow(dpy), names, 0, 1024, False, XA_STRING, &type,
                           &format, &n, &after, &data) == Success &&
        data && format == 8) {
        // rules \0 model \0 layout \0 variant \0 options
        std::string all(reinterpret_cast<char *>(data), n);
        size_t a = all.find('\0');
        size_t b = a == std::string::npos ? a : all.find('\0', a + 1);
        if (b != std::string::npos) {
            size_t c = all.find('\0', b + 1);
            std::string layout = all.substr(b + 1, c == std::string::npos ? c : c - b - 1);
            layout = layout.substr(0, layout.find(','));
            snprintf(out, size, "%s", layout.c_str());
        }
    }
    if (data) XFree(data);
    mw_x_close(dpy);
}
