// A second X client that reads what reached the server (kept apart from gtest, whose names
// collide with Xlib's macros).
#pragma once

#include <utility>

struct XReader {
    XReader();
    ~XReader();
    XReader(const XReader &) = delete;
    XReader &operator=(const XReader &) = delete;
    bool open() const { return dpy_ != nullptr; }
    bool key_down(int evdev);
    std::pair<int, int> pointer();
    bool left_down();
    // Whether another client could take the keyboard or the pointer now (each grab let go at
    // once).
    bool keyboard_free();
    bool pointer_free();
    // Takes the keyboard and keeps it until let go.
    bool grab_keyboard();
    void ungrab_keyboard();

  private:
    void *dpy_;
};
