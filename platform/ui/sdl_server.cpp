#include "platform/ui/sdl_server.h"

#include "platform/ui/animation.h"
#include "platform/ui/selectable_text_view.h"
#include "platform/ui/x_outputs.h"
#include "platform/xconn/x_connection.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <cairo.h>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

namespace mw::ui {

namespace {

uint32_t macModifiers(uint16_t mod) {
    uint32_t m = 0;
    if (mod & KMOD_SHIFT) m |= Modifier::shift;
    if (mod & KMOD_CTRL) m |= Modifier::control;
    if (mod & KMOD_ALT) m |= Modifier::option;
    if (mod & KMOD_GUI) m |= Modifier::command;
    if (mod & KMOD_CAPS) m |= Modifier::capsLock;
    return m;
}

// Modifier keys alone are flag changes on the Mac, not key presses.
bool isModifierKey(SDL_Scancode code) {
    switch (code) {
    case SDL_SCANCODE_LSHIFT:
    case SDL_SCANCODE_RSHIFT:
    case SDL_SCANCODE_LCTRL:
    case SDL_SCANCODE_RCTRL:
    case SDL_SCANCODE_LALT:
    case SDL_SCANCODE_RALT:
    case SDL_SCANCODE_LGUI:
    case SDL_SCANCODE_RGUI:
    case SDL_SCANCODE_CAPSLOCK:
        return true;
    default:
        return false;
    }
}

// What a key types, for key equivalents: printable ASCII, Return, Tab, Escape.
std::string characters(SDL_Keycode sym, uint16_t mod) {
    if (sym == SDLK_RETURN || sym == SDLK_KP_ENTER) return "\r";
    if (sym == SDLK_TAB) return "\t";
    if (sym == SDLK_ESCAPE) return "\x1b";
    if (sym >= 32 && sym < 127) {
        char c = static_cast<char>(sym);
        if ((mod & KMOD_SHIFT) && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return std::string(1, c);
    }
    return {};
}

void setAtoms(Display *dpy, ::Window xw, const char *property,
              const std::vector<const char *> &names) {
    std::vector<Atom> atoms;
    for (const char *n : names)
        atoms.push_back(XInternAtom(dpy, n, False));
    Atom prop = XInternAtom(dpy, property, False);
    if (atoms.empty())
        XDeleteProperty(dpy, xw, prop);
    else
        XChangeProperty(dpy, xw, prop, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(atoms.data()),
                        static_cast<int>(atoms.size()));
}

struct XTarget {
    Display *dpy = nullptr;
    ::Window xw = 0;
};

XTarget xTarget(SDL_Window *sdl) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!sdl || !SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) return {};
    return {info.info.x11.display, info.info.x11.window};
}

bool hasShape(Display *dpy) {
    int event = 0, error = 0;
    return dpy && XShapeQueryExtension(dpy, &event, &error);
}

// The SDL window an event is for; 0 for events of no window.
uint32_t windowOf(const SDL_Event &ev) {
    switch (ev.type) {
    case SDL_WINDOWEVENT:
        return ev.window.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        return ev.key.windowID;
    case SDL_TEXTEDITING:
        return ev.edit.windowID;
    case SDL_TEXTINPUT:
        return ev.text.windowID;
    case SDL_MOUSEMOTION:
        return ev.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        return ev.button.windowID;
    case SDL_MOUSEWHEEL:
        return ev.wheel.windowID;
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPBEGIN:
    case SDL_DROPCOMPLETE:
        return ev.drop.windowID;
    default:
        return 0;
    }
}

// The rows y0..y1 of a premultiplied ARGB image as rectangles over the pixels of alpha at least
// one half, between x0 and x1; rows with the same runs share one band.
std::vector<XRectangle> drawnRects(const unsigned char *data, int stride, int x0, int y0, int x1,
                                   int y1) {
    std::vector<XRectangle> out;
    size_t bandStart = 0; // the previous row's rectangles
    std::vector<std::pair<int, int>> runs, previous;
    for (int y = y0; y < y1; ++y) {
        const auto *row =
            reinterpret_cast<const uint32_t *>(data + static_cast<size_t>(y) * stride);
        runs.clear();
        for (int x = x0; x < x1;) {
            while (x < x1 && (row[x] >> 24) < 128)
                ++x;
            int start = x;
            while (x < x1 && (row[x] >> 24) >= 128)
                ++x;
            if (x > start) runs.emplace_back(start, x);
        }
        if (y > y0 && runs == previous) {
            for (size_t i = bandStart; i < out.size(); ++i)
                ++out[i].height;
            continue;
        }
        bandStart = out.size();
        for (auto [a, b] : runs)
            out.push_back({static_cast<short>(a), static_cast<short>(y),
                           static_cast<unsigned short>(b - a), 1});
        previous.swap(runs);
    }
    return out;
}

} // namespace

