/*
 * Stands in for a display by keeping raw pointers to the windows on screen in order_, from back to
 * front and grouped by level. Images are put together on request from that list, with the first
 * screen giving the scale. Injected events pick a window from the same list, or from the
 * remembered key and mouse windows, and pass through deliver. The windows are not owned, so a
 * window has to be taken out through orderOut or windowDestroyed before it goes away.
 */
#include "platform/ui/offscreen_server.h"

#include "platform/ui/compositor.h"

#include <algorithm>
#include <cmath>

namespace mw::ui {

OffscreenWindowServer::OffscreenWindowServer() {
    Rect main = Rect::make(0, 0, 1440, 900);
    screens_.push_back({main, Rect::make(0, 0, 1440, 875), 1, "offscreen", 1, true});
}

OffscreenWindowServer::~OffscreenWindowServer() = default;

void OffscreenWindowServer::setScreens(std::vector<Screen> screens) {
    screens_ = std::move(screens);
    for (Window *w : order_)
        w->setNeedsDisplay();
}

void OffscreenWindowServer::orderFront(Window &window) {
    // Removing it first keeps a window from being listed twice and places it by its current level.
    // With levels 0, 0, 3 in the list, a window of level 0 goes in at index 2, just behind the 3.
    std::erase(order_, &window);
    // In front of everything of its level, behind every higher level.
    auto at = std::find_if(order_.begin(), order_.end(),
                           [&](Window *w) { return w->level() > window.level(); });
    order_.insert(at, &window);
}

void OffscreenWindowServer::orderOut(Window &window) {
    std::erase(order_, &window);
    // Forgets the window here too, or later events would go to a window no longer on screen. No
    // other window becomes key in its place.
    if (key_ == &window) key_ = nullptr;
    if (mouseWindow_ == &window) mouseWindow_ = nullptr;
}

void OffscreenWindowServer::windowChanged(Window &) {}

void OffscreenWindowServer::windowDestroyed(Window &window) {
    orderOut(window);
}

void OffscreenWindowServer::makeKey(Window *window) {
    // A window that is hidden or refuses key status leaves the current key window as it was; null
    // clears it.
    if (window && (!window->isVisible() || !window->canBecomeKeyWindow())) return;
    key_ = window;
}

Surface OffscreenWindowServer::compose(Colour desktop) {
    // Without screens a 1 by 1 area at scale 1 is composed, so there is still an image to return.
    Screen main = screens_.empty() ? Screen{Rect::make(0, 0, 1, 1), {}, 1, {}} : screens_.front();
    return composeWindows(main.frame, main.backingScaleFactor, order_, desktop, compositor_);
}

std::optional<Surface> OffscreenWindowServer::capture(const Rect &rect, const Window *below,
                                                      const std::set<int> &excluded) {
    if (screens_.empty() || !std::isfinite(rect.minX()) || !std::isfinite(rect.minY()) ||
        !std::isfinite(rect.width()) || !std::isfinite(rect.height()) || !(rect.width() > 0) ||
        !(rect.height() > 0))
        return std::nullopt;
    const Screen &first = screens_.front();
    std::vector<Window *> seen;
    bool found = below == nullptr;
    for (Window *w : order_) {
        // Tested before the filters below, so a window that captures leave out can still mark
        // where to stop.
        if (w == below) {
            found = true;
            break;
        }
        if (w->sharingType() == SharingType::none || missedLevels_.count(w->level()) ||
            excluded.count(w->windowNumber()))
            continue;
        seen.push_back(w);
    }
    if (!found) return std::nullopt;
    // Global top-left points to the y-up space the windows live in.
    Rect up =
        Rect::make(rect.minX(), first.frame.maxY() - rect.maxY(), rect.width(), rect.height());
    return composeWindows(up, first.backingScaleFactor, seen, desktop_, compositor_);
}

Window *OffscreenWindowServer::windowWithNumber(int number) const {
    for (Window *w : order_)
        if (w->windowNumber() == number) return w;
    return nullptr;
}

// A sink, when set, takes the event instead of the window; sendEvent is then not called from here.
void OffscreenWindowServer::deliver(Window &w, Event e) {
    e.window = &w;
    if (sink_)
        sink_(w, e);
    else
        w.sendEvent(e);
}

Window *OffscreenWindowServer::injectMouse(Event::Type type, Point p, uint32_t modifiers) {
    Window *target = nullptr;
    if (type == Event::Type::leftMouseDown || type == Event::Type::mouseMoved ||
        type == Event::Type::scrollWheel) {
        // Walks backwards because the front-most window is last in order_.
        for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
            if ((*it)->ignoresMouseEvents() || !(*it)->frame().contains(p)) continue;
            target = *it;
            break;
        }
        // Stored even when null: after a press on the bare desktop, the drags and the release that
        // follow reach no window.
        if (type == Event::Type::leftMouseDown) mouseWindow_ = target;
    } else {
        target = mouseWindow_;
        if (type == Event::Type::leftMouseUp) mouseWindow_ = nullptr;
    }
    if (!target) return nullptr;
    // The hit test uses the whole frame but the event is relative to the content's origin: with
    // content at (100, 200), a point at (130, 260) arrives as (30, 60). A point on the frame
    // outside the content can give negative coordinates.
    Rect c = target->contentRect();
    Event e = Event::mouse(type, {p.x - c.minX(), p.y - c.minY()});
    e.modifierFlags = modifiers;
    deliver(*target, e);
    return target;
}

Window *OffscreenWindowServer::injectKey(Event event) {
    if (!key_) return nullptr;
    // Copied first, since handling the event may change key_, and the caller is told which window
    // received it.
    Window *w = key_;
    deliver(*w, std::move(event));
    return w;
}

} // namespace mw::ui
