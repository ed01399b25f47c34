#include "platform/ui/offscreen_server.h"

#include "platform/ui/canvas.h"
#include "platform/ui/layer.h"
#include "platform/ui/render.h"

#include <algorithm>
#include <cairo.h>

namespace mw::ui {

OffscreenWindowServer::OffscreenWindowServer() {
    Rect main = Rect::make(0, 0, 1440, 900);
    screens_.push_back({main, Rect::make(0, 0, 1440, 875), 1, "offscreen"});
}

OffscreenWindowServer::~OffscreenWindowServer() = default;

void OffscreenWindowServer::setScreens(std::vector<Screen> screens) {
    screens_ = std::move(screens);
    for (Window *w : order_)
        w->setNeedsDisplay();
}

void OffscreenWindowServer::orderFront(Window &window) {
    std::erase(order_, &window);
    // In front of everything of its level, behind every higher level.
    auto at = std::find_if(order_.begin(), order_.end(),
                           [&](Window *w) { return w->level() > window.level(); });
    order_.insert(at, &window);
}

void OffscreenWindowServer::orderOut(Window &window) {
    std::erase(order_, &window);
    if (key_ == &window) key_ = nullptr;
    if (mouseWindow_ == &window) mouseWindow_ = nullptr;
}

void OffscreenWindowServer::windowChanged(Window &) {}

void OffscreenWindowServer::windowDestroyed(Window &window) {
    orderOut(window);
}

void OffscreenWindowServer::makeKey(Window *window) {
    if (window && (!window->isVisible() || !window->canBecomeKeyWindow())) return;
    key_ = window;
}

Surface OffscreenWindowServer::compose(Colour desktop) {
    Screen main = screens_.empty() ? Screen{Rect::make(0, 0, 1, 1), {}, 1, {}} : screens_.front();
    Surface out = Surface::ofPoints(main.frame.size, main.backingScaleFactor);
    Canvas canvas(out);
    canvas.concat(Affine::translation(-main.frame.minX(), -main.frame.minY()));
    canvas.fillRect(main.frame, desktop);
    for (Window *w : order_) {
        w->updateBacking();
        const Surface *px = w->backing();
        if (!px) continue;
        Rect c = w->contentRect();
        // The window keeps its pixels; the image only borrows them for this pass.
        Image pixels =
            Image::fromSurface(std::shared_ptr<const Surface>(px, [](const Surface *) {}));
        if (w->hasShadow()) {
            // The shadow follows the window's own pixels, as a compositor draws it.
            auto shadow = Layer::make();
            shadow->setActionsEnabled(false);
            shadow->setFrame(c);
            shadow->setContents(pixels);
            shadow->setShadowColor({0, 0, 0, 1});
            shadow->setShadowOpacity(0.3);
            shadow->setShadowRadius(8);
            shadow->setShadowOffset({0, -4});
            renderLayer(*shadow, canvas, 0);
            continue;
        }
        pixels.draw(canvas, c);
    }
    return out;
}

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
        for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
            if ((*it)->ignoresMouseEvents() || !(*it)->frame().contains(p)) continue;
            target = *it;
            break;
        }
        if (type == Event::Type::leftMouseDown) mouseWindow_ = target;
    } else {
        target = mouseWindow_;
        if (type == Event::Type::leftMouseUp) mouseWindow_ = nullptr;
    }
    if (!target) return nullptr;
    Rect c = target->contentRect();
    Event e = Event::mouse(type, {p.x - c.minX(), p.y - c.minY()});
    e.modifierFlags = modifiers;
    deliver(*target, e);
    return target;
}

Window *OffscreenWindowServer::injectKey(Event event) {
    if (!key_) return nullptr;
    Window *w = key_;
    deliver(*w, std::move(event));
    return w;
}

} // namespace mw::ui
