// Looks at the X server as a window manager would: a window's depth, its place in the root's
// stacking order, and the compositing manager's selection taken as a compositor takes it. Kept
// free of Xlib's names, which collide with gtest's.
#pragma once

namespace mwtest {

class XProbe {
  public:
    XProbe(); // $DISPLAY
    ~XProbe();
    XProbe(const XProbe &) = delete;
    XProbe &operator=(const XProbe &) = delete;
    bool open() const { return dpy_ != nullptr; }

    int depth(unsigned long window) const;
    // Bottom 0 among the root's children; -1 when not one of them.
    int stackIndex(unsigned long window) const;
    // Whether the window's WM_TRANSIENT_FOR names `owner`.
    bool transientFor(unsigned long window, unsigned long owner) const;
    // Owns _NET_WM_CM_S<screen> until `releaseCompositor` (or the end).
    bool claimCompositor();
    void releaseCompositor();
    // Maps a window of this connection and gives it the input focus, as another program would.
    bool focusOwnWindow();

  private:
    void *dpy_ = nullptr;
    unsigned long cm_ = 0;
    unsigned long own_ = 0;
};

} // namespace mwtest
