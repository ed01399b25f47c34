// A window server without a display: it keeps every window with its level and order, the key
// window and the screens a test sets, composes the visible windows into one desktop image and
// takes injected mouse and key events as a person's. Used by tests and `tools/ui-look`.
//
// It shows what a compositing desktop would: clear backgrounds let the windows below show
// through and shadows fall under the windows that have one.
#pragma once

#include "platform/ui/window.h"

#include <functional>

namespace mw::ui {

class OffscreenWindowServer : public WindowServer {
  public:
    // One 1440 × 900 screen at scale 1 until `setScreens`.
    OffscreenWindowServer();
    ~OffscreenWindowServer() override;

    void setScreens(std::vector<Screen> screens);
    std::vector<Screen> screens() const override { return screens_; }
    void orderFront(Window &window) override;
    void orderOut(Window &window) override;
    void windowChanged(Window &window) override;
    void windowDestroyed(Window &window) override;
    Window *keyWindow() const override { return key_; }
    void makeKey(Window *window) override;
    std::vector<Window *> orderedWindows() const override { return order_; }

    // The main screen with every visible window on it, back to front, over `desktop`.
    Surface compose(Colour desktop = {0.5, 0.5, 0.5, 1});

    void setEventSink(EventSink sink) override { sink_ = std::move(sink); }
    // A mouse event at a point on the screen (y-up): downs go to the front-most visible window
    // under it that takes the mouse; drags and ups go to the window the down went to.
    // Returns the window that received it.
    Window *injectMouse(Event::Type type, Point onScreen, uint32_t modifiers = 0);
    // A key event for the key window; none when there is no key window.
    Window *injectKey(Event event);

  private:
    void deliver(Window &w, Event e);

    std::vector<Screen> screens_;
    std::vector<Window *> order_;
    Window *key_ = nullptr;
    Window *mouseWindow_ = nullptr;
    EventSink sink_;
};

} // namespace mw::ui
