/*
 * Covers screen bands with windows that show the desktop beneath them multiplied by a gain map.
 * One thread owns the X connection: it redirects the root's children, tracks their pixmaps and
 * damage, composes each band's frame in stacking order and puts the product into that band's
 * window. Render multiplies on the server, or shared memory brings the frame to the CPU. Callers
 * hand over bands, gain and excluded windows under a lock and wake the thread through a pipe; it
 * applies them, drains events, redraws when something changed and waits. Destroying joins the
 * thread before the pipe closes.
 */
#include "platform/screencapture/capture_multiply_x.h"

#include "platform/gpu/thread_pool.h"
#include "platform/screencapture/gain_multiply.h"

#include "platform/xconn/x_connection.h"
#include "platform/xconn/x_error_trap.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrender.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <set>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kMaxBands = 8;
constexpr int kMaxGainSide = 4096;

// The paths the display offers: bit 1 Render's multiply, bit 2 the CPU's; 0 when the rest is
// missing.
int pathsPresent(Display *dpy, int *damageEvent) {
    int ev = 0, err = 0, major = 0, minor = 0;
    if (!XCompositeQueryExtension(dpy, &ev, &err)) return 0;
    // Version 0.2 brought XCompositeNameWindowPixmap, through which refreshTracked reads the
    // windows' contents.
    if (!XCompositeQueryVersion(dpy, &major, &minor) || (major == 0 && minor < 2)) return 0;
    if (!XDamageQueryExtension(dpy, damageEvent, &err)) return 0;
    if (!XRenderQueryExtension(dpy, &ev, &err)) return 0;
    major = minor = 0;
    int paths = 0;
    if (XRenderQueryVersion(dpy, &major, &minor) && (major > 0 || minor >= 11)) paths |= 1;
    if (XShmQueryExtension(dpy)) paths |= 2;
    return paths;
}

// A path asked for but not present gives MW_XCM_AUTO, which callers treat as failure, instead of
// the other path. When AUTO is wanted, Render goes first: present 3 gives MW_XCM_RENDER, 2 gives
// MW_XCM_CPU, 0 gives MW_XCM_AUTO.
mw_xcm_path choosePath(int present, mw_xcm_path wanted) {
    if (wanted == MW_XCM_RENDER) return present & 1 ? MW_XCM_RENDER : MW_XCM_AUTO;
    if (wanted == MW_XCM_CPU) return present & 2 ? MW_XCM_CPU : MW_XCM_AUTO;
    if (present & 1) return MW_XCM_RENDER;
    return present & 2 ? MW_XCM_CPU : MW_XCM_AUTO;
}

// A band's frame in shared memory, for the CPU path.
struct ShmFrame {
    XImage *image = nullptr;
    XShmSegmentInfo info{};
    // The band's frame pixmap lies in this memory: the server composes straight into it, so
    // no read-back is needed.
    bool sharedPixmap = false;
};

// The sync makes sure the server has let go of the segment before this side unmaps it. The data
// pointer is cleared because XDestroyImage would otherwise hand the shared memory to free.
void freeShm(Display *dpy, ShmFrame &f) {
    if (!f.image) return;
    XShmDetach(dpy, &f.info);
    XSync(dpy, False);
    shmdt(f.info.shmaddr);
    f.image->data = nullptr;
    XDestroyImage(f.image);
    f.image = nullptr;
}

// On failure the mapping is undone and f.image is null again, which the drawing code reads as no
// frame. Only images of 32 bits per pixel are taken, as the multiply reads the rows as 32-bit
// words.
bool makeShm(Display *dpy, Visual *visual, int depth, int w, int h, ShmFrame &f) {
    f.image = XShmCreateImage(dpy, visual, unsigned(depth), ZPixmap, nullptr, &f.info, unsigned(w),
                              unsigned(h));
    if (!f.image) return false;
    bool ok = false;
    if (f.image->bits_per_pixel == 32) {
        f.info.shmid =
            shmget(IPC_PRIVATE, size_t(f.image->bytes_per_line) * size_t(h), IPC_CREAT | 0600);
        if (f.info.shmid >= 0) {
            void *mem = shmat(f.info.shmid, nullptr, 0);
            if (mem != reinterpret_cast<void *>(-1)) {
                f.info.shmaddr = f.image->data = static_cast<char *>(mem);
                f.info.readOnly = False;
                // XShmAttach only queues the request; a server that cannot reach the segment, such
                // as a remote one, answers with an X error that the trap counts.
                mw_x_error_scope trap(dpy);
                ok = XShmAttach(dpy, &f.info) && trap.errors() == 0;
                if (!ok) shmdt(mem);
            }
            // Gone once both sides let go of it.
            shmctl(f.info.shmid, IPC_RMID, nullptr);
        }
    }
    if (!ok) {
        f.image->data = nullptr;
        XDestroyImage(f.image);
        f.image = nullptr;
    }
    return ok;
}

// A child of the root as last looked at. The pixmap holds the contents only until the window is
// resized or mapped again, so those events set stale and the next refresh names a new one.
struct Tracked {
    int x = 0, y = 0, width = 0, height = 0; // outer rectangle on the root
    bool viewable = false;
    bool argb = false;
    Pixmap pixmap = None;
    Picture picture = None;
    Damage damage = None;
    bool stale = true; // the pixmap must be named again
};

