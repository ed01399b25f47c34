// What an X server shows, read back as BGRA words (0xAARRGGBB: blue in the low byte, alpha always
// 0xff), row after row. Kept free of Xlib's names, which collide with gtest's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mwtest {

struct XCapture {
    int width = 0, height = 0;
    std::vector<uint32_t> words; // width * height, top row first

    uint32_t at(int x, int y) const { return words[size_t(y) * size_t(width) + size_t(x)]; }
};

// One connection kept open, for callers that read the screen many times in a row (a poll should
// not pay for a connection each time).
class XScreenReader {
  public:
    // "" is the display of $DISPLAY; open() tells whether it could be reached.
    explicit XScreenReader(const std::string &display = "");
    ~XScreenReader();
    XScreenReader(const XScreenReader &) = delete;
    XScreenReader &operator=(const XScreenReader &) = delete;
    bool open() const { return dpy_ != nullptr; }
    // Ends the connection before its server goes away: closing it afterwards is an I/O error
    // that Xlib answers by ending the process.
    void close();

    int screen_width() const;
    int screen_height() const;

    // The rectangle at (x, y) of the root window. Nothing when the display is not open, the
    // rectangle is empty or leaves the screen (the server would answer with an error that ends
    // the process), or the server gives no image.
    std::optional<XCapture> capture(int x, int y, int width, int height) const;
    std::optional<XCapture> capture_screen() const;

  private:
    void *dpy_ = nullptr;
};

// One-shot reads on a connection of their own.
std::optional<XCapture> x_capture(const std::string &display, int x, int y, int width, int height);
std::optional<XCapture> x_capture_screen(const std::string &display);

} // namespace mwtest
