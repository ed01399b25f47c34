// The monitor tests' own X client: top-level windows of this process (by _NET_WM_PID) in known
// places and colours, the state a window manager keeps on them, and a private openbox. Kept free
// of Xlib's names, which collide with gtest's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>

namespace mwtest {

class XvfbServer;

// The program's one private X server (640 × 400), started at the first call: the screen layer
// keeps its connection to the display it first saw.
XvfbServer &monitor_test_server();

// Polls `done` every 20 ms for at most bound_ms; whether it came true.
bool wait_until(const std::function<bool()> &done, int bound_ms);

class XTestWindows {
  public:
    explicit XTestWindows(const std::string &display = "");
    ~XTestWindows();
    XTestWindows(const XTestWindows &) = delete;
    XTestWindows &operator=(const XTestWindows &) = delete;
    bool open() const { return dpy_ != nullptr; }

    // A window of process `pid` (0: this one) at (x, y), w × h, filled with 0xRRGGBB, mapped;
    // an override-redirect one is placed past any window manager.
    unsigned long make(int x, int y, int w, int h, uint32_t colour, bool override_redirect = false,
                       long pid = 0);
    void map(unsigned long window);
    void unmap(unsigned long window);
    void destroy(unsigned long window);
    // Takes the window's _NET_WM_STATE away, as another program might.
    void clear_state(unsigned long window);
    // Whether the window's _NET_WM_STATE holds the atom named.
    bool has_state(unsigned long window, const char *atom);
    // The root's _NET_ACTIVE_WINDOW (0 when none).
    unsigned long active_window();
    // Whether a window manager says it runs (_NET_SUPPORTING_WM_CHECK).
    bool window_manager();

  private:
    void *dpy_ = nullptr;
};

// openbox on $DISPLAY with no configuration of the user's; stopped with the object.
class PrivateOpenbox {
  public:
    PrivateOpenbox() = default;
    ~PrivateOpenbox() { stop(); }
    PrivateOpenbox(const PrivateOpenbox &) = delete;
    PrivateOpenbox &operator=(const PrivateOpenbox &) = delete;
    // Starts it and waits (bounded) until it manages the screen; why not in error().
    bool start();
    void stop();
    const std::string &error() const { return error_; }

  private:
    pid_t pid_ = -1;
    std::string error_;
};

} // namespace mwtest
