// Windows and panels over a window server: the content rect and frame on the screen (y-up,
// origin at the main screen's lower left), style mask, level, collection behaviour, opaque or
// clear background, shadow, ignoring the mouse, key and main rules, ordering, closing with its
// delegate calls and the backing scale. A window keeps its content view's pixels in a backing
// surface that it redraws only where views need display.
//
// The window server decides order, key window and what is shown: `OffscreenWindowServer`
// composes every window into one image (tests, tools); the SDL one shows each visible window.
#pragma once

#include "platform/ui/colour.h"
#include "platform/ui/event.h"
#include "platform/ui/filter.h"
#include "platform/ui/geometry.h"
#include "platform/ui/surface.h"
#include "platform/ui/view.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mw::ui {

class Window;

struct Screen {
    Rect frame;
    Rect visibleFrame; // without panels and docks
    double backingScaleFactor = 1;
    std::string name;
    uint32_t displayID = 0; // 0: the screen names none
    bool builtIn = false;   // the machine's own panel
    int bitsPerSample = 8;  // of the screen's depth
    std::string colourSpace = "sRGB";
};

// Whether a window appears in captures and shared screens.
enum class SharingType { none = 0, readOnly = 1, readWrite = 2 };

namespace StyleMask {
constexpr uint32_t borderless = 0;
constexpr uint32_t titled = 1u << 0;
constexpr uint32_t closable = 1u << 1;
constexpr uint32_t miniaturizable = 1u << 2;
constexpr uint32_t resizable = 1u << 3;
constexpr uint32_t nonactivatingPanel = 1u << 7;
// The content fills the whole frame, under a title bar drawn over it.
constexpr uint32_t fullSizeContentView = 1u << 15;
} // namespace StyleMask

namespace CollectionBehavior {
constexpr uint32_t canJoinAllSpaces = 1u << 0;
constexpr uint32_t moveToActiveSpace = 1u << 1;
constexpr uint32_t managed = 1u << 2;
constexpr uint32_t transient = 1u << 3;
constexpr uint32_t stationary = 1u << 4;
constexpr uint32_t participatesInCycle = 1u << 5;
constexpr uint32_t ignoresCycle = 1u << 6;
constexpr uint32_t fullScreenPrimary = 1u << 7;
constexpr uint32_t fullScreenAuxiliary = 1u << 8;
} // namespace CollectionBehavior

namespace WindowLevel {
constexpr int normal = 0;
constexpr int floating = 3;
constexpr int modalPanel = 8;
constexpr int mainMenu = 24;
constexpr int status = 25;
constexpr int popUpMenu = 101;
constexpr int screenSaver = 1000;
} // namespace WindowLevel

class WindowDelegate {
  public:
    virtual ~WindowDelegate() = default;
    virtual bool windowShouldClose(Window &) { return true; }
    virtual void windowWillClose(Window &) {}
};

// What a window tells its server; the server answers with order and the key window.
class WindowServer {
  public:
    virtual ~WindowServer() = default;
    virtual std::vector<Screen> screens() const = 0;
    // The screen of the key window, else the first (the one whose lower left is the origin);
    // none without screens.
    std::optional<Screen> mainScreen() const;
    // Puts the window in front of the others of its level (shown) or takes it away.
    virtual void orderFront(Window &window) = 0;
    virtual void orderOut(Window &window) = 0;
    // Frame, level, style or pixels changed.
    virtual void windowChanged(Window &window) = 0;
    virtual void windowDestroyed(Window &window) = 0;
    virtual Window *keyWindow() const = 0;
    virtual void makeKey(Window *window) = 0;
    // Visible windows, back to front.
    virtual std::vector<Window *> orderedWindows() const = 0;
    // Where the events the server makes go; none sends them straight to their window. The
    // application object puts its local monitors in here.
    using EventSink = std::function<void(Window &, const Event &)>;
    virtual void setEventSink(EventSink sink) = 0;
    // Looks at the focus now and tells the application whether it is active (a server whose
    // focus is its own has nothing to look at).
    virtual void refreshActive() {}
    // One pass of the main loop's side of the server: its events to their windows, then the
    // changed pixels to the screen. A server that tests feed by hand has nothing to take in.
    virtual int pump() { return 0; }

    // Whether what lies under a clear window shows through it (a compositing desktop).
    virtual bool canSeeThroughClearWindows() { return true; }
    // The backdrop layer and the filters this server has, and how it draws each (filter.h).
    const CompositorTable &compositor() const { return compositor_; }
    // The next window number, counting from 1; windows get theirs when they are made.
    int assignWindowNumber() { return ++lastWindowNumber_; }

  protected:
    CompositorTable compositor_;

  private:
    int lastWindowNumber_ = 0;
};

class Window {
  public:
    static constexpr double titleBarHeight = 28;

    // `server` may be null: the window is then kept but never shown.
    Window(const Rect &contentRect, uint32_t styleMask, WindowServer *server);
    virtual ~Window();
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;

    WindowServer *server() const { return server_; }
    // Its number on the server, greater than 0; 0 for a window without a server.
    int windowNumber() const { return number_; }