SdlWindowServer::SdlWindowServer(mw_keyboard_family keys) : keys_(keys) {
    const char *driver = SDL_getenv("SDL_VIDEODRIVER");
    if (!SDL_getenv("DISPLAY") && !(driver && std::strcmp(driver, "offscreen") == 0)) {
        error_ = "no display to show windows on (DISPLAY is not set)";
        return;
    }
    // SDL drops a click that comes within a few milliseconds of its window taking the focus,
    // and then the release too. Windows here decide for themselves: a click on one makes it key.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // Pixels go up through X's own image path. An accelerated window surface would make SDL
    // start OpenGL (seconds on a software renderer) and re-create the X window under the hints
    // already set on it, at the first upload.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        error_ = std::string("SDL video: ") + SDL_GetError();
}

SdlWindowServer::~SdlWindowServer() {
    if (handShown_) SDL_SetCursor(SDL_GetDefaultCursor());
    if (hand_) SDL_FreeCursor(hand_);
    for (auto &[w, s] : shown_)
        if (s.sdl) SDL_DestroyWindow(s.sdl);
    shown_.clear();
    // Kept through a loss of the server: after one, the close only forgets the connection.
    if (probe_) mw_x_close(static_cast<Display *>(probe_));
    // Video stays up for the process: SDL unloads the X libraries it opened when it quits,
    // and what they kept would then be reported from an unknown module.
}

std::vector<Screen> SdlWindowServer::screens() const {
    std::vector<Screen> out;
    if (!ok()) return out;
    int n = SDL_GetNumVideoDisplays();
    SDL_Rect first{};
    for (int i = 0; i < n; ++i) {
        SDL_Rect b{}, u{};
        if (SDL_GetDisplayBounds(i, &b) != 0) continue;
        if (SDL_GetDisplayUsableBounds(i, &u) != 0) u = b;
        if (out.empty()) first = b;
        double top = first.y + first.h; // y-up: the first display's bottom is 0
        auto up = [&](const SDL_Rect &r) { return Rect::make(r.x, top - (r.y + r.h), r.w, r.h); };
        const char *name = SDL_GetDisplayName(i);
        out.push_back({up(b), up(u), 1, name ? name : ""});
    }
    if (out.empty()) return out;
    // Screens are asked for on every draw; X is asked again at most once a second.
    auto now = std::chrono::steady_clock::now();
    if (!facts_ || now - factsAt_ > std::chrono::seconds(1)) {
        facts_ = std::make_shared<XScreenFacts>(readXScreenFacts(probe()));
        factsAt_ = now;
    }
    describeScreens(out, first.y + first.h, *facts_);
    return out;
}

double SdlWindowServer::mainTop() const {
    if (!ok() || SDL_GetNumVideoDisplays() < 1) return 0;
    SDL_Rect b{};
    if (SDL_GetDisplayBounds(0, &b) != 0) return 0;
    return b.h; // the first display's top, its bottom being 0
}

void SdlWindowServer::orderFront(Window &window) {
    std::erase(order_, &window);
    auto at = std::find_if(order_.begin(), order_.end(),
                           [&](Window *w) { return w->level() > window.level(); });
    order_.insert(at, &window);
    show(window);
    // X11 stacks by raising: raise everything from this window up, in order.
    bool from = false;
    for (Window *w : order_) {
        from = from || w == &window;
        auto it = shown_.find(w);
        if (from && it != shown_.end() && it->second.sdl) {
            SDL_RaiseWindow(it->second.sdl);
            it->second.fresh = true;
        }
    }
    // The exposes that mapping and raising cause are in by the next pass, which draws the
    // window anyway; one that came a pass later would send the same pixels twice.
    auto it = shown_.find(&window);
    if (it == shown_.end()) return;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(it->second.sdl, &info) && info.subsystem == SDL_SYSWM_X11)
        XSync(info.info.x11.display, False);
}