// A copy shares the X ids and the memory rather than owning them a second time; apply moves
// entries between its lists and frees the resources when a band is dropped.
struct Shown {
    mw_xcm_band band;
    ::Window window = None;
    Picture picture = None; // the window's
    Pixmap frame = None;
    Picture framePicture = None;
    std::shared_ptr<ShmFrame> shm; // the CPU path's
    // The gain over this band, made when the gain or the band is new: per pixel for the CPU,
    // a picture of the band's size for Render.
    std::shared_ptr<std::vector<uint16_t>> planes;
    Pixmap gainPixmap = None;
    Picture gainPicture = None;
};

bool overlaps(const Tracked &t, const mw_xcm_band &b) {
    return t.x < b.x + b.width && b.x < t.x + t.width && t.y < b.y + b.height &&
           b.y < t.y + t.height;
}

bool sameBand(const mw_xcm_band &a, const mw_xcm_band &b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Workers for the CPU multiply: a few, as memory bandwidth rather than cores limits it.
uint32_t cpuWorkers() {
    // hardware_concurrency may return 0 when it cannot tell, which the clamp lifts to 1; 6 threads
    // give 3 workers and 16 give 4.
    return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
}

bool sameGain(const mw_xcm_gain &a, const mw_xcm_gain &b) {
    return a.width == b.width && a.height == b.height && a.rgba == b.rgba;
}

} // namespace

// lock guards what the callers and the thread exchange: bands, gain, excluded, changed, stop and
// windows. The atomics are read without it. display, wanted and the multiply function are set
// before the thread starts and then left alone; cpuGain, gainSet and gc belong to the thread.
struct mw_xcm {
    std::string display;
    std::thread thread;
    // Both ends are non-blocking: a full pipe does not hold up a caller, and the thread's drain
    // loop ends once the pipe is empty.
    int wake[2] = {-1, -1};

    std::mutex lock;
    std::vector<mw_xcm_band> bands;
    // The last gain handed over, kept whole: an update with the same texels hands the same
    // object again, so neither side copies or compares 8 bytes a texel once more.
    std::shared_ptr<const mw_xcm_gain> gain;
    std::vector<unsigned long> excluded;
    bool changed = false;
    bool stop = false;
    std::vector<unsigned long> windows;

    mw_xcm_path wanted = MW_XCM_AUTO;
    std::atomic<mw_xcm_path> path{MW_XCM_AUTO};
    mw_xcm_multiply_fn multiply = mw_xcm_multiply_cpu;
    void *multiplyCtx = nullptr;
    std::shared_ptr<const mw_xcm_gain> cpuGain = std::make_shared<const mw_xcm_gain>();
    bool gainSet = false;
    GC gc = None;

    std::atomic<bool> failed{false};
    std::atomic<bool> deep{false};
    std::atomic<uint64_t> frames{0};

    // The thread's own.
    Display *dpy = nullptr;
    ::Window root = None;
    int damageEvent = 0;
    Visual *visual = nullptr;
    int depth = 24;
    XRenderPictFormat *rootFormat = nullptr;
    std::map<::Window, Tracked> tracked;
    std::vector<Shown> shown;
    Picture gainPicture = None;
    Pixmap gainPixmap = None;
    int gainWidth = 0, gainHeight = 0;
    std::set<unsigned long> skip;
    Atom rootPixmapAtom = None;
    Picture background = None; // over the root's background pixmap, when there is one
    bool backgroundStale = true;
    int screenWidth = 0, screenHeight = 0;
    bool sharedPixmaps = false;
    // The CPU path's workers and the row ranges of the frame they multiply.
    struct RowJob {
        mw_xcm_frame frame;
        const uint16_t *planes;
        int from, to;
    };
    std::vector<RowJob> rowJobs;
    // The stacking order of the refresh being drawn and the windows its frames were drawn from.
    std::vector<::Window> order, drawn;
    std::unique_ptr<mw_gpu_detail::ThreadPool> pool;

    void run();
    bool setUp();
    void tearDown();
    void apply(const std::vector<mw_xcm_band> &b, const std::shared_ptr<const mw_xcm_gain> &g,
               const std::vector<unsigned long> &ex);
    void forget(::Window w);
    void refreshTracked();
    void draw();
    void raiseBands();
    void compose(const Shown &s);
    void drawOnCpu();
    void multiplyBand(const Shown &s);
    void showBand(const Shown &s);
    void uploadGain(const std::shared_ptr<const mw_xcm_gain> &handed);
    void makeBandGain(Shown &s);
    void freeBandGain(Shown &s);
};

