/*
 * Stores only the outer frame and derives the content rect from it through the style mask, so the
 * two cannot drift apart. Setters change state and tell the server through changed(), while
 * drawing waits for updateBacking, which combines a whole-window flag with the view tree's dirty
 * rects. Events enter at sendEvent: a mouse press chooses the view that gets the following drags
 * and release, and a key is offered to the view tree before the first responder. Without a server
 * the state still changes, but nobody is notified.
 */
#include "platform/ui/window.h"

#include "platform/ui/canvas.h"
#include "platform/ui/path.h"

#include <cairo.h>
#include <cmath>

namespace mw::ui {

namespace {

bool finiteRect(const Rect &r) {
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
           std::isfinite(r.size.height);
}

} // namespace

// A content rect with any non-finite value becomes an empty one at the origin, and negative sizes
// become 0. The server pointer is kept and used again in the destructor, so the server must
// outlive the window.
Window::Window(const Rect &contentRect, uint32_t styleMask, WindowServer *server)
    : server_(server), number_(server ? server->assignWindowNumber() : 0), styleMask_(styleMask) {
    Rect c = finiteRect(contentRect) ? contentRect : Rect{};
    c.size = {std::max(0.0, c.size.width), std::max(0.0, c.size.height)};
    frame_ = frameRectForContentRect(c);
}

Window::~Window() {
    // The view is shared and may outlive the window, so its back pointer has to be cleared here.
    if (content_) content_->window_ = nullptr;
    if (server_) server_->windowDestroyed(*this);
}

// The title bar lies above the content and y runs up, so only the height grows: content at y 0
// with height 300 gives a frame at y 0 with height 328.
Rect Window::frameRectForContentRect(const Rect &content) const {
    if (!(styleMask_ & StyleMask::titled) || (styleMask_ & StyleMask::fullSizeContentView))
        return content;
    return Rect::make(content.minX(), content.minY(), content.width(),
                      content.height() + titleBarHeight);
}

Rect Window::contentRectForFrameRect(const Rect &frame) const {
    if (!(styleMask_ & StyleMask::titled) || (styleMask_ & StyleMask::fullSizeContentView))
        return frame;
    // A frame lower than the title bar gives a content height of 0, not a negative one.
    return Rect::make(frame.minX(), frame.minY(), frame.width(),
                      std::max(0.0, frame.height() - titleBarHeight));
}

void Window::setFrame(const Rect &frame, bool display) {
    if (!finiteRect(frame)) return;
    Rect f = Rect::make(frame.minX(), frame.minY(), std::max(0.0, frame.width()),
                        std::max(0.0, frame.height()));
    if (f == frame_) return;
    // A pure move leaves the content view and its pixels alone, because the view's frame starts at
    // (0, 0) whatever the window's place on the screen. The comparison must come before frame_ is
    // overwritten, and contentRect() below needs the new frame.
    bool resized = f.size != frame_.size;
    frame_ = f;
    if (content_ && resized) content_->setFrame(Rect{{0, 0}, contentRect().size});
    if (resized) wholeDirty_ = true;
    if (display && content_) content_->layoutSubtreeIfNeeded();
    changed();
}

// Example for a titled window: a frame at y 0 with height 328 has its top at 328. A new content
// height of 200 makes the frame 228 high, so its y becomes 100 and the top stays at 328.
void Window::setContentSize(Size size) {
    Rect c = contentRect();
    c.size = size;
    Rect f = frameRectForContentRect(c);
    // The top edge stays where it is, as on the Mac.
    f.origin.y = frame_.maxY() - f.height();
    setFrame(f);
}

std::optional<Screen> WindowServer::mainScreen() const {
    if (Window *key = keyWindow()) return key->screen();
    auto all = screens();
    if (all.empty()) return std::nullopt;
    return all.front();
}

std::optional<Screen> Window::screen() const {
    if (!server_) return std::nullopt;
    auto screens = server_->screens();
    if (screens.empty()) return std::nullopt;
    const Screen *best = &screens.front();
    // Starting below zero lets the first screen win even with no overlap. The strict comparison
    // below keeps the earlier screen on a tie.
    double most = -1;
    for (const Screen &s : screens) {
        Rect i = s.frame.intersection(frame_);
        double a = i.isEmpty() ? 0 : i.width() * i.height();
        if (a > most) {
            most = a;
            best = &s;
        }
    }
    return *best;
}

double Window::backingScaleFactor() const {
    auto s = screen();
    return s ? s->backingScaleFactor : 1;
}

void Window::setStyleMask(uint32_t mask) {
    if (mask == styleMask_) return;
    // Taken under the old mask, so that the content keeps its place and size while the frame gains
    // or loses the title bar.
    Rect content = contentRect();
    styleMask_ = mask;
    frame_ = frameRectForContentRect(content);
    changed();
}

void Window::setLevel(int level) {
    if (level == level_) return;
    level_ = level;
    // Ordering front also shows a window, so a hidden one only records its level.
    if (visible_ && server_) server_->orderFront(*this);
    changed();
}

void Window::setCollectionBehavior(uint32_t behavior) {
    collectionBehavior_ = behavior;
    changed();
}

void Window::setOpaque(bool on) {
    opaque_ = on;
    setNeedsDisplay();
}

void Window::setBackgroundColour(Colour c) {
    background_ = c;
    setNeedsDisplay();
}

void Window::setHasShadow(bool on) {
    hasShadow_ = on;
    changed();
}

void Window::setAppearance(std::optional<Appearance> appearance) {
    if (appearance == appearance_) return;
    appearance_ = appearance;
    if (content_) content_->appearanceChanged();
}

Appearance Window::effectiveAppearance() const {
    return appearance_ ? *appearance_ : appAppearance();
}

void Window::appAppearanceChanged() {
    // A window with its own appearance does not depend on the app's, so its views are not told.
    if (!appearance_ && content_) content_->appearanceChanged();
}

bool Window::canBecomeKeyWindow() const {
    return (styleMask_ & StyleMask::titled) != 0;
}

bool Window::canBecomeMainWindow() const {
    return (styleMask_ & StyleMask::titled) != 0 && !(styleMask_ & StyleMask::nonactivatingPanel);
}

bool Window::isKeyWindow() const {
    return server_ && server_->keyWindow() == this;
}

void Window::orderFront() {
    visible_ = true;
    if (server_) server_->orderFront(*this);
}

void Window::orderOut() {
    if (!visible_) return;
    visible_ = false;
    if (server_) {
        // Key status is given up before the window leaves the order, so the server is not left
        // with a hidden key window by this call.
        if (server_->keyWindow() == this) server_->makeKey(nullptr);
        server_->orderOut(*this);
    }
}

void Window::makeKeyAndOrderFront() {
    orderFront();
    // A window that may not become key, such as a borderless one by default, is still shown in
    // front.
    if (server_ && canBecomeKeyWindow()) server_->makeKey(this);
}

void Window::performClose() {
    if (delegate_ && !delegate_->windowShouldClose(*this)) return;
    close();
}

// Does not ask the delegate, unlike performClose. The delegate is told while the window is still
// in its old order, and even if it was already hidden.
void Window::close() {
    if (delegate_) delegate_->windowWillClose(*this);
    orderOut();
}

void Window::setContentView(ViewRef view) {
    if (content_) {
        content_->window_ = nullptr;
        firstResponder_ = nullptr;
    }
    content_ = std::move(view);
    if (content_) {
        // content_ already holds a reference, so the view survives being dropped by its old
        // superview.
        content_->removeFromSuperview();
        content_->window_ = this;
        content_->setFrame(Rect{{0, 0}, contentRect().size});
        // The view may have inherited another appearance in its former tree; it now inherits this
        // window's.
        content_->appearanceChanged();
    }
    wholeDirty_ = true;
    changed();
}

bool Window::makeFirstResponder(View *view) {
    // Null clears the responder. A refused view leaves the current one in place.
    if (view && (view->window() != this || !view->acceptsFirstResponder())) return false;
    firstResponder_ = view;
    return true;
}

void Window::sendEvent(const Event &event) {
    // An empty window still handles Escape; other events are dropped.
    if (!content_) {
        if (event.type == Event::Type::keyDown) keyDown(event);
        return;
    }
    switch (event.type) {
    case Event::Type::leftMouseDown: {
        View *hit = content_->hitTest(event.locationInWindow);
        if (!hit) return;
        if (canBecomeKeyWindow() && server_ && server_->keyWindow() != this) server_->makeKey(this);
        if (hit->acceptsFirstResponder()) makeFirstResponder(hit);
        // Held weakly, so a view destroyed during a drag just stops receiving events. It is set
        // before mouseDown runs, since the handler may change the tree.
        tracking_ = hit->weak_from_this();
        hit->mouseDown(event);
        break;
    }
    case Event::Type::leftMouseDragged:
        if (auto v = tracking_.lock()) v->mouseDragged(event);
        break;
    case Event::Type::leftMouseUp:
        if (auto v = tracking_.lock()) {
            // Cleared first, so the press is already over when the handler runs.
            tracking_.reset();
            v->mouseUp(event);
        }
        break;
    case Event::Type::scrollWheel:
        if (View *hit = content_->hitTest(event.locationInWindow)) hit->scrollWheel(event);
        break;
    case Event::Type::keyDown:
        // A key taken as an equivalent never reaches the first responder.
        if (content_->performKeyEquivalent(event)) return;
        if (firstResponder_)
            firstResponder_->keyDown(event);
        else
            keyDown(event);
        break;
    case Event::Type::keyUp:
        if (firstResponder_)
            firstResponder_->keyUp(event);
        else
            keyUp(event);
        break;
    default:
        break;
    }
}

void Window::keyDown(const Event &event) {
    if (event.keyCode == KeyCode::escape) cancelOperation();
}

void Window::cancelOperation() {}

void Window::setNeedsDisplay() {
    wholeDirty_ = true;
    changed();
}

void Window::changed() {
    if (server_) server_->windowChanged(*this);
}

bool Window::updateBacking() {
    double scale = backingScaleFactor();
    Size size = contentRect().size;
    // Rounded up so a partial pixel is still covered: 100.5 points at scale 1.5 is 150.75, hence
    // 151 pixels. Empty content still gets a 1 by 1 surface.
    int w = std::max(1, static_cast<int>(std::ceil(size.width * scale)));
    int h = std::max(1, static_cast<int>(std::ceil(size.height * scale)));
    if (!backing_ || backing_->width() != w || backing_->height() != h ||
        backing_->scale() != scale) {
        backing_ = std::make_unique<Surface>(w, h, scale);
        // A new surface holds none of the old pixels, so the views' own dirty rects are not
        // enough.
        wholeDirty_ = true;
    }
    Rect all{{0, 0}, size};
    Rect area = wholeDirty_ ? all : content_ ? content_->dirtyRectInSuperview() : Rect{};
    area = area.intersection(all);
    if (area.isEmpty()) return false;
    // Whole device pixels, so no edge is blended twice.
    double x0 = std::floor(area.minX() * scale) / scale,
           y0 = std::floor(area.minY() * scale) / scale;
    // At scale 2, an area from x 0.3 to 1.2 covers device 0.6 to 2.4, which widens to pixels 0 to
    // 3, or 0 to 1.5 points.
    area = Rect::make(x0, y0, std::ceil(area.maxX() * scale) / scale - x0,
                      std::ceil(area.maxY() * scale) / scale - y0);
    Canvas canvas(*backing_);
    canvas.save();
    canvas.clip(Path::rect(area));
    cairo_t *cr = canvas.cairo();
    cairo_save(cr);
    // Old pixels are erased first, otherwise a translucent background would build up with each
    // redraw. The save and restore keep this operator from affecting the drawing that follows.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_restore(cr);
    if (opaque_ || background_.a > 0)
        canvas.fillRect(area, opaque_ ? Colour{background_.r, background_.g, background_.b, 1}
                                      : background_);
    if (content_) content_->displayRect(canvas, area);
    canvas.restore();
    wholeDirty_ = false;
    ++backingUpdates_;
    lastRedrawn_ = area;
    return true;
}

} // namespace mw::ui