void SdlWindowServer::orderOut(Window &window) {
    std::erase(order_, &window);
    bool wasKey = key_ == &window && shown_.count(&window);
    if (key_ == &window) key_ = nullptr;
    if (mouseWindow_ == &window) mouseWindow_ = nullptr;
    hide(window);
    // The keys go back to the owner, as they go back to an app's main window, not to nowhere.
    if (wasKey && owner_ && (SDL_GetWindowFlags(owner_) & SDL_WINDOW_SHOWN))
        SDL_SetWindowInputFocus(owner_);
}

void SdlWindowServer::windowChanged(Window &window) {
    auto it = shown_.find(&window);
    if (it == shown_.end()) return;
    place(window, it->second);
    hints(window, it->second);
}

void SdlWindowServer::windowDestroyed(Window &window) {
    orderOut(window);
}

void SdlWindowServer::makeKey(Window *window) {
    if (window && (!window->isVisible() || !window->canBecomeKeyWindow())) return;
    Window *old = key_;
    key_ = window;
    if (!window) {
        // No key window of ours left: the keys go back to the owner.
        if (old && owner_ && shown_.count(old) && (SDL_GetWindowFlags(owner_) & SDL_WINDOW_SHOWN))
            SDL_SetWindowInputFocus(owner_);
        return;
    }
    auto it = shown_.find(window);
    if (it != shown_.end() && it->second.sdl) {
        SDL_SetWindowInputFocus(it->second.sdl);
        it->second.fresh = true;
    }
}

void SdlWindowServer::show(Window &w) {
    if (!ok() || shown_.count(&w)) return;
    Rect c = w.contentRect();
    Uint32 flags = SDL_WINDOW_HIDDEN;
    if (!(w.styleMask() & StyleMask::titled)) flags |= SDL_WINDOW_BORDERLESS;
    if (w.styleMask() & StyleMask::resizable) flags |= SDL_WINDOW_RESIZABLE;
    // Tool and pop-up types keep panels out of the task bar on window managers that read them.
    if (w.level() > WindowLevel::normal) flags |= SDL_WINDOW_UTILITY;
    // A clear window under a compositing manager gets a visual with alpha; SDL takes it from a
    // hint read as it makes the window.
    bool clear = !w.isOpaque();
    bool argb = false;
    if (clear && compositing()) {
        XVisualInfo vi{};
        auto *dpy = static_cast<Display *>(probe());
        if (XMatchVisualInfo(dpy, DefaultScreen(dpy), 32, TrueColor, &vi)) {
            SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, std::to_string(vi.visualid).c_str());
            argb = true;
        }
    }
    SDL_Window *sdl = SDL_CreateWindow(
        w.title().c_str(), static_cast<int>(c.minX()), static_cast<int>(mainTop() - c.maxY()),
        std::max(1, static_cast<int>(std::lround(c.width()))),
        std::max(1, static_cast<int>(std::lround(c.height()))), flags);
    if (argb) SDL_ResetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID);
    if (!sdl) return;
    Shown &s = shown_[&w];
    s.sdl = sdl;
    s.id = SDL_GetWindowID(sdl);
    s.placedFrame = c;
    s.clear = clear;
    s.argb = argb;
    XTarget x = xTarget(sdl);
    // A shaped window shows nothing until its first pixels say where it is drawn.
    if (clear && !argb && hasShape(x.dpy))
        XShapeCombineRectangles(x.dpy, x.xw, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, YXBanded);
    inputShape(w, s);
    hints(w, s); // before mapping, so a window manager reads them as the window appears
    // Without a window manager SDL gives every window it maps the input focus; showing a
    // window is not making it key, so the focus goes back where it was.
    ::Window before = 0;
    int revert = 0;
    if (x.dpy) XGetInputFocus(x.dpy, &before, &revert);
    SDL_ShowWindow(sdl);
    if (x.dpy && before > PointerRoot) {
        ::Window now = 0;
        int now_revert = 0;
        XGetInputFocus(x.dpy, &now, &now_revert);
        if (now != before) {
            XSetInputFocus(x.dpy, before, revert, CurrentTime);
            XFlush(x.dpy);
        }
    }
    // SDL writes its own window state as it maps, raises and focuses the window: ours go back
    // on top of it once SDL has seen the window's first events.
    s.fresh = true;
    w.setNeedsDisplay();
}

