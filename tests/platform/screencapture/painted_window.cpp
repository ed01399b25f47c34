/*
 * Puts known colours on an X screen and reads them back, so tests can compare what a capture shows
 * with what was drawn. Each object holds an Xlib connection of its own from constructor to
 * destructor, and a null dpy_ means it did not open. The drawing calls end in XSync, so the server
 * has handled them before the test goes on to look through another connection.
 */
#include "tests/platform/screencapture/painted_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace mwtest {

PaintedWindow::PaintedWindow(const std::string &display, int x, int y, int w, int h, uint32_t rgb) {
    Display *dpy = XOpenDisplay(display.c_str());
    if (!dpy) return;
    XSetWindowAttributes a{};
    // Keeps a window manager from placing, framing or restacking the window, so x and y hold as
    // given.
    a.override_redirect = True;
    a.background_pixel = rgb;
    ::Window win = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, unsigned(w), unsigned(h), 0,
                                 CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect | CWBackPixel, &a);
    // Selected before mapping: the Expose event comes with the map, and the wait below would block
    // forever if it were missed.
    XSelectInput(dpy, win, ExposureMask);
    XMapRaised(dpy, win);
    XEvent ev;
    XWindowEvent(dpy, win, ExposureMask, &ev); // mapped, its background painted
    XSync(dpy, False);
    // Set last, so open() is true only once the window is on the screen.
    dpy_ = dpy;
    win_ = win;
}

PaintedWindow::PaintedWindow(const std::string &display, int x, int y, int w, int h, uint32_t rgb,
                             int alpha) {
    Display *dpy = XOpenDisplay(display.c_str());
    if (!dpy) return;
    XVisualInfo vi{};
    if (!XMatchVisualInfo(dpy, DefaultScreen(dpy), 32, TrueColor, &vi)) {
        XCloseDisplay(dpy);
        return;
    }
    // The pixel premultiplied, as a 32-bit visual's alpha expects.
    auto channel = [&](int shift) { return ((rgb >> shift) & 0xff) * uint32_t(alpha) / 255; };
    XSetWindowAttributes a{};
    a.override_redirect = True;
    // White at alpha 128 gives 255 * 128 / 255 = 128 per channel, so the pixel is 0x80808080.
    a.background_pixel = uint32_t(alpha) << 24 | channel(16) << 16 | channel(8) << 8 | channel(0);
    // Border and colormap must be given when the depth differs from the parent's: the defaults
    // copy the parent's, and the server would answer BadMatch.
    a.border_pixel = 0;
    a.colormap = XCreateColormap(dpy, DefaultRootWindow(dpy), vi.visual, AllocNone);
    ::Window win = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, unsigned(w), unsigned(h), 0, 32,
                                 InputOutput, vi.visual,
                                 CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWColormap, &a);
    XSelectInput(dpy, win, ExposureMask);
    XMapRaised(dpy, win);
    XEvent ev;
    XWindowEvent(dpy, win, ExposureMask, &ev);
    XSync(dpy, False);
    dpy_ = dpy;
    win_ = win;
}

void PaintedWindow::move(int x, int y) {
    auto *dpy = static_cast<Display *>(dpy_);
    XMoveWindow(dpy, win_, x, y);
    XSync(dpy, False);
}

void PaintedWindow::raise() {
    auto *dpy = static_cast<Display *>(dpy_);
    XRaiseWindow(dpy, win_);
    XSync(dpy, False);
}

PaintedWindow::~PaintedWindow() {
    // Closing the connection also destroys the window, which the server frees with its client.
    if (dpy_) XCloseDisplay(static_cast<Display *>(dpy_));
}

RootBackground::RootBackground(const std::string &display) {
    dpy_ = XOpenDisplay(display.c_str());
}

void RootBackground::set(uint32_t rgb) {
    auto *dpy = static_cast<Display *>(dpy_);
    const int screen = DefaultScreen(dpy);
    const ::Window root = RootWindow(dpy, screen);
    const unsigned w = unsigned(DisplayWidth(dpy, screen)),
                   h = unsigned(DisplayHeight(dpy, screen));
    Pixmap p = XCreatePixmap(dpy, root, w, h, unsigned(DefaultDepth(dpy, screen)));
    GC gc = XCreateGC(dpy, p, 0, nullptr);
    XSetForeground(dpy, gc, rgb);
    XFillRectangle(dpy, p, gc, 0, 0, w, h);
    XFreeGC(dpy, gc);
    const Atom name = XInternAtom(dpy, "_XROOTPMAP_ID", False);
    // Format 32 data is passed as an array of longs, which a Pixmap id already is, whatever the
    // size of long.
    XChangeProperty(dpy, root, name, XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&p), 1);
    // The old pixmap goes only after the property names the new one, so the property never points
    // at a pixmap freed here.
    if (pixmap_) XFreePixmap(dpy, pixmap_);
    pixmap_ = p;
    XSync(dpy, False);
}

RootBackground::~RootBackground() {
    auto *dpy = static_cast<Display *>(dpy_);
    if (!dpy) return;
    if (pixmap_) XFreePixmap(dpy, pixmap_);
    XCloseDisplay(dpy);
}

PixelReader::PixelReader(const std::string &display) {
    dpy_ = XOpenDisplay(display.c_str());
}

PixelReader::~PixelReader() {
    if (dpy_) XCloseDisplay(static_cast<Display *>(dpy_));
}

uint32_t PixelReader::at(int x, int y) const {
    auto *dpy = static_cast<Display *>(dpy_);
    if (!dpy) return 0;
    XImage *img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return 0;
    // Drops the bits above the 24 colour bits, so callers can compare with 0xRRGGBB.
    const uint32_t p = uint32_t(XGetPixel(img, 0, 0)) & 0xffffff;
    XDestroyImage(img);
    return p;
}

} // namespace mwtest
