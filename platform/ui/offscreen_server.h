// A window server without a display: it keeps every window with its level and order, the key
// window and the screens a test sets, composes the visible windows into one desktop image and
// takes injected mouse and key events as a person's. Used by tests and `tools/ui-look`.
//
// It shows what a compositing desktop would: clear backgrounds let the windows below show
// through and shadows fall under the windows that have one. It is also the model compositor:
// backdrop layers and compositing filters are drawn as its table says (filter.h, compositor.h),
// and `capture` reads the screen as the system's window-list image call does.
#pragma once

#include "platform/ui/window.h"

#include <functional>
#include <optional>
#include <set>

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

    // What exists and how it is drawn (empty until set: no backdrop layer, no filter).
    void setCompositor(CompositorTable table) { compositor_ = std::move(table); }
    // The colour under every window in captures (grey 0.5 until set).
    void setDesktop(Colour colour) { desktop_ = colour; }
    // Window levels whose windows captures do not see.
    void setLevelsCapturesMiss(std::set<int> levels) { missedLevels_ = std::move(levels); }
    // A capture of `rect` in global points, origin at the first screen's top left and y
    // downwards, at the first screen's backing scale: the windows on screen, back to front,
    // over the desktop, without those of sharing type none, those at a level captures miss and
    // those numbered in `excluded`. With `below`, only the windows behind it; none when it is
    // not on screen. None for an empty or non-finite rectangle, or without screens.
    std::optional<Surface> capture(const Rect &rect, const Window *below = nullptr,
                                   const std::set<int> &excluded = {});
    // The window on screen with that number, else null.
    Window *windowWithNumber(int number) const;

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
    Colour desktop_{0.5, 0.5, 0.5, 1};
    std::set<int> missedLevels_;
};

} // namespace mw::ui
