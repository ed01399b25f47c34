/*
 * Gives the monitor tests real windows on an X server and, where wanted, a window manager to act
 * on them. Each XTestWindows has its own connection, and its changes end with an XSync, so the
 * server has handled them before another connection looks. The questions about window state,
 * active window and manager share one property reader. PrivateOpenbox starts its process and then
 * polls through such a client until a manager announces itself, so $DISPLAY must name the wanted
 * server before start().
 */
#include "tests/receiver/display/monitor/x_test_windows.h"

#include "tests/support/xvfb/xvfb_server.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace mwtest {

namespace {

// The header keeps the connection as a void pointer to stay free of Xlib's names; this turns it
// back.
Display *d(void *p) {
    return static_cast<Display *>(p);
}

// Xlib's default handler ends the process on a protocol error, such as a request for a window
// already gone. This one drops the error, for every connection in the process.
int quiet(Display *, XErrorEvent *) {
    return 0;
}

// Copies at most max items of a 32-bit property. Xlib hands these over as an array of longs even
// where a long has 64 bits, hence the item type. A missing property still returns Success but with
// format 0, so the format test catches it. One of another type yields no items, and the result can
// be true with a count of 0.
bool window_property(Display *dpy, Window w, const char *name, Atom type, unsigned long *items,
                     unsigned long max, unsigned long *count) {
    Atom atom = XInternAtom(dpy, name, False);
    Atom actual = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char *data = nullptr;
    *count = 0;
    if (XGetWindowProperty(dpy, w, atom, 0, static_cast<long>(max), False, type, &actual, &format,
                           &n, &after, &data) != Success ||
        !data || format != 32) {
        if (data) XFree(data);
        return false;
    }
    auto *longs = reinterpret_cast<unsigned long *>(data);
    for (unsigned long i = 0; i < n && i < max; ++i)
        items[i] = longs[i];
    *count = n < max ? n : max;
    XFree(data);
    return true;
}

} // namespace

XvfbServer &monitor_test_server() {
    // The move hold's screen test reads the corners of a screen of this size from its own
    // constants, so the two must change together.
    static XvfbServer server(640, 400);
    return server;
}

// The condition is tried before the bound is looked at, so it runs at least once even with a bound
// of 0. Only the sleeps are counted, not the time spent in done: a bound of 50 has its last try at
// 60.
bool wait_until(const std::function<bool()> &done, int bound_ms) {
    for (int waited = 0;; waited += 20) {
        if (done()) return true;
        if (waited >= bound_ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// An empty name becomes null, which makes Xlib use $DISPLAY. When the connection fails, open() is
// false and the other methods must not be called.
XTestWindows::XTestWindows(const std::string &display) {
    dpy_ = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    if (dpy_) XSetErrorHandler(quiet);
}

XTestWindows::~XTestWindows() {
    if (dpy_) XCloseDisplay(d(dpy_));
}

unsigned long XTestWindows::make(int x, int y, int w, int h, uint32_t colour,
                                 bool override_redirect, long pid) {
    Display *dpy = d(dpy_);
    XSetWindowAttributes a{};
    a.override_redirect = override_redirect ? True : False;
    a.background_pixel = colour & 0xFFFFFFu; // the Xvfb's 24-bit TrueColor
    Window win = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, static_cast<unsigned>(w),
                               static_cast<unsigned>(h), 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    // A long, not a pid_t, because XChangeProperty reads format 32 data as longs.
    long owner = pid ? pid : static_cast<long>(getpid());
    XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char *>(&owner), 1);
    // A window manager places a window where it likes unless the window asks for its place.
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = x;
    hints.y = y;
    hints.width = w;
    hints.height = h;
    // Set before the window is mapped, as a window manager reads the hints when it places the
    // window.
    XSetWMNormalHints(dpy, win, &hints);
    XMapRaised(dpy, win);
    XSync(dpy, False);
    return win;
}

void XTestWindows::map(unsigned long window) {
    XMapRaised(d(dpy_), window);
    XSync(d(dpy_), False);
}

void XTestWindows::unmap(unsigned long window) {
    XUnmapWindow(d(dpy_), window);
    XSync(d(dpy_), False);
}

void XTestWindows::destroy(unsigned long window) {
    XDestroyWindow(d(dpy_), window);
    XSync(d(dpy_), False);
}

void XTestWindows::clear_state(unsigned long window) {
    XDeleteProperty(d(dpy_), window, XInternAtom(d(dpy_), "_NET_WM_STATE", False));
    XSync(d(dpy_), False);
}

// The reader's result can be ignored, since it sets n to 0 on failure. Only the first 32 atoms are
// looked at.
bool XTestWindows::has_state(unsigned long window, const char *atom) {
    Display *dpy = d(dpy_);
    unsigned long items[32], n = 0;
    window_property(dpy, window, "_NET_WM_STATE", XA_ATOM, items, 32, &n);
    const Atom wanted = XInternAtom(dpy, atom, False);
    for (unsigned long i = 0; i < n; ++i)
        if (items[i] == wanted) return true;
    return false;
}

unsigned long XTestWindows::active_window() {
    unsigned long w = 0, n = 0;
    window_property(d(dpy_), DefaultRootWindow(d(dpy_)), "_NET_ACTIVE_WINDOW", XA_WINDOW, &w, 1,
                    &n);
    return n ? w : 0;
}

bool XTestWindows::window_manager() {
    unsigned long w = 0, n = 0;
    return window_property(d(dpy_), DefaultRootWindow(d(dpy_)), "_NET_SUPPORTING_WM_CHECK",
                           XA_WINDOW, &w, 1, &n) &&
           n == 1;
}

bool PrivateOpenbox::start() {
    if (access("/usr/bin/openbox", X_OK) != 0) {
        error_ = "openbox is not installed (scripts/setup installs it)";
        return false;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    char path[] = "/usr/bin/openbox";
    char sm[] = "--sm-disable";
    char cfg[] = "--config-file";
    char none[] = "/dev/null";
    char *argv[] = {path, sm, cfg, none, nullptr};
    const int rc = posix_spawn(&pid_, path, &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    // The pid is set back to -1 so that a later stop() has nothing to signal.
    if (rc != 0) {
        pid_ = -1;
        error_ = "openbox could not be started";
        return false;
    }
    XTestWindows look;
    if (!look.open() || !wait_until([&] { return look.window_manager(); }, 10000)) {
        stop();
        error_ = "openbox did not take the screen";
        return false;
    }
    return true;
}

void PrivateOpenbox::stop() {
    // This guard matters beyond a second stop(): kill() with a pid of -1 would signal every
    // process the user may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // Allows about 2 s (100 times 20 ms) for a normal exit and reaps the child as soon as it ends.
    for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Still 0 only if the child runs on. If the loop has reaped it, waitpid returns -1 here and no
    // SIGKILL goes to a pid that may have been reused.
    if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    pid_ = -1;
}

} // namespace mwtest