void SdlWindowServer::hide(Window &w) {
    auto it = shown_.find(&w);
    if (it == shown_.end()) return;
    if (it->second.sdl) SDL_DestroyWindow(it->second.sdl);
    shown_.erase(it);
}

void SdlWindowServer::place(Window &w, Shown &s) {
    Rect c = w.contentRect();
    if (c == s.placedFrame) return;
    SDL_SetWindowPosition(s.sdl, static_cast<int>(c.minX()),
                          static_cast<int>(mainTop() - c.maxY()));
    SDL_SetWindowSize(s.sdl, std::max(1, static_cast<int>(std::lround(c.width()))),
                      std::max(1, static_cast<int>(std::lround(c.height()))));
    s.placedFrame = c;
}

void SdlWindowServer::hints(Window &w, Shown &s) {
    unsigned long transientFor = w.level() > WindowLevel::normal ? ownerX_ : 0;
    if (!s.fresh && s.placedLevel == w.level() && s.placedBehaviour == w.collectionBehavior() &&
        s.placedStyle == w.styleMask() && s.transientFor == transientFor)
        return;
    s.fresh = false;
    s.placedLevel = w.level();
    s.placedBehaviour = w.collectionBehavior();
    s.placedStyle = w.styleMask();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(s.sdl, &info) || info.subsystem != SDL_SYSWM_X11) return;
    Display *dpy = info.info.x11.display;
    ::Window xw = info.info.x11.window;
    std::vector<const char *> state;
    if (w.level() > WindowLevel::normal) state.push_back("_NET_WM_STATE_ABOVE");
    if (w.collectionBehavior() &
        (CollectionBehavior::ignoresCycle | CollectionBehavior::transient)) {
        state.push_back("_NET_WM_STATE_SKIP_TASKBAR");
        state.push_back("_NET_WM_STATE_SKIP_PAGER");
    }
    setAtoms(dpy, xw, "_NET_WM_STATE", state);
    Atom desktop = XInternAtom(dpy, "_NET_WM_DESKTOP", False);
    if (w.collectionBehavior() & CollectionBehavior::canJoinAllSpaces) {
        unsigned long all = 0xFFFFFFFFul;
        XChangeProperty(dpy, xw, desktop, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(&all), 1);
    } else {
        XDeleteProperty(dpy, xw, desktop);
    }
    // A window manager keeps a transient window over the window it belongs to, also over that
    // window in full screen.
    if (transientFor)
        XSetTransientForHint(dpy, xw, transientFor);
    else if (s.transientFor)
        XDeleteProperty(dpy, xw, XA_WM_TRANSIENT_FOR);
    s.transientFor = transientFor;
    XFlush(dpy);
}

