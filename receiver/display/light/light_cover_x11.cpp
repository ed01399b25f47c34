/*
 * Covers a screen with an SDL window on X and paints it from frames composed in memory. The table
 * built at the end routes the cover's requests to the functions here, with one mw_light_cover_x11
 * as their context. Showing the window first saves the root's image as the underlay; picture
 * frames handed over later overwrite parts of it, and a draw composes the layers over it into the
 * window's surface. The window must have been made before it can be shown, and draws and
 * hand-overs are refused while it is hidden. Looking at other programs' windows happens under an X
 * error trap, since those can vanish between two requests.
 */
#include "receiver/display/light/light_cover_x11.h"

#include "platform/xconn/x_error_trap.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

struct mw_light_cover_x11 {
    // Set once SDL's video subsystem was started here, so that destroy gives back exactly that one
    // start.
    bool video = false;
    SDL_Window *window = nullptr;
    Display *dpy = nullptr;
    // 0 until surface_of has read it from SDL; it changes when SDL makes the window again.
    Window xwin = 0;
    mw_light_rect frame{};
    bool shown = false;
    // Opaque BGRA words in rows of frame.w without padding. Empty while the cover is hidden.
    std::vector<uint32_t> underlay; // frame.w × frame.h
    // Used when the surface's rows are padded and cannot be composed into directly.
    std::vector<uint32_t> composed;
    std::unique_ptr<mw::ui::Surface> layers; // the layers' frame, kept between frames
};