bool mw_xcm::setUp() {
    dpy = mw_x_open(display.empty() ? nullptr : display.c_str());
    if (!dpy) return false;
    mw_xcm_path chosen = choosePath(pathsPresent(dpy, &damageEvent), wanted);
    if (chosen == MW_XCM_AUTO) return false;
    path = chosen;
    int screen = DefaultScreen(dpy);
    root = RootWindow(dpy, screen);
    visual = DefaultVisual(dpy, screen);
    depth = DefaultDepth(dpy, screen);
    deep = depth >= 30;
    screenWidth = DisplayWidth(dpy, screen);
    screenHeight = DisplayHeight(dpy, screen);
    rootFormat = XRenderFindVisualFormat(dpy, visual);
    rootPixmapAtom = XInternAtom(dpy, "_XROOTPMAP_ID", False);
    if (!rootFormat) return false;
    gc = XCreateGC(dpy, root, 0, nullptr);
    XSetGraphicsExposures(dpy, gc, False); // copies from the frame need no exposure events
    int shmMajor = 0, shmMinor = 0;
    Bool pixmaps = False;
    sharedPixmaps = XShmQueryVersion(dpy, &shmMajor, &shmMinor, &pixmaps) && pixmaps &&
                    XShmPixmapFormat(dpy) == ZPixmap;
    mw_x_error_scope trap(dpy);
    // The children draw into offscreen pixmaps that can be named, while the server keeps painting
    // them on the screen. Several clients may redirect automatically at once, so a compositing
    // manager can run beside this.
    XCompositeRedirectSubwindows(dpy, root, CompositeRedirectAutomatic);
    XSelectInput(dpy, root, SubstructureNotifyMask | PropertyChangeMask);
    return trap.errors() == 0;
}

// Windows not tracked, such as the bands' own, are ignored. The trap is needed because the server
// frees a damage object together with its window, so destroying it after a DestroyNotify gives an
// error.
void mw_xcm::forget(::Window w) {
    auto it = tracked.find(w);
    if (it == tracked.end()) return;
    mw_x_error_scope trap(dpy);
    if (it->second.picture) XRenderFreePicture(dpy, it->second.picture);
    if (it->second.pixmap) XFreePixmap(dpy, it->second.pixmap);
    if (it->second.damage) XDamageDestroy(dpy, it->second.damage);
    tracked.erase(it);
}

// Both paths keep the object in cpuGain, but only Render builds a picture. An empty gain ends
// after the old picture is freed; gainPicture stays None, and on the Render path compose then
// copies frames without multiplying.
void mw_xcm::uploadGain(const std::shared_ptr<const mw_xcm_gain> &handed) {
    const mw_xcm_gain &g = *handed;
    if (gainPicture) XRenderFreePicture(dpy, gainPicture);
    if (gainPixmap) XFreePixmap(dpy, gainPixmap);
    gainPicture = None;
    gainPixmap = None;
    gainWidth = g.width;
    gainHeight = g.height;
    cpuGain = handed;
    if (g.width <= 0 || g.height <= 0 || path != MW_XCM_RENDER) return;
    XRenderPictFormat *argb = XRenderFindStandardFormat(dpy, PictStandardARGB32);
    if (!argb) return;
    gainPixmap = XCreatePixmap(dpy, root, unsigned(g.width), unsigned(g.height), 32);
    std::vector<uint32_t> words(size_t(g.width) * size_t(g.height));
    // Rounds 16 bits to 8: 65535 gives 255 and 32768 gives 128. The largest product plus the
    // rounding term still fits in 32 bits.
    auto eight = [](uint16_t v) { return uint32_t((uint32_t(v) * 255 + 32767) / 65535); };
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = 0xff000000u | eight(g.rgba[i * 4]) << 16 | eight(g.rgba[i * 4 + 1]) << 8 |
                   eight(g.rgba[i * 4 + 2]);
    XImage *img = XCreateImage(dpy, nullptr, 32, ZPixmap, 0, reinterpret_cast<char *>(words.data()),
                               unsigned(g.width), unsigned(g.height), 32, g.width * 4);
    if (img) {
        img->byte_order = LSBFirst; // our words, in this machine's order
        GC put = XCreateGC(dpy, gainPixmap, 0, nullptr);
        XPutImage(dpy, gainPixmap, put, img, 0, 0, 0, 0, unsigned(g.width), unsigned(g.height));
        XFreeGC(dpy, put);
        // The words belong to the vector, and XDestroyImage would free them.
        img->data = nullptr;
        XDestroyImage(img);
    }
    XRenderPictureAttributes pa{};
    // Near the screen's edges the bilinear filter reaches past the outer texels; padding repeats
    // them, where no repeat would mix in transparent black and darken the border.
    pa.repeat = RepeatPad;
    gainPicture = XRenderCreatePicture(dpy, gainPixmap, argb, CPRepeat, &pa);
    XRenderSetPictureFilter(dpy, gainPicture, const_cast<char *>(FilterBilinear), nullptr, 0);
    // Destination pixels of the screen to gain texels: a cell for every screen / gain pixels.
    XTransform t{};
    // A gain 64 texels wide on a 1920 pixel screen gives 1/30, so screen x 960 samples about texel
    // 32.
    t.matrix[0][0] = XDoubleToFixed(double(g.width) / screenWidth);
    t.matrix[1][1] = XDoubleToFixed(double(g.height) / screenHeight);
    t.matrix[2][2] = XDoubleToFixed(1);
    XRenderSetPictureTransform(dpy, gainPicture, &t);
}