bool SdlWindowServer::upload(Window &w, Shown &s) {
    bool changed = w.updateBacking();
    if (!changed && !s.exposed) return false;
    const Surface *px = w.backing();
    SDL_Surface *dst = SDL_GetWindowSurface(s.sdl);
    if (!px || !dst) return false;
    // Only what was redrawn goes to X, unless X lost the window's pixels or the surface is new
    // (a resize makes SDL a fresh one, with nothing in it).
    bool whole = s.exposed || dst != s.surface;
    s.exposed = false;
    s.surface = dst;
    int x0 = 0, y0 = 0, x1 = std::min(px->width(), dst->w), y1 = std::min(px->height(), dst->h);
    if (!whole) {
        // The redrawn rectangle is y-up points in the content; rows run top down.
        Rect r = w.lastRedrawn();
        double scale = px->scale(), height = w.contentRect().height();
        auto clampTo = [](double v, int lo, int hi) {
            return static_cast<int>(
                std::clamp(v, static_cast<double>(lo), static_cast<double>(hi)));
        };
        int left = clampTo(std::floor(r.minX() * scale), 0, x1);
        int right = clampTo(std::ceil(r.maxX() * scale), left, x1);
        int top = clampTo(std::floor((height - r.maxY()) * scale), 0, y1);
        int bottom = clampTo(std::ceil((height - r.minY()) * scale), top, y1);
        x0 = left, x1 = right, y0 = top, y1 = bottom;
    }
    if (x1 <= x0 || y1 <= y0) return false;
    cairo_surface_flush(px->cairo());
    const unsigned char *src = cairo_image_surface_get_data(px->cairo());
    int stride = cairo_image_surface_get_stride(px->cairo());
    size_t bytes = static_cast<size_t>(x1 - x0) * 4;
    if (SDL_MUSTLOCK(dst)) SDL_LockSurface(dst);
    // Both are 32-bit xRGB in native order; without a compositor alpha is not shown.
    if (dst->format->BytesPerPixel == 4)
        for (int y = y0; y < y1; ++y)
            std::memcpy(static_cast<unsigned char *>(dst->pixels) +
                            static_cast<size_t>(y) * dst->pitch + static_cast<size_t>(x0) * 4,
                        src + static_cast<size_t>(y) * stride + static_cast<size_t>(x0) * 4, bytes);
    if (SDL_MUSTLOCK(dst)) SDL_UnlockSurface(dst);
    SDL_Rect sent{x0, y0, x1 - x0, y1 - y0};
    // The outline first: pixels put outside it would be lost.
    bool shaped = s.clear && reshape(w, s, x0, y0, x1, y1, whole);
    SDL_UpdateWindowSurfaceRects(s.sdl, &sent, 1);
    if (shaped && !s.argb) {
        // A grown outline exposes what it adds, all inside the area just sent: those exposes
        // are answered already. Xlib holds them until SDL reads its next events.
        XTarget x = xTarget(s.sdl);
        XSync(x.dpy, False);
        XRectangle area{static_cast<short>(x0), static_cast<short>(y0),
                        static_cast<unsigned short>(x1 - x0), static_cast<unsigned short>(y1 - y0)};
        struct Match {
            ::Window xw;
            XRectangle area;
        } match{x.xw, area};
        auto inside = [](Display *, XEvent *e, XPointer arg) -> Bool {
            const auto *m = reinterpret_cast<const Match *>(arg);
            const XExposeEvent &x = e->xexpose;
            return e->type == Expose && x.window == m->xw && x.x >= m->area.x && x.y >= m->area.y &&
                   x.x + x.width <= m->area.x + m->area.width &&
                   x.y + x.height <= m->area.y + m->area.height;
        };
        XEvent dropped;
        while (XCheckIfEvent(x.dpy, &dropped, inside, reinterpret_cast<XPointer>(&match))) {
        }
    }
    lastUpload_ = Rect::make(x0, y0, x1 - x0, y1 - y0);
    ++uploads_;
    return true;
}

Window *SdlWindowServer::byId(uint32_t id) const {
    for (auto &[w, s] : shown_)
        if (s.id == id) return w;
    return nullptr;
}

bool SdlWindowServer::postedByUs(const SDL_Event &ev) const {
    if (!postedTest_) return false;
    if (ev.type == SDL_KEYDOWN || ev.type == SDL_KEYUP) {
        int evdev = mw_keymap_evdev_of_sdl(ev.key.keysym.scancode);
        return evdev >= 0 && postedTest_(1, evdev);
    }
    if (ev.type == SDL_MOUSEBUTTONDOWN || ev.type == SDL_MOUSEBUTTONUP)
        return postedTest_(2, ev.button.button); // SDL numbers buttons as X does: 1 left
    return false;
}

void SdlWindowServer::deliver(Window &w, Event e) {
    e.window = &w;
    e.timestamp = mediaTime();
    if (sink_)
        sink_(w, e);
    else
        w.sendEvent(e);
}