namespace {

// X errors from windows that go away while they are looked at are not failures here: trapped
// for the scope (main thread only), after the requests before it were answered.
using XErrorTrap = mw_x_error_scope;

mw_light_cover_x11 *of(void *ctx) {
    return static_cast<mw_light_cover_x11 *>(ctx);
}

// A null picture, or one whose display SDL cannot tell, falls back to display 0. The scale is 1
// because the frame is already in the units the window is made in.
bool screen_of(void *, const void *picture, mw_light_rect *frame, double *scale) {
    int index = 0;
    if (picture) {
        index = SDL_GetWindowDisplayIndex(
            const_cast<SDL_Window *>(static_cast<const SDL_Window *>(picture)));
        if (index < 0) index = 0;
    }
    // Also catches a failed count: SDL answers a negative number then, which is below index 0 too.
    if (SDL_GetNumVideoDisplays() <= index) return false;
    SDL_Rect r;
    if (SDL_GetDisplayBounds(index, &r) != 0 || r.w <= 0 || r.h <= 0) return false;
    *frame = mw_light_rect{r.x, r.y, r.w, r.h};
    *scale = 1;
    return true;
}

// The root's image under the frame, before the cover is mapped over it.
void read_root(mw_light_cover_x11 *x) {
    const size_t n = size_t(x->frame.w) * size_t(x->frame.h);
    // Opaque black first, so that a missing display or a failed read still leaves a full underlay
    // of the right size.
    x->underlay.assign(n, 0xFF000000u);
    if (!x->dpy) return;
    // XGetImage raises an X error when the rectangle does not lie wholly on the root; trapped, it
    // comes back as a null image instead of ending the program.
    XErrorTrap trap(x->dpy);
    XImage *img = XGetImage(x->dpy, DefaultRootWindow(x->dpy), x->frame.x, x->frame.y,
                            unsigned(x->frame.w), unsigned(x->frame.h), AllPlanes, ZPixmap);
    if (!img) return;
    // Rows are stepped by bytes_per_line, which may include padding. The top byte of a 24-bit-deep
    // pixel is undefined, so the alpha is forced to opaque.
    if (img->bits_per_pixel == 32) {
        for (int y = 0; y < x->frame.h; ++y) {
            const auto *row = reinterpret_cast<const uint32_t *>(
                img->data + size_t(y) * size_t(img->bytes_per_line));
            uint32_t *dst = x->underlay.data() + size_t(y) * size_t(x->frame.w);
            for (int i = 0; i < x->frame.w; ++i)
                dst[i] = row[i] | 0xFF000000u;
        }
    } else {
        for (int y = 0; y < x->frame.h; ++y)
            for (int i = 0; i < x->frame.w; ++i)
                x->underlay[size_t(y) * size_t(x->frame.w) + size_t(i)] =
                    uint32_t(XGetPixel(img, i, y)) | 0xFF000000u;
    }
    XDestroyImage(img);
}

// Sets a hint for the scope and puts back what it was.
struct ScopedHint {
    const char *name;
    bool had;
    std::string old;
    ScopedHint(const char *n, const char *value) : name(n) {
        const char *was = SDL_GetHint(n);
        // Kept apart from the text, so that a hint that was not set is reset afterwards rather
        // than set to something.
        had = was != nullptr;
        // A copy is needed: SDL may free the string behind `was` when the hint is set.
        old = was ? was : "";
        SDL_SetHint(n, value);
    }
    ~ScopedHint() {
        if (had)
            SDL_SetHint(name, old.c_str());
        else
            SDL_ResetHint(name);
    }
    // A copy would put the old value back twice, the second time perhaps over a newer one.
    ScopedHint(const ScopedHint &) = delete;
    ScopedHint &operator=(const ScopedHint &) = delete;
};

// The window's surface. The frames go through X's own image path: an accelerated surface would
// make the window again (a GL one), so both hints stand whenever SDL may make it again, and the
// X window is read again afterwards.
SDL_Surface *surface_of(mw_light_cover_x11 *x) {
    SDL_Surface *s = nullptr;
    {
        ScopedHint override_redirect(SDL_HINT_X11_FORCE_OVERRIDE_REDIRECT, "1");
        ScopedHint plain(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        // SDL owns this surface and a resize makes it invalid, so it is fetched again for a draw
        // and is not freed here.
        s = SDL_GetWindowSurface(x->window);
    }
    SDL_SysWMinfo wm;
    // SDL reads the version to know the struct's layout, so it must be filled in before the call.
    SDL_VERSION(&wm.version);
    // True at the first call, when xwin is still 0, and again after SDL made the window anew. The
    // input shape belongs to the X window, so a new one needs it set again. Under another video
    // driver dpy stays null and the X requests elsewhere are skipped.
    if (SDL_GetWindowWMInfo(x->window, &wm) && wm.subsystem == SDL_SYSWM_X11 &&
        wm.info.x11.window != x->xwin) {
        x->dpy = wm.info.x11.display;
        x->xwin = wm.info.x11.window;
        // It ignores the pointer: an empty input shape lets clicks through to what lies beneath.
        int shape_event = 0, shape_error = 0;
        if (XShapeQueryExtension(x->dpy, &shape_event, &shape_error))
            XShapeCombineRectangles(x->dpy, x->xwin, ShapeInput, 0, 0, nullptr, 0, ShapeSet,
                                    Unsorted);
    }
    return s;
}

bool make(void *ctx, mw_light_rect frame) {
    mw_light_cover_x11 *x = of(ctx);
    // A window already made keeps its place; moving it is left to set_frame.
    if (x->window) return true;
    {
        // Override-redirect only for this window: the hint is read when it is made.
        ScopedHint override_redirect(SDL_HINT_X11_FORCE_OVERRIDE_REDIRECT, "1");
        x->window = SDL_CreateWindow("mw.light", frame.x, frame.y, frame.w, frame.h,
                                     SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS);
    }
    if (!x->window) {
        fprintf(stderr, "[light] the covering window could not be made: %s\n", SDL_GetError());
        return false;
    }
    // Called for its side effect: it fills dpy and xwin, which order_front needs for reading the
    // root and raising the window before the first draw.
    surface_of(x);
    x->frame = frame;
    return true;
}

// The underlay is left alone. After a change of size hand_over_read turns frames away until an
// underlay of the new size exists, from a draw or from the next showing.
void set_frame(void *ctx, mw_light_rect frame) {
    mw_light_cover_x11 *x = of(ctx);
    if (!x->window) return;
    SDL_SetWindowPosition(x->window, frame.x, frame.y);
    SDL_SetWindowSize(x->window, frame.w, frame.h);
    x->frame = frame;
}

void order_front(void *ctx) {
    mw_light_cover_x11 *x = of(ctx);
    if (!x->window) return;
    if (!x->shown) {
        // Must come before the window is mapped, or the image would hold the cover itself. A call
        // while shown skips this and just raises the window.
        read_root(x);
        SDL_ShowWindow(x->window);
        x->shown = true;
    }
    if (x->dpy && x->xwin) {
        XRaiseWindow(x->dpy, x->xwin);
        XSync(x->dpy, False);
    }
}

void order_out(void *ctx) {
    mw_light_cover_x11 *x = of(ctx);
    if (!x->window || !x->shown) return;
    SDL_HideWindow(x->window);
    // Returns after the server has handled the unmapping, not merely after it was queued.
    if (x->dpy) XSync(x->dpy, False);
    x->shown = false;
    x->underlay.clear();
}

// Asks the server rather than trusting the flag; a window that is gone counts as not visible. The
// flag answers when there is no X window to ask about.
bool visible(void *ctx) {
    mw_light_cover_x11 *x = of(ctx);
    if (!x->dpy || !x->xwin) return x->shown;
    XErrorTrap trap(x->dpy);
    XWindowAttributes a;
    return XGetWindowAttributes(x->dpy, x->xwin, &a) && a.map_state == IsViewable;
}

// The root's mapped children, front to back.
std::vector<Window> mapped_front_to_back(Display *dpy) {
    std::vector<Window> out;
    Window root_ret = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root_ret, &parent, &children, &n)) return out;
    // XQueryTree lists children bottom to top, so the walk goes backwards: with n = 3 it visits 2,
    // 1, 0. Windows that went away meanwhile fail the attribute request and are left out; the
    // caller holds the error trap.
    for (unsigned i = n; i-- > 0;) {
        XWindowAttributes a;
        if (XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable)
            out.push_back(children[i]);
    }
    if (children) XFree(children);
    return out;
}

