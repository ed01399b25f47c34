// The live window server: one SDL2 window per visible window, borderless unless the style is
// titled, placed on the X screen (y-up frames turned y-down here), with the EWMH hints for
// what X11 can say of a level and a collection behaviour: above (`_NET_WM_STATE_ABOVE`) for
// levels over normal, every desktop (`_NET_WM_DESKTOP` 0xFFFFFFFF) for windows that join all
// desktops, and skip-taskbar and skip-pager for windows outside the window cycle. Pixels are
// copied to the window only when the window's backing changed (only what was redrawn) or X
// lost them (an expose: all of them), never every frame.
//
// A clear window (not opaque) gets a 32-bit ARGB visual when a compositing manager owns
// `_NET_WM_CM_S<screen>`, its input shaped to the drawn pixels; without one it is shaped (X Shape)
// to its drawn pixels of alpha at least one half, updated for the redrawn area only. A window
// that ignores the mouse has an empty input shape: clicks reach what is below it.
//
// Beside an owner window that polls SDL's one event queue itself (the receiver's picture
// window), the server takes the events of its own windows from the owner's poll
// (`takeEvent`), keeps its windows above normal level transient for the owner and raises them
// again in level order whenever the owner maps, raises or changes full screen, and says the
// application is active while any of its windows or the owner has the X focus.
//
// Non-activating panels and full-screen auxiliary windows are only recorded as hints; the
// offscreen server shows the intended result.
#pragma once

#include "platform/input/keymap.h"
#include "platform/ui/window.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

struct SDL_Window;
struct SDL_Cursor;
union SDL_Event;

namespace mw::ui {

struct XScreenFacts;

class SdlWindowServer : public WindowServer {
  public:
    // Starts SDL's video on X11; `error()` says why when it could not. Keys become Mac virtual
    // key codes through the one key table (platform/input/keymap) for the keyboard family.
    explicit SdlWindowServer(mw_keyboard_family keys = MW_KEYS_ANSI);
    ~SdlWindowServer() override;
    SdlWindowServer(const SdlWindowServer &) = delete;
    SdlWindowServer &operator=(const SdlWindowServer &) = delete;

    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; }

    // Screens from SDL's displays, y-up with the first display's bottom at 0, each with the
    // RandR output it shows (x_outputs.h).
    std::vector<Screen> screens() const override;
    void orderFront(Window &window) override;
    void orderOut(Window &window) override;
    void windowChanged(Window &window) override;
    void windowDestroyed(Window &window) override;
    Window *keyWindow() const override { return key_; }
    void makeKey(Window *window) override;
    std::vector<Window *> orderedWindows() const override { return order_; }
    void setEventSink(EventSink sink) override { sink_ = std::move(sink); }
    // Only while a compositing manager owns `_NET_WM_CM_S<screen>`: without one a clear window
    // covers what is under it. The compositor table stays empty: X draws no layer filters.
    bool canSeeThroughClearWindows() override { return compositing(); }

    void refreshActive() override { checkFocus(); }
    // One pass: events to their windows, then changed or exposed pixels to the screen.
    // Returns the number of windows whose pixels were copied.
    int pump() override;
    // The owner window, which polls the queue: from now on `pump` polls nothing and the
    // owner's poll hands every event to `takeEvent`. Null ends it (the server polls again).
    void setOwner(SDL_Window *owner);
    // One event from the owner's poll: true when it belongs to one of this server's windows
    // (the owner must not handle it). Quit and display events are seen here and left to the
    // owner too; the owner's own events are watched for its mapping, raising and focus.
    bool takeEvent(const SDL_Event &event);
    // The owner's own key-downs, as events, go to `sink` first; true from it takes the key
    // from the owner (the application's local key monitors, for keys of the owner's screen).
    void setOwnerKeySink(std::function<bool(const Event &)> sink) {
        ownerKeySink_ = std::move(sink);
    }
    // Marks the keys and buttons this process posted itself: `test`(kind 1 key with its evdev
    // code, 2 button with its X number) answers whether a post of it was seen lately.
    void setPostedTest(std::function<bool(int kind, int code)> test) {
        postedTest_ = std::move(test);
    }
    // Whether an SDL quit was seen.
    bool quitSeen() const { return quitSeen_; }
    // Told whenever the X focus moves into or out of the receiver's windows (owner included).
    void setActiveSink(std::function<void(bool)> sink) { activeSink_ = std::move(sink); }
    // How many times the windows above normal level were raised over the owner again.
    int restacks() const { return restacks_; }

    // The X window behind a shown window (0 when not shown), for tests and hints.
    unsigned long xWindow(const Window &window) const;
    // Pixel copies so far, all windows.
    int uploads() const { return uploads_; }
    // The device pixels (rows top down) that the latest copy sent.
    Rect lastUpload() const { return lastUpload_; }

  private:
    struct Shown {
        SDL_Window *sdl = nullptr;
        uint32_t id = 0;
        Rect placedFrame;
        uint32_t placedStyle = 0;
        int placedLevel = 0;
        uint32_t placedBehaviour = 0;
        bool fresh = true;
        bool exposed = false;          // X lost the pixels: send them again, no redraw
        const void *surface = nullptr; // SDL's window surface the last pixels went to
        bool clear = false;            // not opaque when shown
        bool argb = false;             // a 32-bit visual under a compositing manager
        int inputShape = -1;           // -1 not set, 0 default, 1 empty, 2 drawn pixels
        unsigned long transientFor = 0;
    };
    void show(Window &w);
    void hide(Window &w);
    void place(Window &w, Shown &s);
    void hints(Window &w, Shown &s);
    bool upload(Window &w, Shown &s);
    void deliver(Window &w, Event e);
    bool postedByUs(const SDL_Event &ev) const;
    Window *byId(uint32_t id) const;
    double mainTop() const;
    void handle(const SDL_Event &ev);
    bool reshape(Window &w, Shown &s, int x0, int y0, int x1, int y1, bool whole);
    void inputShape(Window &w, Shown &s);
    void restack();
    void checkFocus();
    bool compositing();
    void *probe() const; // an X connection of the server's own, for visuals and selections

    SDL_Window *owner_ = nullptr;
    uint32_t ownerId_ = 0;
    unsigned long ownerX_ = 0;
    unsigned long stateAtom_ = 0; // _NET_WM_STATE, on the owner's server
    bool restackDue_ = false;
    bool focusDue_ = false;
    bool active_ = false;
    bool quitSeen_ = false;
    // The pointing hand while the mouse is over a link of a selectable text view.
    void followLinkCursor(Window &w, Point inContent);
    SDL_Cursor *hand_ = nullptr;
    bool handShown_ = false;
    int restacks_ = 0;
    std::function<void(bool)> activeSink_;
    mutable void *probe_ = nullptr;
    mutable std::shared_ptr<XScreenFacts> facts_;
    mutable std::chrono::steady_clock::time_point factsAt_;
    std::function<bool(const Event &)> ownerKeySink_;
    std::function<bool(int, int)> postedTest_;

    std::string error_;
    mw_keyboard_family keys_;
    std::vector<Window *> order_;
    std::map<Window *, Shown> shown_;
    Window *key_ = nullptr;
    Window *mouseWindow_ = nullptr;
    EventSink sink_;
    int uploads_ = 0;
    Rect lastUpload_;
};

} // namespace mw::ui