void SdlWindowServer::handle(const SDL_Event &ev) {
    switch (ev.type) {
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEMOTION: {
        if (ev.type != SDL_MOUSEMOTION && ev.button.button != SDL_BUTTON_LEFT) break;
        uint32_t id = ev.type == SDL_MOUSEMOTION ? ev.motion.windowID : ev.button.windowID;
        Window *w = ev.type == SDL_MOUSEBUTTONDOWN ? byId(id)
                    : mouseWindow_                 ? mouseWindow_
                                                   : byId(id);
        if (!w || w->ignoresMouseEvents()) break;
        double x = ev.type == SDL_MOUSEMOTION ? ev.motion.x : ev.button.x;
        double y = ev.type == SDL_MOUSEMOTION ? ev.motion.y : ev.button.y;
        Event::Type t = ev.type == SDL_MOUSEBUTTONDOWN         ? Event::Type::leftMouseDown
                        : ev.type == SDL_MOUSEBUTTONUP         ? Event::Type::leftMouseUp
                        : (ev.motion.state & SDL_BUTTON_LMASK) ? Event::Type::leftMouseDragged
                                                               : Event::Type::mouseMoved;
        if (t == Event::Type::leftMouseDown) mouseWindow_ = w;
        if (t == Event::Type::leftMouseUp) mouseWindow_ = nullptr;
        Event e = Event::mouse(t, {x, w->contentRect().height() - y},
                               ev.type == SDL_MOUSEMOTION ? 0 : ev.button.clicks);
        e.modifierFlags = macModifiers(static_cast<uint16_t>(SDL_GetModState()));
        e.posted = postedByUs(ev);
        deliver(*w, e);
        if (t == Event::Type::mouseMoved) followLinkCursor(*w, e.locationInWindow);
        break;
    }
    case SDL_MOUSEWHEEL: {
        Window *w = byId(ev.wheel.windowID);
        if (!w || w->ignoresMouseEvents()) break;
        int mx = 0, my = 0;
        SDL_GetMouseState(&mx, &my);
        Event e =
            Event::mouse(Event::Type::scrollWheel, {double(mx), w->contentRect().height() - my}, 0);
        e.scrollingDeltaX = ev.wheel.preciseX;
        e.scrollingDeltaY = ev.wheel.preciseY;
        deliver(*w, e);
        break;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        Window *w = key_;
        if (!w) break;
        int mac = mw_keymap_mac_of_sdl(ev.key.keysym.scancode, keys_);
        if (mac < 0) break; // a key the table does not know
        // SDL has already folded a modifier key into the state it reports, so a flag
        // change carries the flags after the key, as the Mac's does.
        if (isModifierKey(ev.key.keysym.scancode)) {
            if (ev.key.repeat) break;
            Event e = Event::key(Event::Type::flagsChanged, static_cast<uint16_t>(mac), {},
                                 macModifiers(ev.key.keysym.mod));
            deliver(*w, e);
            break;
        }
        Event e =
            Event::key(ev.type == SDL_KEYDOWN ? Event::Type::keyDown : Event::Type::keyUp,
                       static_cast<uint16_t>(mac), characters(ev.key.keysym.sym, ev.key.keysym.mod),
                       macModifiers(ev.key.keysym.mod), ev.key.repeat != 0);
        e.posted = postedByUs(ev);
        deliver(*w, e);
        break;
    }
    case SDL_WINDOWEVENT:
        // Without a compositor X keeps no copy of a window's pixels: what was covered or
        // unmapped comes back blank and has to be sent again, though nothing changed.
        if (ev.window.event == SDL_WINDOWEVENT_EXPOSED)
            for (auto &[w, s] : shown_)
                if (s.id == ev.window.windowID) s.exposed = true;
        if (ev.window.event == SDL_WINDOWEVENT_FOCUS_GAINED ||
            ev.window.event == SDL_WINDOWEVENT_FOCUS_LOST)
            focusDue_ = true;
        // The window manager's close button asks, as the window's own close button would. A
        // window without one (a card that must be answered) is not closed from outside.
        if (ev.window.event == SDL_WINDOWEVENT_CLOSE)
            if (Window *w = byId(ev.window.windowID); w && (w->styleMask() & StyleMask::closable))
                w->performClose();
        break;
    case SDL_DISPLAYEVENT:
        // Frames are y-up from the first display's bottom: a changed display moves them.
        for (auto &[w, s] : shown_) {
            s.placedFrame = Rect::make(-1, -1, -1, -1);
            place(*w, s);
        }
        break;
    case SDL_QUIT:
        quitSeen_ = true;
        break;
    default:
        break;
    }
}

