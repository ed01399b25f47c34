/*
 * Reads the default root window of an X server and turns its pixels into opaque 0xAARRGGBB words,
 * whatever layout the visual uses. The whole-screen and one-shot functions all end in capture(),
 * so its bounds check stands before every XGetImage. A failed open leaves dpy_ null, which the
 * size methods answer with 0 and capture() with nothing.
 */
#include "tests/support/xcapture/x_capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <bit>
#include <cstring>

namespace mwtest {
namespace {

Display *dpy_of(void *p) {
    return static_cast<Display *>(p);
}

// One channel of a pixel as eight bits, wherever the visual keeps it.
uint32_t channel(unsigned long px, unsigned long mask) {
    // countr_zero of 0 is the full width of the type, and shifting by that much is undefined.
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const unsigned long value = (px & mask) >> shift;
    const int bits = std::popcount(mask >> shift);
    // Wider channels keep their top eight bits: a 10-bit 1023 becomes 1023 >> 2 = 255.
    if (bits >= 8) return uint32_t(value >> (bits - 8)) & 0xffu;
    // Narrower channels are scaled so that their maximum becomes 255: a 5-bit 16 gives 16 * 255 /
    // 31 = 131.
    return uint32_t(value * 255 / ((1ul << bits) - 1));
}

} // namespace

XScreenReader::XScreenReader(const std::string &display)
    : dpy_(XOpenDisplay(display.empty() ? nullptr : display.c_str())) {}

XScreenReader::~XScreenReader() {
    close();
}

void XScreenReader::close() {
    if (dpy_) XCloseDisplay(dpy_of(dpy_));
    // Clearing the pointer lets the destructor run after an explicit close() without closing
    // twice.
    dpy_ = nullptr;
}

int XScreenReader::screen_width() const {
    return dpy_ ? DisplayWidth(dpy_of(dpy_), DefaultScreen(dpy_of(dpy_))) : 0;
}

int XScreenReader::screen_height() const {
    return dpy_ ? DisplayHeight(dpy_of(dpy_), DefaultScreen(dpy_of(dpy_))) : 0;
}

std::optional<XCapture> XScreenReader::capture(int x, int y, int width, int height) const {
    if (!dpy_ || width <= 0 || height <= 0 || x < 0 || y < 0) return std::nullopt;
    // Subtracting avoids the overflow x + width could have. On a 64-wide screen x = 60 passes with
    // width 4 (60 > 60 is false) and fails with width 5 (60 > 59).
    if (x > screen_width() - width || y > screen_height() - height) return std::nullopt;
    Display *d = dpy_of(dpy_);
    XImage *image = XGetImage(d, DefaultRootWindow(d), x, y, unsigned(width), unsigned(height),
                              AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    XCapture out;
    out.width = width;
    out.height = height;
    out.words.resize(size_t(width) * size_t(height));
    // The usual 24-bit visual already holds BGRA words in memory: copy its rows, so a poll of a
    // wide row stays cheap.
    const bool words_as_is =
        image->bits_per_pixel == 32 && image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
        image->blue_mask == 0xff &&
        (image->byte_order == LSBFirst) == (std::endian::native == std::endian::little);
    for (int row = 0; row < height && words_as_is; ++row) {
        uint32_t *dst = out.words.data() + size_t(row) * size_t(width);
        // Source rows step by bytes_per_line, which may include padding; the destination is
        // packed.
        memcpy(dst, image->data + size_t(row) * size_t(image->bytes_per_line), size_t(width) * 4);
        for (int col = 0; col < width; ++col)
            dst[col] |= 0xff000000u;
    }
    for (int row = 0; row < height && !words_as_is; ++row)
        for (int col = 0; col < width; ++col) {
            const unsigned long px = XGetPixel(image, col, row);
            out.words[size_t(row) * size_t(width) + size_t(col)] =
                0xff000000u | channel(px, image->red_mask) << 16 |
                channel(px, image->green_mask) << 8 | channel(px, image->blue_mask);
        }
    // Frees the pixel data along with the image, so everything must be copied out by now.
    XDestroyImage(image);
    return out;
}

std::optional<XCapture> XScreenReader::capture_screen() const {
    return capture(0, 0, screen_width(), screen_height());
}

std::optional<XCapture> x_capture(const std::string &display, int x, int y, int width, int height) {
    return XScreenReader(display).capture(x, y, width, height);
}

std::optional<XCapture> x_capture_screen(const std::string &display) {
    return XScreenReader(display).capture_screen();
}

} // namespace mwtest