// Brings shown in line with the list handed over. A band whose rectangle is unchanged keeps its
// window and frame; new rectangles get theirs built. The caller holds an error trap, since most
// requests here are not checked one by one.
void mw_xcm::apply(const std::vector<mw_xcm_band> &b, const std::shared_ptr<const mw_xcm_gain> &g,
                   const std::vector<unsigned long> &ex) {
    skip = std::set<unsigned long>(ex.begin(), ex.end());
    const bool gainChanged = !gainSet || (g != cpuGain && !sameGain(*g, *cpuGain));
    if (gainChanged) uploadGain(g);
    gainSet = true;
    std::vector<Shown> kept;
    for (Shown &s : shown) {
        bool stays = std::any_of(b.begin(), b.end(),
                                 [&](const mw_xcm_band &n) { return sameBand(n, s.band); });
        if (stays) {
            kept.push_back(s);
            continue;
        }
        freeBandGain(s);
        XRenderFreePicture(dpy, s.framePicture);
        // The pixmap may lie in the shared memory, so it is freed before the segment.
        XFreePixmap(dpy, s.frame);
        if (s.shm) freeShm(dpy, *s.shm);
        XRenderFreePicture(dpy, s.picture);
        XDestroyWindow(dpy, s.window);
    }
    shown.clear();
    for (const mw_xcm_band &band : b) {
        auto old = std::find_if(kept.begin(), kept.end(),
                                [&](const Shown &s) { return sameBand(s.band, band); });
        if (old != kept.end()) {
            if (gainChanged) makeBandGain(*old);
            shown.push_back(*old);
            kept.erase(old);
            continue;
        }
        Shown s;
        s.band = band;
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixmap = None;
        a.border_pixel = 0;
        a.colormap = DefaultColormap(dpy, DefaultScreen(dpy));
        a.event_mask = ExposureMask;
        s.window = XCreateWindow(
            dpy, root, band.x, band.y, unsigned(band.width), unsigned(band.height), 0, depth,
            InputOutput, visual,
            CWOverrideRedirect | CWBackPixmap | CWBorderPixel | CWColormap | CWEventMask, &a);
        // An empty input shape lets pointer events pass through to the windows below.
        XShapeCombineRectangles(dpy, s.window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
        XStoreName(dpy, s.window, "capture multiply band");
        s.picture = XRenderCreatePicture(dpy, s.window, rootFormat, 0, nullptr);
        if (path == MW_XCM_CPU) {
            s.shm = std::make_shared<ShmFrame>();
            // Without its memory the band cannot be drawn: the stream stops.
            if (!makeShm(dpy, visual, depth, band.width, band.height, *s.shm))
                failed = true;
            else if (sharedPixmaps && s.shm->image->bytes_per_line == band.width * 4) {
                // Reached only with packed rows, so image and pixmap agree on where each row
                // starts. If the server refuses, frame stays None and the ordinary pixmap below is
                // used, fetched with XShmGetImage.
                mw_x_error_scope trap(dpy);
                Pixmap p =
                    XShmCreatePixmap(dpy, root, s.shm->info.shmaddr, &s.shm->info,
                                     unsigned(band.width), unsigned(band.height), unsigned(depth));
                if (trap.errors() == 0) {
                    s.frame = p;
                    s.shm->sharedPixmap = true;
                }
            }
        }
        if (!s.frame)
            s.frame = XCreatePixmap(dpy, root, unsigned(band.width), unsigned(band.height),
                                    unsigned(depth));
        s.framePicture = XRenderCreatePicture(dpy, s.frame, rootFormat, 0, nullptr);
        makeBandGain(s);
        XMapRaised(dpy, s.window);
        shown.push_back(s);
    }
    std::lock_guard<std::mutex> hold(lock);
    windows.clear();
    for (const Shown &s : shown)
        windows.push_back(s.window);
}

void mw_xcm::freeBandGain(Shown &s) {
    if (s.gainPicture) XRenderFreePicture(dpy, s.gainPicture);
    if (s.gainPixmap) XFreePixmap(dpy, s.gainPixmap);
    s.gainPicture = None;
    s.gainPixmap = None;
    s.planes.reset();
}

void mw_xcm::makeBandGain(Shown &s) {
    freeBandGain(s);
    const mw_xcm_band &b = s.band;
    if (path == MW_XCM_CPU) {
        if (multiply != mw_xcm_multiply_cpu) return; // the program's renderer samples itself
        mw_xcm_frame f{nullptr,     b.width,      b.height, b.width, b.x, b.y,
                       screenWidth, screenHeight, 0,        0,       0};
        s.planes = std::make_shared<std::vector<uint16_t>>(mw_gain_planes(f, *cpuGain));
        return;
    }
    if (!gainPicture) return;
    XRenderPictFormat *argb = XRenderFindStandardFormat(dpy, PictStandardARGB32);
    if (!argb) return;
    // The screen-wide gain sampled once over the band, so a refresh multiplies pixel for pixel.
    s.gainPixmap = XCreatePixmap(dpy, root, unsigned(b.width), unsigned(b.height), 32);
    s.gainPicture = XRenderCreatePicture(dpy, s.gainPixmap, argb, 0, nullptr);
    // The source offset is in screen pixels; the transform set in uploadGain turns it into texels.
    XRenderComposite(dpy, PictOpSrc, gainPicture, None, s.gainPicture, b.x, b.y, 0, 0, 0, 0,
                     unsigned(b.width), unsigned(b.height));
    XRenderPictureAttributes pa{};
    // With component alpha the mask's red, green and blue each scale their own channel. Without it
    // only its alpha would count, and that is 255, so nothing would be dimmed.
    pa.component_alpha = True;
    XRenderChangePicture(dpy, s.gainPicture, CPComponentAlpha, &pa);
}

// Reads the stacking order, bottom to top, and asks the server about stale windows only. One that
// vanishes midway keeps stale set and is not viewable, so drawing skips it; windows no longer
// under the root are forgotten at the end.
void mw_xcm::refreshTracked() {
    ::Window rootReturn = None, parent = None, *children = nullptr;
    unsigned count = 0;
    std::set<::Window> present;
    // The root cannot go away under its own connection: no trap (and its round trips) needed.
    if (!XQueryTree(dpy, root, &rootReturn, &parent, &children, &count)) count = 0;
    order.assign(children, children + count);
    if (children) XFree(children);
    std::set<::Window> ours;
    for (const Shown &s : shown)
        ours.insert(s.window);
    for (::Window w : order) {
        // Tracking the bands' own windows would compose them into themselves.
        if (ours.count(w)) continue;
        present.insert(w);
        Tracked &t = tracked[w];
        if (!t.stale) continue;
        mw_x_error_scope trap(dpy);
        XWindowAttributes wa;
        if (!XGetWindowAttributes(dpy, w, &wa) || trap.errors()) {
            t.viewable = false;
            continue;
        }
        if (t.picture) XRenderFreePicture(dpy, t.picture);
        if (t.pixmap) XFreePixmap(dpy, t.pixmap);
        t.picture = None;
        t.pixmap = None;
        t.x = wa.x;
        t.y = wa.y;
        // The named pixmap includes the border, and wa.x and wa.y are its outer corner: 100 wide
        // with a border of 2 gives 104.
        t.width = wa.width + 2 * wa.border_width;
        t.height = wa.height + 2 * wa.border_width;
        t.viewable = wa.map_state == IsViewable && wa.c_class == InputOutput;
        t.argb = wa.depth == 32;
        // Made once and kept when the pixmap is renewed. It reports when the damage turns from
        // empty to non-empty and then stays silent until run subtracts it.
        if (!t.damage) t.damage = XDamageCreate(dpy, w, XDamageReportNonEmpty);
        if (t.viewable) {
            t.pixmap = XCompositeNameWindowPixmap(dpy, w);
            XRenderPictFormat *f = XRenderFindVisualFormat(dpy, wa.visual);
            XRenderPictureAttributes pa{};
            pa.subwindow_mode = IncludeInferiors;
            if (f) t.picture = XRenderCreatePicture(dpy, t.pixmap, f, CPSubwindowMode, &pa);
        }
        if (trap.errors()) {
            // It went away meanwhile: skipped for this frame, looked at again next time.
            t.viewable = false;
            continue;
        }
        t.stale = false;
    }
    for (auto it = tracked.begin(); it != tracked.end();) {
        ::Window w = it->first;
        // Step on first: forget erases the entry and would leave the iterator invalid.
        ++it;
        if (!present.count(w)) forget(w);
    }
}

void mw_xcm::draw() {
    refreshTracked(); // and the stacking order

    // The root's background, when a desktop set one; looked up again when it changes.
    if (backgroundStale) {
        mw_x_error_scope trap(dpy);
        if (background) XRenderFreePicture(dpy, background);
        background = None;
        backgroundStale = false;
        Atom type = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(dpy, root, rootPixmapAtom, 0, 1, False, XA_PIXMAP, &type, &format,
                               &n, &after, &data) == Success &&
            data && n == 1 && format == 32) {
            Pixmap p = *reinterpret_cast<Pixmap *>(data);
            background = XRenderCreatePicture(dpy, p, rootFormat, 0, nullptr);
        }
        if (data) XFree(data);
        if (trap.errors()) background = None;
    }

    // One trap over every request of the refresh: a window that went away meanwhile fails
    // only its own composites; the windows drawn are looked at again next time.
    mw_x_error_trap trap;
    mw_x_error_trap_begin(&trap, dpy);
    drawn.clear();
    if (path == MW_XCM_CPU)
        drawOnCpu();
    else
        for (const Shown &s : shown)
            compose(s);
    if (mw_x_error_trap_end(&trap) > 0) { // synced: every band is on its window
        for (::Window w : drawn)
            if (auto it = tracked.find(w); it != tracked.end()) it->second.stale = true;
        backgroundStale = true; // its pixmap may be the one that went away
    }
    ++frames;
}

