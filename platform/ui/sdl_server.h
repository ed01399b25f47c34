// The live window server: one SDL2 window per visible window, borderless unless the style is
// titled, placed on the X screen (y-up frames turned y-down here), with the EWMH hints for
// what X11 can say of a level and a collection behaviour: above (`_NET_WM_STATE_ABOVE`) for
// levels over normal, every desktop (`_NET_WM_DESKTOP` 0xFFFFFFFF) for windows that join all
// desktops, and skip-taskbar and skip-pager for windows outside the window cycle. Pixels are
// copied to the window only when the window's backing changed (only what was redrawn) or X
// lost them (an expose: all of them), never every frame.
//
// Without a compositor X11 cannot show clear backgrounds, rounded transparent corners,
// non-activating panels or full-screen auxiliary windows: those are set as hints and recorded
// in the window; the offscreen server shows the intended result.
#pragma once

#include "platform/input/keymap.h"
#include "platform/ui/window.h"

#include <cstdint>
#include <map>
#include <string>

struct SDL_Window;

namespace mw::ui {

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

    // Screens from SDL's displays, y-up with the first display's bottom at 0.
    std::vector<Screen> screens() const override;
    void orderFront(Window &window) override;
    void orderOut(Window &window) override;
    void windowChanged(Window &window) override;
    void windowDestroyed(Window &window) override;
    Window *keyWindow() const override { return key_; }
    void makeKey(Window *window) override;
    std::vector<Window *> orderedWindows() const override { return order_; }
    void setEventSink(EventSink sink) override { sink_ = std::move(sink); }

    // One pass: events to their windows, then changed or exposed pixels to the screen.
    // Returns the number of windows whose pixels were copied.
    int pump() override;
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
    };
    void show(Window &w);
    void hide(Window &w);
    void place(Window &w, Shown &s);
    void hints(Window &w, Shown &s);
    bool upload(Window &w, Shown &s);
    void deliver(Window &w, Event e);
    Window *byId(uint32_t id) const;
    double mainTop() const;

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