// Shown, and no window in front of it covers all of it.
bool seen(void *ctx) {
    mw_light_cover_x11 *x = of(ctx);
    if (!visible(ctx) || !x->dpy) return false;
    XErrorTrap trap(x->dpy);
    // Going down from the top, reaching the cover first means nothing before it hid it. One window
    // must cover the whole frame to count; several that hide it together do not.
    for (Window w : mapped_front_to_back(x->dpy)) {
        if (w == x->xwin) return true;
        XWindowAttributes a;
        if (!XGetWindowAttributes(x->dpy, w, &a)) continue;
        // For a frame at 0,0 of 1920 × 1080, a window at -10,-10 of 1940 × 1100 reaches 1930,1090
        // and so covers it.
        if (a.x <= x->frame.x && a.y <= x->frame.y && a.x + a.width >= x->frame.x + x->frame.w &&
            a.y + a.height >= x->frame.y + x->frame.h)
            return false;
    }
    return false;
}

bool picture_full_screen(void *, const void *picture) {
    if (!picture) return false;
    const Uint32 flags =
        SDL_GetWindowFlags(const_cast<SDL_Window *>(static_cast<const SDL_Window *>(picture)));
    // SDL's desktop full-screen flag contains this bit, so both kinds of full screen answer yes.
    return (flags & SDL_WINDOW_FULLSCREEN) != 0;
}

