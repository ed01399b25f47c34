// A test's own X client on a given display: one window at a known place that takes the input
// focus and records the keys typed into it (as text) and the button presses on it (in root
// coordinates), and input faked through XTest on this connection. Kept free of Xlib's names,
// which collide with gtest's.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace mwtest {

class XWindow {
  public:
    // Opens the display and maps a w x h window at (x, y) with the focus; open() tells.
    XWindow(const std::string &display, int x, int y, int w, int h);
    ~XWindow();
    XWindow(const XWindow &) = delete;
    XWindow &operator=(const XWindow &) = delete;
    bool open() const { return dpy_ != nullptr; }

    // Reads what arrived, for at most bound_ms or until `done` says so.
    template <class Done> void pump_until(Done done, int bound_ms) {
        for (int waited = 0; !done() && waited < bound_ms; waited += 20)
            pump(20);
    }
    void pump(int ms);
    const std::string &typed() const { return typed_; }
    const std::vector<std::pair<int, int>> &clicks() const { return clicks_; }

    // Input as a person gives it: a key by its keysym name ("a", "Shift_L", "Return"), a
    // button, a move to a point on the root.
    bool key(const char *keysym, bool down);
    bool button(int number, bool down);
    bool move_to(int x, int y);
    void focus();

  private:
    void *dpy_ = nullptr;
    unsigned long win_ = 0;
    std::string typed_;
    std::vector<std::pair<int, int>> clicks_;
};

} // namespace mwtest