// One band's frame, composed bottom to top. Requests only, no round trip: the caller traps
// the errors of the whole refresh at once.
void mw_xcm::compose(const Shown &s) {
    const mw_xcm_band &b = s.band;
    const XRenderColor black{0, 0, 0, 0xffff};
    // The topmost opaque window that covers the whole band hides everything under it.
    size_t from = 0;
    // The scan runs to the top, so the last match wins: covering windows at 2 and 5 leave from at
    // 6, stepped back to 5, and those at 0 to 4 are not drawn.
    for (size_t i = 0; i < order.size(); ++i) {
        auto it = tracked.find(order[i]);
        if (it == tracked.end() || skip.count(order[i])) continue;
        const Tracked &t = it->second;
        if (t.viewable && t.picture && !t.argb && t.x <= b.x && t.y <= b.y &&
            t.x + t.width >= b.x + b.width && t.y + t.height >= b.y + b.height)
            from = i + 1;
    }
    const bool covered = from > 0;
    if (covered) --from; // start with that window
    // Where every window drawn is opaque, each goes through the gain straight into the band
    // window: the product of a copy is the copy of the product, and the pass over the frame
    // is saved. A translucent one blends with what lies under it, so it needs the frame.
    bool direct = path == MW_XCM_RENDER && s.gainPicture;
    for (size_t i = from; i < order.size() && direct; ++i) {
        auto it = tracked.find(order[i]);
        if (it == tracked.end() || skip.count(order[i])) continue;
        const Tracked &t = it->second;
        if (t.viewable && t.picture && t.argb && overlaps(t, b)) direct = false;
    }
    const Picture target = direct ? s.picture : s.framePicture;
    const Picture mask = direct ? s.gainPicture : None;
    // A covered band needs no backdrop, as its first window overwrites every pixel. The black fill
    // takes no mask because black times the gain is black.
    if (!covered && background)
        XRenderComposite(dpy, PictOpSrc, background, mask, target, b.x, b.y, 0, 0, 0, 0,
                         unsigned(b.width), unsigned(b.height));
    else if (!covered)
        XRenderFillRectangle(dpy, PictOpSrc, target, &black, 0, 0, unsigned(b.width),
                             unsigned(b.height));
    for (size_t i = from; i < order.size(); ++i) {
        ::Window w = order[i];
        auto it = tracked.find(w);
        if (it == tracked.end() || skip.count(w)) continue;
        const Tracked &t = it->second;
        if (!t.viewable || !t.picture) continue;
        // Clips the window to the band. A window at x 100, 300 wide, and a band at x 200, 400
        // wide, share 200 to 400: the copy is 200 wide, starting 100 into the window and 0 into
        // the band.
        int x0 = std::max(b.x, t.x), y0 = std::max(b.y, t.y);
        int x1 = std::min(b.x + b.width, t.x + t.width);
        int y1 = std::min(b.y + b.height, t.y + t.height);
        if (x1 <= x0 || y1 <= y0) continue;
        XRenderComposite(dpy, t.argb ? PictOpOver : PictOpSrc, t.picture, mask, target, x0 - t.x,
                         y0 - t.y, x0 - b.x, y0 - b.y, x0 - b.x, y0 - b.y, unsigned(x1 - x0),
                         unsigned(y1 - y0));
        drawn.push_back(w);
    }
    if (direct) return;
    if (path == MW_XCM_CPU && s.shm && s.shm->image) return; // multiplied by the caller
    XRenderComposite(dpy, PictOpSrc, s.framePicture, s.gainPicture, s.picture, 0, 0, 0, 0, 0, 0,
                     unsigned(b.width), unsigned(b.height));
}

