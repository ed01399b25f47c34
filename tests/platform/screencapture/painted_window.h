// A window of one colour on an X display, mapped and drawn before the constructor returns. Kept
// free of Xlib's names, which collide with gtest's.
#pragma once

#include <cstdint>
#include <string>

namespace mwtest {

class PaintedWindow {
  public:
    PaintedWindow(const std::string &display, int x, int y, int w, int h, uint32_t rgb);
    // A translucent one, of a 32-bit visual: `rgb` at `alpha` (0…255) over what lies under it.
    // Not open when the server has no such visual.
    PaintedWindow(const std::string &display, int x, int y, int w, int h, uint32_t rgb, int alpha);
    ~PaintedWindow();
    PaintedWindow(const PaintedWindow &) = delete;
    PaintedWindow &operator=(const PaintedWindow &) = delete;
    bool open() const { return dpy_ != nullptr; }
    unsigned long id() const { return win_; }
    void move(int x, int y);
    void raise();

  private:
    void *dpy_ = nullptr;
    unsigned long win_ = 0;
};

// The root's background as a desktop sets it: a pixmap of one colour named by _XROOTPMAP_ID,
// kept while this lives.
class RootBackground {
  public:
    explicit RootBackground(const std::string &display);
    ~RootBackground();
    RootBackground(const RootBackground &) = delete;
    RootBackground &operator=(const RootBackground &) = delete;
    bool open() const { return dpy_ != nullptr; }
    void set(uint32_t rgb); // a new pixmap each time

  private:
    void *dpy_ = nullptr;
    unsigned long pixmap_ = 0;
};

// Pixels of the root read over one connection kept for its life: reading through a connection
// opened per call while another thread uses X extensions on its own connection races in libXext's
// per-extension display lists.
class PixelReader {
  public:
    explicit PixelReader(const std::string &display);
    ~PixelReader();
    PixelReader(const PixelReader &) = delete;
    PixelReader &operator=(const PixelReader &) = delete;
    bool open() const { return dpy_ != nullptr; }
    // 0xRRGGBB, or 0 when the read fails.
    uint32_t at(int x, int y) const;

  private:
    void *dpy_ = nullptr;
};

} // namespace mwtest