// Takes the class of the window itself, else the first one found among its direct children. Both
// strings of a hint belong to the caller and are freed here. Needs the caller's error trap.
std::string owner_of(Display *dpy, Window w) {
    XClassHint hint{};
    if (XGetClassHint(dpy, w, &hint)) {
        std::string owner = hint.res_class ? hint.res_class : "";
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        if (!owner.empty()) return owner;
    }
    // A window manager's frame: its client's class.
    Window root_ret = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    std::string owner;
    if (XQueryTree(dpy, w, &root_ret, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && owner.empty(); ++i)
            if (XGetClassHint(dpy, children[i], &hint)) {
                owner = hint.res_class ? hint.res_class : "";
                if (hint.res_name) XFree(hint.res_name);
                if (hint.res_class) XFree(hint.res_class);
            }
        if (children) XFree(children);
    }
    return owner;
}

int windows_front_to_back(void *ctx, mw_light_window_entry *out, int max) {
    mw_light_cover_x11 *x = of(ctx);
    if (!x->dpy || max <= 0) return 0;
    XErrorTrap trap(x->dpy);
    const std::vector<Window> windows = mapped_front_to_back(x->dpy);
    int count = 0;
    for (size_t i = 0; i < windows.size() && count < max; ++i) {
        mw_light_window_entry &e = out[count++];
        e = mw_light_window_entry{};
        e.is_cover = windows[i] == x->xwin;
        // The string from owner_of lives until the call ends, so its pointer holds here. Names are
        // cut to 47 characters and the closing zero.
        snprintf(e.owner, sizeof e.owner, "%s",
                 e.is_cover ? "mw.light" : owner_of(x->dpy, windows[i]).c_str());
        // The stacking position from the bottom stands for the level; the cover keeps its own.
        e.level = e.is_cover ? MW_LIGHT_LEVEL : int(windows.size() - i);
    }
    return count;
}

} // namespace

mw_light_cover_x11 *mw_light_cover_x11_create(void) {
    auto x = std::make_unique<mw_light_cover_x11>();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "[light] no display for the covering window: %s\n", SDL_GetError());
        return nullptr;
    }
    x->video = true;
    return x.release();
}