// Band by band, the server composing the next frame while the workers multiply this one.
void mw_xcm::drawOnCpu() {
    if (shown.empty()) return;
    compose(shown[0]);
    for (size_t i = 0; i < shown.size(); ++i) {
        const Shown &s = shown[i];
        // Either branch waits for the server, so the frame is complete before the CPU touches it.
        if (s.shm && s.shm->image && !s.shm->sharedPixmap)
            XShmGetImage(dpy, s.frame, s.shm->image, 0, 0, AllPlanes);
        else
            XSync(dpy, False); // a frame in a shared pixmap is complete once the server answered
        if (i + 1 < shown.size()) {
            // Each band has its own frame, so the server can fill the next while this one is
            // multiplied. The flush sends the requests now; left in Xlib's buffer they would wait
            // until the multiply is over.
            compose(shown[i + 1]);
            XFlush(dpy);
        }
        multiplyBand(s);
        showBand(s);
    }
}

// The built-in multiply in row ranges of about 64K pixels spread over the workers; a program's
// renderer on this thread.
void mw_xcm::multiplyBand(const Shown &s) {
    if (!s.shm || !s.shm->image) return;
    const mw_xcm_band &b = s.band;
    XImage *img = s.shm->image;
    mw_xcm_frame f{reinterpret_cast<uint32_t *>(img->data),
                   b.width,
                   b.height,
                   img->bytes_per_line / 4,
                   b.x,
                   b.y,
                   screenWidth,
                   screenHeight,
                   uint32_t(visual->red_mask),
                   uint32_t(visual->green_mask),
                   uint32_t(visual->blue_mask)};
    // A program's own multiply has no planes: it gets the whole band in one call, and is left out
    // when the gain has no width, so the frame is then shown as composed.
    if (!s.planes) {
        if (cpuGain->width > 0 && multiply != mw_xcm_multiply_cpu)
            multiply(multiplyCtx, f, *cpuGain);
        return;
    }
    rowJobs.clear();
    // A band 1920 wide gets 34 rows a job, so 1080 rows make 32 jobs, the last of 26 rows; one
    // wider than 65536 still gets one row. The ranges do not overlap, so the workers need no lock.
    const int step = std::max(1, 65536 / std::max(1, b.width));
    for (int y = 0; y < b.height; y += step)
        rowJobs.push_back({f, s.planes->data(), y, std::min(b.height, y + step)});
    if (!pool) pool = std::make_unique<mw_gpu_detail::ThreadPool>(cpuWorkers());
    pool->run(rowJobs.size(), [this](size_t i) {
        const RowJob &j = rowJobs[i];
        mw_gain_multiply_rows(j.frame, j.planes, j.from, j.to);
    });
}