void SdlWindowServer::followLinkCursor(Window &w, Point inContent) {
    bool wantHand = false;
    if (const ViewRef &content = w.contentView())
        if (auto *text = dynamic_cast<SelectableTextView *>(content->hitTest(inContent)))
            if (std::optional<Point> p = text->convertPoint(inContent, nullptr))
                wantHand = text->cursorAt(*p) == CursorKind::pointingHand;
    if (wantHand == handShown_) return; // a cursor someone else set stays untouched
    if (wantHand && !hand_) hand_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
    if (wantHand && !hand_) return;
    SDL_SetCursor(wantHand ? hand_ : SDL_GetDefaultCursor());
    handShown_ = wantHand;
}

void SdlWindowServer::setOwner(SDL_Window *owner) {
    owner_ = owner;
    ownerId_ = owner ? SDL_GetWindowID(owner) : 0;
    XTarget x = xTarget(owner);
    ownerX_ = x.xw;
    stateAtom_ = x.dpy ? XInternAtom(x.dpy, "_NET_WM_STATE", False) : 0;
    // The owner's mapping, restacking and full-screen state come only as X events.
    SDL_EventState(SDL_SYSWMEVENT, owner ? SDL_ENABLE : SDL_IGNORE);
    for (auto &[w, s] : shown_)
        s.fresh = true; // transient-for follows the owner
    restackDue_ = focusDue_ = owner != nullptr;
}

bool SdlWindowServer::takeEvent(const SDL_Event &ev) {
    if (!ok()) return false;
    if (ev.type == SDL_SYSWMEVENT) {
        const SDL_SysWMmsg *msg = ev.syswm.msg;
        if (!msg || msg->subsystem != SDL_SYSWM_X11) return false;
        const XEvent &x = msg->msg.x11.event;
        if (x.type == FocusIn || x.type == FocusOut) focusDue_ = true;
        if (ownerX_ && x.xany.window == ownerX_) {
            if (x.type == MapNotify || x.type == ConfigureNotify || x.type == FocusIn ||
                (x.type == PropertyNotify && x.xproperty.atom == stateAtom_))
                restackDue_ = true;
        }
        return false;
    }
    if (ev.type == SDL_QUIT || ev.type == SDL_DISPLAYEVENT) {
        handle(ev);
        return false;
    }
    uint32_t id = windowOf(ev);
    if (id && id == ownerId_ && ev.type == SDL_WINDOWEVENT) {
        switch (ev.window.event) {
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_RESTORED:
            restackDue_ = true;
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
        case SDL_WINDOWEVENT_FOCUS_LOST:
            focusDue_ = true;
            break;
        default:
            break;
        }
    }
    if (id && id == ownerId_ && ev.type == SDL_KEYDOWN && ownerKeySink_) {
        int mac = mw_keymap_mac_of_sdl(ev.key.keysym.scancode, keys_);
        if (mac >= 0 && !isModifierKey(ev.key.keysym.scancode)) {
            Event e = Event::key(Event::Type::keyDown, static_cast<uint16_t>(mac),
                                 characters(ev.key.keysym.sym, ev.key.keysym.mod),
                                 macModifiers(ev.key.keysym.mod), ev.key.repeat != 0);
            e.posted = postedByUs(ev);
            if (ownerKeySink_(e)) return true;
        }
    }
    if (!id || !byId(id)) return false;
    handle(ev);
    return true;
}

void SdlWindowServer::restack() {
    // Raised back to front: the last one raised ends on top.
    Display *dpy = nullptr;
    for (Window *w : order_) {
        auto it = shown_.find(w);
        if (w->level() <= WindowLevel::normal || it == shown_.end()) continue;
        XTarget x = xTarget(it->second.sdl);
        if (!x.dpy) continue;
        XRaiseWindow(x.dpy, x.xw);
        dpy = x.dpy;
    }
    if (dpy) XFlush(dpy);
    ++restacks_;
}

