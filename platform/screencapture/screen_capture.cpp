#include "platform/screencapture/screen_capture.h"

#include "platform/xconn/x_connection.h"
#include "platform/xconn/x_error_trap.h"
#include "platform/xconn/x_kept.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace {

// A display opened for one call, closed with it; only for calls that use no extension.
struct Conn {
    Display *dpy;
    explicit Conn(const char *name) : dpy(mw_x_open(name)) {}
    ~Conn() {
        if (dpy) mw_x_close(dpy);
    }
    Conn(const Conn &) = delete;
    Conn &operator=(const Conn &) = delete;
};

// "granted" as the file's first word; the file is small, only its start is read.
bool accessFileGrants(const char *path) {
    FILE *f = fopen(path, "re");
    if (!f) return false;
    char word[16] = {};
    bool granted = fscanf(f, "%15s", word) == 1 && strcmp(word, "granted") == 0;
    fclose(f);
    return granted;
}

// One channel of a pixel by its mask, widened or narrowed to 8 bits.
uint32_t channel(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1))
        ++shift;
    int bits = 0;
    while ((mask >> (shift + bits)) & 1)
        ++bits;
    uint32_t v = static_cast<uint32_t>((pixel & mask) >> shift);
    uint32_t max = (1u << bits) - 1;
    return (v * 255 + max / 2) / max;
}

void convert(XImage *img, const Visual *visual, mw_screen_image *out) {
    out->width = img->width;
    out->height = img->height;
    out->words.assign(size_t(img->width) * size_t(img->height), 0);
    const bool plain = img->bits_per_pixel == 32 && visual->red_mask == 0xff0000 &&
                       visual->green_mask == 0xff00 && visual->blue_mask == 0xff &&
                       img->byte_order == LSBFirst;
    for (int y = 0; y < img->height; ++y) {
        uint32_t *row = out->words.data() + size_t(y) * size_t(img->width);
        if (plain) {
            const auto *src = reinterpret_cast<const uint32_t *>(
                img->data + size_t(y) * size_t(img->bytes_per_line));
            for (int x = 0; x < img->width; ++x)
                row[x] = 0xff000000u | (src[x] & 0xffffff);
            continue;
        }
        for (int x = 0; x < img->width; ++x) {
            unsigned long p = XGetPixel(img, x, y);
            row[x] = 0xff000000u | channel(p, visual->red_mask) << 16 |
                     channel(p, visual->green_mask) << 8 | channel(p, visual->blue_mask);
        }
    }
}

// The image through shared memory; false (nothing left behind) when any step fails.
bool readShared(Display *dpy, int x, int y, int w, int h, mw_screen_image *out) {
    if (!XShmQueryExtension(dpy)) return false;
    int screen = DefaultScreen(dpy);
    Visual *visual = DefaultVisual(dpy, screen);
    XShmSegmentInfo shm{};
    XImage *img =
        XShmCreateImage(dpy, visual, static_cast<unsigned>(DefaultDepth(dpy, screen)), ZPixmap,
                        nullptr, &shm, static_cast<unsigned>(w), static_cast<unsigned>(h));
    if (!img) return false;
    bool ok = false;
    shm.shmid =
        shmget(IPC_PRIVATE, size_t(img->bytes_per_line) * size_t(img->height), IPC_CREAT | 0600);
    if (shm.shmid >= 0) {
        void *mem = shmat(shm.shmid, nullptr, 0);
        if (mem != reinterpret_cast<void *>(-1)) {
            shm.shmaddr = img->data = static_cast<char *>(mem);
            shm.readOnly = False;
            mw_x_error_scope trap(dpy);
            if (XShmAttach(dpy, &shm) && trap.errors() == 0) {
                ok = XShmGetImage(dpy, DefaultRootWindow(dpy), img, x, y, AllPlanes) &&
                     trap.errors() == 0;
                XShmDetach(dpy, &shm);
                XSync(dpy, False);
            }
            if (ok) convert(img, visual, out);
            shmdt(mem);
        }
        shmctl(shm.shmid, IPC_RMID, nullptr);
    }
    img->data = nullptr;
    XDestroyImage(img);
    return ok;
}

bool readPlain(Display *dpy, int x, int y, int w, int h, mw_screen_image *out) {
    mw_x_error_scope trap(dpy);
    XImage *img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, static_cast<unsigned>(w),
                            static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (!img) return false;
    bool ok = trap.errors() == 0;
    if (ok) convert(img, DefaultVisual(dpy, DefaultScreen(dpy)), out);
    XDestroyImage(img);
    return ok;
}

} // namespace

bool mw_screen_capture_allowed(const char *display) {
    if (const char *file = getenv(MW_SCREEN_CAPTURE_ACCESS_ENV); file && *file)
        return accessFileGrants(file);
    Conn c(display);
    return c.dpy != nullptr;
}

namespace {

bool readImage(const char *display, int x, int y, int width, int height, bool shared,
               mw_screen_image *out) {
    if (!out || width <= 0 || height <= 0 || x < 0 || y < 0) return false;
    // One kept connection for the reads: closing one that used MIT-SHM while another thread
    // (the capture thread) uses MIT-SHM on its own corrupts the heap now and then.
    static std::mutex lock;
    static mw_x_kept kept;
    std::lock_guard<std::mutex> hold(lock);
    Display *dpy = mw_x_kept_get(&kept, display);
    if (!dpy) return false;
    int screen = DefaultScreen(dpy);
    // The server answers a rectangle outside the root with an error, not an image.
    if (width > DisplayWidth(dpy, screen) - x || height > DisplayHeight(dpy, screen) - y)
        return false;
    mw_screen_image img;
    if (!(shared && readShared(dpy, x, y, width, height, &img)) &&
        !readPlain(dpy, x, y, width, height, &img))
        return false;
    *out = std::move(img);
    return true;
}

} // namespace

bool mw_screen_image_read(const char *display, int x, int y, int width, int height,
                          mw_screen_image *out) {
    return readImage(display, x, y, width, height, true, out);
}

bool mw_screen_image_read_plain(const char *display, int x, int y, int width, int height,
                                mw_screen_image *out) {
    return readImage(display, x, y, width, height, false, out);
}