void mw_xcm::showBand(const Shown &s) {
    if (!s.shm || !s.shm->image) return;
    const mw_xcm_band &b = s.band;
    // XShmPutImage is asked for no completion event: requests run in order, so the next
    // XShmGetImage writes this memory only after the server has read it for the put.
    if (s.shm->sharedPixmap)
        XCopyArea(dpy, s.frame, s.window, gc, 0, 0, unsigned(b.width), unsigned(b.height), 0, 0);
    else
        XShmPutImage(dpy, s.window, gc, s.shm->image, 0, 0, 0, 0, unsigned(b.width),
                     unsigned(b.height), False);
}

// Raises only when needed, because a raise brings ConfigureNotify events, on which run calls this
// again; with several bands an unconditional raise would keep itself going.
void mw_xcm::raiseBands() {
    if (shown.empty()) return;
    ::Window rootReturn = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, root, &rootReturn, &parent, &children, &count)) return;
    std::set<::Window> ours;
    for (const Shown &s : shown)
        ours.insert(s.window);
    // Every band must lie above every viewable window that is not a band.
    bool above = false, needed = false;
    // Children come bottom to top. A band followed by a viewable menu sets needed; a hidden window
    // above a band does not, nor does a desktop window below it.
    for (unsigned i = 0; i < count; ++i) {
        if (ours.count(children[i])) {
            above = true;
            continue;
        }
        auto it = tracked.find(children[i]);
        if (above && it != tracked.end() && it->second.viewable) needed = true;
    }
    if (children) XFree(children);
    if (!needed) return;
    for (const Shown &s : shown)
        XRaiseWindow(dpy, s.window);
}

// On a lost connection nothing is sent and only the handle is closed. Otherwise an empty update
// frees bands and gain through apply, and redirection is undone before closing. Does nothing when
// the display never opened.
void mw_xcm::tearDown() {
    if (!dpy) return;
    if (!mw_x_lost()) {
        mw_x_error_scope trap(dpy);
        for (auto it = tracked.begin(); it != tracked.end();)
            forget((it++)->first);
        apply({}, std::make_shared<const mw_xcm_gain>(), {});
        if (background) XRenderFreePicture(dpy, background);
        XCompositeUnredirectSubwindows(dpy, root, CompositeRedirectAutomatic);
        if (gc) XFreeGC(dpy, gc);
    }
    mw_x_close(dpy);
    dpy = nullptr;
}

void mw_xcm::run() {
    if (!setUp()) {
        failed = true;
        tearDown();
        return;
    }
    bool dirty = true;
    for (;;) {
        std::vector<mw_xcm_band> b;
        std::shared_ptr<const mw_xcm_gain> g;
        std::vector<unsigned long> ex;
        bool take = false;
        {
            // Copies are taken under the lock and applied after it, so callers do not wait for the
            // X server.
            std::lock_guard<std::mutex> hold(lock);
            if (stop) break;
            if (changed) {
                b = bands;
                g = gain;
                ex = excluded;
                changed = false;
                take = true;
            }
        }
        if (take) {
            mw_x_error_scope trap(dpy);
            apply(b, g, ex);
            // An error here is final, unlike one during a refresh, which can come from a window
            // closing.
            if (trap.errors() || failed) {
                failed = true;
                break;
            }
            dirty = true;
        }
        bool restack = false;
        while (XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == damageEvent + XDamageNotify) {
                auto *d = reinterpret_cast<XDamageNotifyEvent *>(&ev);
                mw_x_error_scope trap(dpy);
                // Emptying the damage lets the next change report again. It happens before the
                // drawing, so a change made meanwhile brings a new event and another refresh. The
                // trap covers a window already gone, its damage with it.
                XDamageSubtract(dpy, d->damage, None, None);
                dirty = true;
                continue;
            }
            switch (ev.type) {
            case ConfigureNotify:
            case MapNotify:
            case UnmapNotify: {
                ::Window w = ev.type == ConfigureNotify ? ev.xconfigure.window
                             : ev.type == MapNotify     ? ev.xmap.window
                                                        : ev.xunmap.window;
                if (auto it = tracked.find(w); it != tracked.end()) it->second.stale = true;
                // Something new on top, or moved up the stack: the bands may be under it.
                restack = restack || ev.type != UnmapNotify;
                dirty = true;
                break;
            }
            case DestroyNotify:
                forget(ev.xdestroywindow.window);
                dirty = true;
                break;
            case CreateNotify:
            case ReparentNotify:
            case Expose:
                dirty = true;
                break;
            case PropertyNotify:
                if (ev.xproperty.atom == rootPixmapAtom) dirty = backgroundStale = true;
                break;
            default:
                break;
            }
        }
        if (mw_x_lost()) {
            failed = true;
            break;
        }
        if (restack) {
            refreshTracked();
            raiseBands();
        }
        if (dirty && !shown.empty()) {
            draw();
            dirty = false;
        }
        if (mw_x_lost()) {
            failed = true;
            break;
        }
        pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wake[0], POLLIN, 0}};
        // Events already in Xlib's queue would not wake poll, so it is skipped while there are
        // some; revents then stays 0 and the pipe is drained in a later round. The pause lasts at
        // most 250 ms.
        if (XPending(dpy) == 0) poll(fds, 2, 250);
        if (fds[1].revents & POLLIN) {
            char buf[64];
            while (read(wake[0], buf, sizeof buf) > 0) {
            }
        }
    }
    tearDown();
}