void SdlWindowServer::checkFocus() {
    XTarget any = xTarget(owner_);
    if (!any.dpy)
        for (auto &[w, s] : shown_)
            if ((any = xTarget(s.sdl)).dpy) break;
    if (!any.dpy) return;
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(any.dpy, &focus, &revert);
    bool active = ownerX_ && focus == ownerX_;
    for (auto &[w, s] : shown_)
        active = active || (focus && xTarget(s.sdl).xw == focus);
    if (active == active_) return;
    active_ = active;
    if (activeSink_) activeSink_(active);
}

void *SdlWindowServer::probe() const {
    if (!probe_) probe_ = mw_x_open(nullptr);
    return probe_;
}

bool SdlWindowServer::compositing() {
    auto *dpy = static_cast<Display *>(probe());
    if (!dpy) return false;
    std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(dpy));
    return XGetSelectionOwner(dpy, XInternAtom(dpy, name.c_str(), False)) != None;
}

bool SdlWindowServer::reshape(Window &w, Shown &s, int x0, int y0, int x1, int y1, bool whole) {
    // With alpha shown, the outline stays whole and only the input follows the drawn pixels.
    if (s.argb && w.ignoresMouseEvents()) return false;
    const Surface *px = w.backing();
    XTarget x = xTarget(s.sdl);
    if (!px || !hasShape(x.dpy)) return false;
    int kind = s.argb ? ShapeInput : ShapeBounding;
    if (whole) {
        x0 = y0 = 0;
        x1 = px->width();
        y1 = px->height();
    }
    auto rects = drawnRects(cairo_image_surface_get_data(px->cairo()),
                            cairo_image_surface_get_stride(px->cairo()), x0, y0, x1, y1);
    if (whole) {
        XShapeCombineRectangles(x.dpy, x.xw, kind, 0, 0, rects.data(),
                                static_cast<int>(rects.size()), ShapeSet, YXBanded);
    } else {
        // Only the redrawn area is taken out and put back as drawn.
        XRectangle area{static_cast<short>(x0), static_cast<short>(y0),
                        static_cast<unsigned short>(x1 - x0), static_cast<unsigned short>(y1 - y0)};
        XShapeCombineRectangles(x.dpy, x.xw, kind, 0, 0, &area, 1, ShapeSubtract, Unsorted);
        if (!rects.empty())
            XShapeCombineRectangles(x.dpy, x.xw, kind, 0, 0, rects.data(),
                                    static_cast<int>(rects.size()), ShapeUnion, YXBanded);
    }
    XFlush(x.dpy);
    return true;
}

void SdlWindowServer::inputShape(Window &w, Shown &s) {
    int want = w.ignoresMouseEvents() ? 1 : s.argb ? 2 : 0;
    if (want == s.inputShape) return;
    XTarget x = xTarget(s.sdl);
    if (!hasShape(x.dpy)) return;
    int was = s.inputShape;
    s.inputShape = want;
    if (want == 1) {
        XShapeCombineRectangles(x.dpy, x.xw, ShapeInput, 0, 0, nullptr, 0, ShapeSet, YXBanded);
    } else if (want == 0) {
        if (was >= 0) XShapeCombineMask(x.dpy, x.xw, ShapeInput, 0, 0, None, ShapeSet);
    } else if (w.backing()) {
        reshape(w, s, 0, 0, 0, 0, true);
    }
    XFlush(x.dpy);
}

int SdlWindowServer::pump() {
    if (!ok()) return 0;
    // Beside an owner the owner's poll hands the events over (`takeEvent`).
    SDL_Event ev;
    while (!owner_ && SDL_PollEvent(&ev))
        handle(ev);
    if (restackDue_) {
        restackDue_ = false;
        restack();
    }
    if (focusDue_) {
        focusDue_ = false;
        checkFocus();
    }
    for (auto &[w, s] : shown_)
        inputShape(*w, s);
    int copied = 0;
    for (Window *w : order_) {
        auto it = shown_.find(w);
        if (it != shown_.end() && upload(*w, it->second)) ++copied;
    }
    for (auto &[w, s] : shown_)
        if (s.fresh) hints(*w, s);
    return copied;
}

unsigned long SdlWindowServer::xWindow(const Window &window) const {
    auto it = shown_.find(const_cast<Window *>(&window));
    if (it == shown_.end()) return 0;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(it->second.sdl, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
    return info.info.x11.window;
}

} // namespace mw::ui