// The window goes before the video subsystem it lives in; the struct itself is freed last, on
// return.
void mw_light_cover_x11_destroy(mw_light_cover_x11 *x) {
    if (!x) return;
    std::unique_ptr<mw_light_cover_x11> owned(x);
    if (x->window) SDL_DestroyWindow(x->window);
    if (x->video) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

mw_light_window_ops mw_light_cover_x11_ops(mw_light_cover_x11 *x) {
    mw_light_window_ops ops{};
    ops.screen_of = screen_of;
    ops.make = make;
    ops.set_frame = set_frame;
    ops.order_front = order_front;
    ops.order_out = order_out;
    ops.visible = visible;
    ops.seen = seen;
    ops.picture_full_screen = picture_full_screen;
    ops.windows_front_to_back = windows_front_to_back;
    ops.ctx = x;
    return ops;
}

unsigned long mw_light_cover_x11_window(const mw_light_cover_x11 *x) {
    return x ? x->xwin : 0;
}

namespace {

// Clips the picture's rectangle to the cover's and has `read` fill that part of the underlay in
// place. With the cover at x = 0 and 1920 wide, a picture 800 wide at x = -100 gives x0 = 0 and x1
// = 700: the reader is asked for 700 columns from its own column 100.
void hand_over_read(mw_light_cover_x11 *x, int screen_x, int screen_y, int width, int height,
                    mw_light_frame_read_fn read, void *read_ctx) {
    if (!x || !x->shown || !read || width <= 0 || height <= 0) return;
    // After a resize the underlay may still have the old size, and the offsets below would then
    // point at the wrong rows or past its end.
    if (x->underlay.size() != size_t(x->frame.w) * size_t(x->frame.h)) return;
    // The part of the frame that lies under the cover (in 64 bits: the place is the window's).
    const int64_t x0 = std::max<int64_t>(screen_x, x->frame.x);
    const int64_t y0 = std::max<int64_t>(screen_y, x->frame.y);
    const int64_t x1 =
        std::min<int64_t>(int64_t(screen_x) + width, int64_t(x->frame.x) + x->frame.w);
    const int64_t y1 =
        std::min<int64_t>(int64_t(screen_y) + height, int64_t(x->frame.y) + x->frame.h);
    // Rectangles that merely touch share no pixels.
    if (x1 <= x0 || y1 <= y0) return;
    uint32_t *dst =
        x->underlay.data() + size_t(y0 - x->frame.y) * size_t(x->frame.w) + size_t(x0 - x->frame.x);
    read(read_ctx, int(x0 - screen_x), int(y0 - screen_y), int(x1 - x0), int(y1 - y0), dst,
         x->frame.w);
}

} // namespace

void mw_light_cover_x11_frame_offered(mw_light_cover_x11 *x, const mw_light_backdrop *b, double now,
                                      int screen_x, int screen_y, int width, int height,
                                      mw_light_frame_read_fn read, void *read_ctx) {
    // An opaque cover hides the underlay, so the cost of reading the frame is saved.
    if (!x || !b || !mw_light_is_up(b) || mw_light_opaque_at(b, now)) return;
    hand_over_read(x, screen_x, screen_y, width, height, read, read_ctx);
}

void mw_light_cover_x11_hand_over(mw_light_cover_x11 *x, const uint32_t *bgra, int width,
                                  int height, int pitch, int screen_x, int screen_y) {
    // The pitch is in words; one below the width would make rows overlap.
    if (!bgra || pitch < width) return;
    struct Frame {
        const uint32_t *bgra;
        int pitch;
    } frame{bgra, pitch};
    // Captures nothing, so that it converts to the plain function pointer; the frame travels
    // through the context. It may live on the stack because the read is done before this function
    // returns.
    const mw_light_frame_read_fn copy = [](void *ctx, int fx, int fy, int w, int h, uint32_t *dst,
                                           int dst_pitch) {
        const Frame &f = *static_cast<const Frame *>(ctx);
        for (int y = 0; y < h; ++y)
            memcpy(dst + size_t(y) * size_t(dst_pitch),
                   f.bgra + size_t(fy + y) * size_t(f.pitch) + size_t(fx), size_t(w) * 4);
        return 0;
    };
    hand_over_read(x, screen_x, screen_y, width, height, copy, &frame);
}

int mw_light_cover_x11_draw(mw_light_cover_x11 *x, const mw_light_backdrop *b, double now) {
    if (!x || !x->window || !x->shown) return -1;
    SDL_Surface *s = surface_of(x);
    if (!s || s->format->BytesPerPixel != 4 || s->w <= 0 || s->h <= 0) return -1;
    const int w = s->w, h = s->h;
    const size_t n = size_t(w) * size_t(h);
    // The surface can have another size than the saved image after a resize; the old content no
    // longer fits, so it is replaced with opaque black.
    if (x->underlay.size() != n) x->underlay.assign(n, 0xFF000000u);
    // The window surface is 32-bit xRGB: the composed BGRA words as they are, composed straight
    // into it when its rows lie as the underlay's do.
    if (SDL_MUSTLOCK(s)) SDL_LockSurface(s);
    if (s->pitch == w * 4) {
        mw_light_compose(b, x->underlay.data(), static_cast<uint32_t *>(s->pixels), w, h, w, now,
                         &x->layers);
    } else {
        x->composed.resize(n);
        mw_light_compose(b, x->underlay.data(), x->composed.data(), w, h, w, now, &x->layers);
        // Copied row by row, since the surface's pitch is in bytes and longer than the composed
        // rows.
        for (int y = 0; y < h; ++y)
            memcpy(static_cast<uint8_t *>(s->pixels) + size_t(y) * size_t(s->pitch),
                   x->composed.data() + size_t(y) * size_t(w), size_t(w) * 4);
    }
    if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
    if (SDL_UpdateWindowSurface(x->window) != 0) return -1;
    // Waits for the server, so frames drawn faster than it handles them do not pile up.
    if (x->dpy) XSync(x->dpy, False);
    return 0;
}