    // --- geometry ---
    Rect frame() const { return frame_; }
    void setFrame(const Rect &frame, bool display = true);
    Rect contentRect() const { return contentRectForFrameRect(frame_); }
    Rect frameRectForContentRect(const Rect &content) const;
    Rect contentRectForFrameRect(const Rect &frame) const;
    void setContentSize(Size size);
    double backingScaleFactor() const;
    // The screen the window is mostly on (the first one when none).
    std::optional<Screen> screen() const;

    // --- style ---
    uint32_t styleMask() const { return styleMask_; }
    void setStyleMask(uint32_t mask);
    int level() const { return level_; }
    void setLevel(int level);
    uint32_t collectionBehavior() const { return collectionBehavior_; }
    void setCollectionBehavior(uint32_t behavior);
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool on);
    Colour backgroundColour() const { return background_; }
    void setBackgroundColour(Colour c);
    bool hasShadow() const { return hasShadow_; }
    void setHasShadow(bool on);
    void invalidateShadow() { ++shadowVersion_; }
    int shadowVersion() const { return shadowVersion_; }
    SharingType sharingType() const { return sharing_; }
    void setSharingType(SharingType type) { sharing_ = type; }
    bool ignoresMouseEvents() const { return ignoresMouse_; }
    void setIgnoresMouseEvents(bool on) { ignoresMouse_ = on; }
    bool isReleasedWhenClosed() const { return releasedWhenClosed_; }
    void setReleasedWhenClosed(bool on) { releasedWhenClosed_ = on; }
    bool hidesOnDeactivate() const { return hidesOnDeactivate_; }
    void setHidesOnDeactivate(bool on) { hidesOnDeactivate_ = on; }
    // Window animation behaviour (2: none).
    int animationBehavior() const { return animationBehavior_; }
    void setAnimationBehavior(int behavior) { animationBehavior_ = behavior; }
    const std::string &title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    // Recorded for the title bar a server draws: see-through, and without the title.
    bool titlebarAppearsTransparent() const { return titlebarTransparent_; }
    void setTitlebarAppearsTransparent(bool on) { titlebarTransparent_ = on; }
    bool titleHidden() const { return titleHidden_; }
    void setTitleHidden(bool on) { titleHidden_ = on; }
    std::optional<Appearance> appearance() const { return appearance_; }
    void setAppearance(std::optional<Appearance> appearance);
    Appearance effectiveAppearance() const;
    // The app's appearance changed: views that follow it redraw.
    void appAppearanceChanged();

    // --- key and main ---
    virtual bool canBecomeKeyWindow() const;
    virtual bool canBecomeMainWindow() const;
    bool isKeyWindow() const;
    bool isVisible() const { return visible_; }
    void orderFront();
    void orderOut();
    void makeKeyAndOrderFront();
    // Asks the delegate, then tells it, then orders out.
    void performClose();
    void close();
    void setDelegate(WindowDelegate *delegate) { delegate_ = delegate; }

    // --- content ---
    const ViewRef &contentView() const { return content_; }
    // The view fills the content rect; none leaves the window empty.
    void setContentView(ViewRef view);
    View *firstResponder() const { return firstResponder_; }
    bool makeFirstResponder(View *view);

    // --- events ---
    void sendEvent(const Event &event);
    // The end of the responder chain: Escape runs `cancelOperation`.
    virtual void keyDown(const Event &event);
    virtual void keyUp(const Event &) {}
    virtual void cancelOperation();

    // --- pixels ---
    // Redraws what needs it into the backing surface; true when any pixel changed.
    bool updateBacking();
    const Surface *backing() const { return backing_.get(); }
    // How many times pixels were redrawn, and the last redrawn area (content points).
    int backingUpdates() const { return backingUpdates_; }
    Rect lastRedrawn() const { return lastRedrawn_; }
    void setNeedsDisplay();

  private:
    void changed();

    WindowServer *server_;
    int number_ = 0;
    SharingType sharing_ = SharingType::readOnly;
    Rect frame_;
    uint32_t styleMask_;
    int level_ = WindowLevel::normal;
    uint32_t collectionBehavior_ = 0;
    bool opaque_ = true;
    Colour background_{0.93, 0.93, 0.93, 1};
    bool hasShadow_ = true;
    int shadowVersion_ = 0;
    bool ignoresMouse_ = false;
    bool releasedWhenClosed_ = true;
    bool hidesOnDeactivate_ = false;
    int animationBehavior_ = 0;
    std::string title_;
    bool titlebarTransparent_ = false;
    bool titleHidden_ = false;
    std::optional<Appearance> appearance_;
    bool visible_ = false;
    WindowDelegate *delegate_ = nullptr;
    ViewRef content_;
    View *firstResponder_ = nullptr;
    std::weak_ptr<View> tracking_;
    std::unique_ptr<Surface> backing_;
    bool wholeDirty_ = true;
    int backingUpdates_ = 0;
    Rect lastRedrawn_;
};

} // namespace mw::ui