// Serves as the default and as a mark: makeBandGain and multiplyBand compare with its address and
// use the prepared planes instead of calling it. Called directly, it samples the gain anew and
// multiplies on the caller's thread.
void mw_xcm_multiply_cpu(void *, const mw_xcm_frame &f, const mw_xcm_gain &g) {
    const std::vector<uint16_t> planes = mw_gain_planes(f, g);
    if (!planes.empty()) mw_gain_multiply_rows(f, planes.data(), 0, f.height);
}

bool mw_xcm_available(const char *display) {
    Display *dpy = mw_x_open(display);
    if (!dpy) return false;
    int damageEvent = 0;
    bool ok = pathsPresent(dpy, &damageEvent) != 0;
    mw_x_close(dpy);
    return ok;
}

// Checks the display on a short-lived connection, so an unusable one gives null at once. The
// thread opens its own later; a failure there shows in mw_xcm_failed.
mw_xcm *mw_xcm_create(const char *display, mw_xcm_path path, mw_xcm_multiply_fn multiply,
                      void *ctx) {
    Display *dpy = mw_x_open(display);
    if (!dpy) return nullptr;
    int damageEvent = 0;
    mw_xcm_path chosen = choosePath(pathsPresent(dpy, &damageEvent), path);
    mw_x_close(dpy);
    if (chosen == MW_XCM_AUTO) return nullptr;
    auto *m = new mw_xcm;
    m->display = display ? display : "";
    m->wanted = chosen;
    m->path = chosen;
    if (multiply) {
        m->multiply = multiply;
        m->multiplyCtx = ctx;
    }
    if (pipe2(m->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        delete m;
        return nullptr;
    }
    // Started last: the thread reads wanted, multiply and the pipe without the lock.
    m->thread = std::thread([m] { m->run(); });
    return m;
}

// The thread may sit in poll, so the byte wakes it to see stop. The join waits for its tearDown,
// after which the thread no longer uses the pipe or the object. Null is ignored.
void mw_xcm_destroy(mw_xcm *m) {
    if (!m) return;
    {
        std::lock_guard<std::mutex> hold(m->lock);
        m->stop = true;
    }
    ssize_t ignored = write(m->wake[1], "x", 1);
    (void)ignored;
    if (m->thread.joinable()) m->thread.join();
    close(m->wake[0]);
    close(m->wake[1]);
    delete m;
}

// Returns false and changes nothing when m is null, a side is negative or above 4096, or the texel
// count does not fit: 2 by 2 needs 16 values. Bands without area and those past the first 8 are
// dropped. True means handed over, not yet shown.
bool mw_xcm_update(mw_xcm *m, const std::vector<mw_xcm_band> &bands, const mw_xcm_gain &gain,
                   const std::vector<unsigned long> &excluded) {
    if (!m) return false;
    if (gain.width < 0 || gain.height < 0 || gain.width > kMaxGainSide ||
        gain.height > kMaxGainSide ||
        gain.rgba.size() != size_t(gain.width) * size_t(gain.height) * 4)
        return false;
    std::vector<mw_xcm_band> kept;
    for (const mw_xcm_band &b : bands)
        if (b.width > 0 && b.height > 0 && int(kept.size()) < kMaxBands) kept.push_back(b);
    std::shared_ptr<const mw_xcm_gain> last;
    {
        std::lock_guard<std::mutex> hold(m->lock);
        last = m->gain;
    }
    // Made outside the lock, so copying the texels does not hold up the thread. The serial is
    // compared first, which spares the texel comparison when it differs.
    std::shared_ptr<const mw_xcm_gain> next =
        last && last->serial == gain.serial && sameGain(*last, gain)
            ? last
            : std::make_shared<const mw_xcm_gain>(gain);
    {
        std::lock_guard<std::mutex> hold(m->lock);
        m->bands = std::move(kept);
        m->gain = std::move(next);
        m->excluded = excluded;
        m->changed = true;
    }
    // A write that fails on a full pipe does no harm: the bytes in it already wake the thread.
    ssize_t ignored = write(m->wake[1], "x", 1);
    (void)ignored;
    return true;
}

bool mw_xcm_failed(const mw_xcm *m) {
    return !m || m->failed;
}

mw_xcm_path mw_xcm_path_of(const mw_xcm *m) {
    return m ? m->path.load() : MW_XCM_AUTO;
}

bool mw_xcm_deep(const mw_xcm *m) {
    return m && m->deep;
}

uint64_t mw_xcm_frames(const mw_xcm *m) {
    return m ? m->frames.load() : 0;
}

// Gives a copy, empty until the thread has applied a first update.
std::vector<unsigned long> mw_xcm_band_windows(const mw_xcm *m) {
    if (!m) return {};
    std::lock_guard<std::mutex> hold(const_cast<mw_xcm *>(m)->lock);
    return m->windows;
}
