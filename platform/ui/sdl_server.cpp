#include "platform/ui/sdl_server.h"

#include "platform/ui/animation.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstring>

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
    for (auto &[w, s] : shown_)
        if (s.sdl) SDL_DestroyWindow(s.sdl);
    shown_.clear();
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
    return out;
}

double SdlWindowServer::mainTop() const {
    auto s = screens();
    return s.empty() ? 0 : s.front().frame.maxY();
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
    if (key_ == &window) key_ = nullptr;
    if (mouseWindow_ == &window) mouseWindow_ = nullptr;
    hide(window);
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
    key_ = window;
    if (!window) return;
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
    SDL_Window *sdl = SDL_CreateWindow(
        w.title().c_str(), static_cast<int>(c.minX()), static_cast<int>(mainTop() - c.maxY()),
        std::max(1, static_cast<int>(std::lround(c.width()))),
        std::max(1, static_cast<int>(std::lround(c.height()))), flags);
    if (!sdl) return;
    Shown &s = shown_[&w];
    s.sdl = sdl;
    s.id = SDL_GetWindowID(sdl);
    s.placedFrame = c;
    hints(w, s); // before mapping, so a window manager reads them as the window appears
    SDL_ShowWindow(sdl);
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
    if (!s.fresh && s.placedLevel == w.level() && s.placedBehaviour == w.collectionBehavior() &&
        s.placedStyle == w.styleMask())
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
    SDL_UpdateWindowSurfaceRects(s.sdl, &sent, 1);
    lastUpload_ = Rect::make(x0, y0, x1 - x0, y1 - y0);
    ++uploads_;
    return true;
}

Window *SdlWindowServer::byId(uint32_t id) const {
    for (auto &[w, s] : shown_)
        if (s.id == id) return w;
    return nullptr;
}

void SdlWindowServer::deliver(Window &w, Event e) {
    e.window = &w;
    e.timestamp = mediaTime();
    if (sink_)
        sink_(w, e);
    else
        w.sendEvent(e);
}

int SdlWindowServer::pump() {
    if (!ok()) return 0;
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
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
            deliver(*w, e);
            break;
        }
        case SDL_MOUSEWHEEL: {
            Window *w = byId(ev.wheel.windowID);
            if (!w || w->ignoresMouseEvents()) break;
            int mx = 0, my = 0;
            SDL_GetMouseState(&mx, &my);
            Event e = Event::mouse(Event::Type::scrollWheel,
                                   {double(mx), w->contentRect().height() - my}, 0);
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
            Event e = Event::key(ev.type == SDL_KEYDOWN ? Event::Type::keyDown : Event::Type::keyUp,
                                 static_cast<uint16_t>(mac),
                                 characters(ev.key.keysym.sym, ev.key.keysym.mod),
                                 macModifiers(ev.key.keysym.mod), ev.key.repeat != 0);
            deliver(*w, e);
            break;
        }
        case SDL_WINDOWEVENT:
            // Without a compositor X keeps no copy of a window's pixels: what was covered or
            // unmapped comes back blank and has to be sent again, though nothing changed.
            if (ev.window.event == SDL_WINDOWEVENT_EXPOSED)
                for (auto &[w, s] : shown_)
                    if (s.id == ev.window.windowID) s.exposed = true;
            break;
        default:
            break;
        }
    }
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
