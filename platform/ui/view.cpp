/*
 * Keeps a tree of views in which a superview owns its subviews and each subview points back
 * without owning. Conversion, hit testing and drawing all rest on toSuperview, which maps a view's
 * bounds onto its frame. Changes do not draw at once: they mark dirty rects, which displayIfNeeded
 * gathers from the subtree, clears and repaints through drawIn. Appearance is looked up towards
 * the root, while changes to it are announced downwards.
 */
#include "platform/ui/view.h"

#include "platform/ui/canvas.h"
#include "platform/ui/event.h"
#include "platform/ui/layer.h"
#include "platform/ui/path.h"
#include "platform/ui/render.h"
#include "platform/ui/window.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>

namespace mw::ui {

namespace {

bool finite(const Rect &r) {
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
           std::isfinite(r.size.height);
}

// A negative size becomes zero and the origin stays: width -5 at x 10 gives an empty rect at x 10.
Rect sane(const Rect &r) {
    return Rect::make(r.origin.x, r.origin.y, std::max(0.0, r.size.width),
                      std::max(0.0, r.size.height));
}

} // namespace

View::View(const Rect &frame, std::string name) : name_(std::move(name)) {
    if (finite(frame)) frame_ = sane(frame);
    // Bounds of the frame's size give a scale of 1. A frame that is not finite is ignored, leaving
    // the default.
    bounds_ = Rect{{0, 0}, frame_.size};
}

ViewRef View::make(const Rect &frame, std::string name) {
    return ViewRef(new View(frame, std::move(name)));
}

// Subviews may outlive this view through other owners, so their back pointers must not be left
// dangling.
View::~View() {
    for (auto &v : subviews_)
        v->superview_ = nullptr;
}

void View::setFrame(const Rect &r) {
    if (!finite(r)) return;
    Rect f = sane(r);
    if (f == frame_) return;
    // The old place must be redrawn by the superview, the new one by this view.
    if (superview_ && !hidden_) superview_->setNeedsDisplayInRect(drawnFrame());
    // Changed only after drawnFrame has given the old place to the superview.
    frame_ = f;
    // This resets any scale made by setBounds, but keeps the bounds' origin.
    bounds_.size = f.size;
    setNeedsDisplay(true);
}

// A size unlike the frame's scales the content: bounds 200 wide in a frame 100 wide draw at half
// size.
void View::setBounds(const Rect &r) {
    if (!finite(r)) return;
    bounds_ = sane(r);
    setNeedsDisplay(true);
}

void View::setBoundsOrigin(Point p) {
    setBounds(Rect{p, bounds_.size});
}

void View::setFlipped(bool on) {
    if (flipped_ == on) return;
    flipped_ = on;
    setNeedsDisplay(true);
}

void View::setHidden(bool on) {
    if (hidden_ == on) return;
    hidden_ = on;
    // Needed both ways: hiding uncovers what lies behind, showing covers it.
    if (superview_) superview_->setNeedsDisplayInRect(drawnFrame());
    if (!on) setNeedsDisplay(true);
}

bool View::isHiddenOrHasHiddenAncestor() const {
    for (const View *v = this; v; v = v->superview_)
        if (v->hidden_) return true;
    return false;
}

// A view counts as its own descendant, which insertSubview relies on.
bool View::isDescendantOf(const View *view) const {
    for (const View *v = this; v; v = v->superview_)
        if (v == view) return true;
    return false;
}

bool View::addSubview(const ViewRef &view) {
    return insertSubview(view, subviews_.size());
}

bool View::insertSubview(const ViewRef &view, size_t index) {
    // Refuses the view itself and its ancestors, which would close a loop in the tree and make the
    // walks to the root endless.
    if (!view || isDescendantOf(view.get())) return false;
    ViewRef keep = view; // removal may drop the last owner
    keep->removeFromSuperview();
    // Clamped after the removal, which may have shortened this same list. The index counts the
    // list without the view: moving A to 2 in A, B, C gives B, C, A.
    index = std::min(index, subviews_.size());
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), keep);
    keep->superview_ = this;
    keep->setNeedsDisplay(true);
    return true;
}

void View::removeFromSuperview() {
    View *super = superview_;
    if (!super) return;
    auto it = std::find_if(super->subviews_.begin(), super->subviews_.end(),
                           [this](const ViewRef &v) { return v.get() == this; });
    superview_ = nullptr;
    if (!hidden_) super->setNeedsDisplayInRect(drawnFrame());
    if (it != super->subviews_.end()) super->subviews_.erase(it); // may destroy this
}

// Scales by frame size over bounds size, then shifts so the bounds' corner meets the frame's. A
// frame at x 10, 100 wide, with bounds 200 wide from 0 sends x 200 to 0.5 * 200 + 10 = 110.
Affine View::toSuperview() const {
    // Empty bounds take scale 1 instead of dividing by zero.
    double sx = bounds_.size.width > 0 ? frame_.size.width / bounds_.size.width : 1;
    double sy = bounds_.size.height > 0 ? frame_.size.height / bounds_.size.height : 1;
    bool superFlipped = superview_ && superview_->flipped_;
    Affine t{
        sx, 0, 0, sy, frame_.minX() - sx * bounds_.minX(), frame_.minY() - sy * bounds_.minY()};
    // Opposite y directions: the bounds' minY edge sits at the frame's other edge.
    if (flipped_ != superFlipped) {
        // With scale 1 and a frame from y 20 to 70, bounds y 0 lands on 70 and y 50 on 20.
        t.d = -sy;
        t.ty = frame_.maxY() + sy * bounds_.minY();
    }
    return t;
}

// Ends in the root's superview space, one step beyond the root's own bounds. The order matters:
// the innermost transform applies first.
Affine View::toRoot() const {
    Affine t = toSuperview();
    for (const View *v = superview_; v; v = v->superview_)
        t = t.then(v->toSuperview());
    return t;
}

namespace {

const View *rootOf(const View *v) {
    while (v->superview())
        v = v->superview();
    return v;
}

// From `from`'s space to `to`'s, none when they are in different trees. Null is the root's
// superview space of the other view's tree.
std::optional<Affine> between(const View *from, const View *to) {
    if (from && to && rootOf(from) != rootOf(to)) return std::nullopt;
    Affine up = from ? from->toRoot() : Affine{};
    Affine down = to ? to->toRoot().inverted() : Affine{};
    // A scale of zero, as from an empty frame with non-empty bounds, cannot be undone, so there is
    // no answer.
    if (to && !to->toRoot().invertible()) return std::nullopt;
    return up.then(down);
}

} // namespace

std::optional<Point> View::convertPoint(Point p, const View *from) const {
    auto t = between(from, this);
    if (!t) return std::nullopt;
    return t->apply(p);
}

std::optional<Point> View::convertPointTo(Point p, const View *to) const {
    auto t = between(this, to);
    if (!t) return std::nullopt;
    return t->apply(p);
}

std::optional<Rect> View::convertRect(const Rect &r, const View *from) const {
    auto t = between(from, this);
    if (!t) return std::nullopt;
    return t->apply(r);
}

std::optional<Rect> View::convertRectTo(const Rect &r, const View *to) const {
    auto t = between(this, to);
    if (!t) return std::nullopt;
    return t->apply(r);
}

// The point is in the superview's space. The plain frame is tested, so the drawing outset takes no
// clicks, and a subview's part outside this frame cannot be hit.
View *View::hitTest(Point p) {
    if (hidden_ || !frame_.contains(p)) return nullptr;
    Affine inv = toSuperview();
    if (!inv.invertible()) return nullptr;
    Point local = inv.inverted().apply(p);
    // Last to first, since later subviews draw on top.
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it)
        if (View *hit = (*it)->hitTest(local)) return hit;
    return this;
}

void View::setDrawCallback(DrawCallback draw) {
    draw_ = std::move(draw);
    setNeedsDisplay(true);
}

void View::drawRect(Canvas &canvas, const Rect &dirty) {
    if (draw_) draw_(canvas, dirty);
}

Size View::fittingSize() {
    layoutSubtreeIfNeeded();
    Size own = intrinsicContentSize();
    // A negative intrinsic size means none in that direction, so the frame's size stands in.
    return {own.width >= 0 ? own.width : frame_.size.width,
            own.height >= 0 ? own.height : frame_.size.height};
}

void View::layoutSubtreeIfNeeded() {
    // This view goes first, so subviews lay out after any frames it sets for them.
    layout();
    for (const auto &v : subviews_)
        v->layoutSubtreeIfNeeded();
}

void View::setAppearance(std::optional<Appearance> appearance) {
    if (appearance == appearance_) return;
    Appearance before = effectiveAppearance();
    appearance_ = appearance;
    // Compares effective values: setting explicitly what was already inherited notifies no one.
    if (effectiveAppearance() != before) appearanceChanged();
}

Appearance View::effectiveAppearance() const {
    for (const View *v = this; v; v = v->superview_) {
        if (v->appearance_) return *v->appearance_;
        // Only the root's window is asked, after no view on the way up has set its own appearance.
        if (!v->superview_ && v->window_) return v->window_->effectiveAppearance();
    }
    return appAppearance();
}

// Stops at a subview with its own appearance, since nothing it or its subtree inherits has
// changed.
void View::appearanceChanged() {
    viewDidChangeEffectiveAppearance();
    for (const auto &v : subviews_)
        if (!v->appearance_) v->appearanceChanged();
}

void View::setWantsLayer(bool on) {
    if (on && !layer_) layer_ = Layer::make();
    if (!on) layer_.reset();
    setNeedsDisplay(true);
}

Window *View::window() const {
    const View *v = this;
    while (v->superview_)
        v = v->superview_;
    return v->window_;
}

// Unhandled events climb to the superview. At the root, mouse and scroll events are dropped, while
// key events go on to the window.
void View::mouseDown(const Event &e) {
    if (superview_) superview_->mouseDown(e);
}
void View::mouseDragged(const Event &e) {
    if (superview_) superview_->mouseDragged(e);
}
void View::mouseUp(const Event &e) {
    if (superview_) superview_->mouseUp(e);
}
void View::scrollWheel(const Event &e) {
    if (superview_) superview_->scrollWheel(e);
}
void View::keyDown(const Event &e) {
    if (superview_)
        superview_->keyDown(e);
    else if (window_)
        window_->keyDown(e);
}
void View::keyUp(const Event &e) {
    if (superview_)
        superview_->keyUp(e);
    else if (window_)
        window_->keyUp(e);
}

// Asks subviews in order until one takes the key; a hidden one is skipped with its whole subtree.
bool View::performKeyEquivalent(const Event &e) {
    for (const auto &v : subviews_)
        if (!v->hidden_ && v->performKeyEquivalent(e)) return true;
    return false;
}

void View::setDrawingOutset(double points) {
    if (!std::isfinite(points) || points < 0) points = 0;
    if (points == outset_) return;
    // What the old reach drew past the new one belongs to the superview now.
    if (superview_ && points < outset_) superview_->setNeedsDisplayInRect(drawnFrame());
    outset_ = points;
    setNeedsDisplay(true);
}

// An outset of 4 turns 100 by 50 bounds at 0, 0 into 108 by 58 at -4, -4.
Rect View::drawnBounds() const {
    return outset_ > 0 ? bounds_.insetBy(-outset_, -outset_) : bounds_;
}

// The outset is in bounds units, so at half scale an outset of 4 reaches 2 points past the frame.
Rect View::drawnFrame() const {
    if (outset_ <= 0) return frame_;
    return toSuperview().apply(drawnBounds()).unionWith(frame_);
}

// Turning it off clears this view's own mark; subviews keep theirs.
void View::setNeedsDisplay(bool on) {
    dirty_ = on ? drawnBounds() : Rect{};
}

void View::setNeedsDisplayInRect(const Rect &r) {
    if (!finite(r)) return;
    // One rect is kept, so marks in two opposite corners make everything between them dirty as
    // well.
    dirty_ = dirty_.unionWith(r.intersection(drawnBounds()));
}

// Each subview reports in this view's space, so the rects can be joined before being mapped up
// once. A hidden view reports nothing but keeps its mark.
Rect View::dirtyRectInSuperview() const {
    if (hidden_) return {};
    Rect own = dirty_;
    for (const auto &v : subviews_)
        own = own.unionWith(v->dirtyRectInSuperview());
    if (own.isEmpty()) return {};
    return toSuperview().apply(own).intersection(drawnFrame());
}

// Narrows the area to what this view can reach, then maps it into bounds space. The layer is
// painted first, the view's own drawing next and the subviews on top.
void View::drawIn(Canvas &canvas, const Rect &areaInSuper) {
    if (hidden_) return;
    Rect area = areaInSuper.intersection(drawnFrame());
    if (area.isEmpty()) return;
    Affine t = toSuperview();
    if (!t.invertible()) return;
    Rect local = t.inverted().apply(area).intersection(drawnBounds());
    if (local.isEmpty()) return;
    canvas.save();
    if (layer_) {
        if (wantsUpdateLayer() && !dirty_.isEmpty()) updateLayer();
        // The layer covers the frame, in the superview's space.
        layer_->setActionsEnabled(false);
        layer_->setBounds(Rect{{0, 0}, frame_.size});
        layer_->setPosition({frame_.midX(), frame_.midY()});
        // The layer is drawn in the superview's space, so this comes before the view's transform
        // is added; the inner save keeps its clip from the later drawing.
        canvas.save();
        canvas.clip(Path::rect(area));
        renderLayer(*layer_, canvas, mediaTime());
        canvas.restore();
    }
    canvas.concat(t);
    canvas.clip(Path::rect(local));
    // A view that updates its layer has its content there already, so drawRect is skipped.
    if (!layer_ || !wantsUpdateLayer()) drawRect(canvas, local);
    for (const auto &v : subviews_)
        v->drawIn(canvas, local);
    canvas.restore();
    // What was drawn no longer needs it; a partly covered dirty rect stays whole.
    if (!dirty_.isEmpty() && local.intersection(dirty_) == dirty_) dirty_ = {};
}

void View::displayRect(Canvas &canvas, const Rect &area) {
    if (!finite(area)) return;
    drawIn(canvas, area);
}

void View::display(Canvas &canvas) {
    displayRect(canvas, frame_);
}

// Returns the repainted area in the superview's space, empty when nothing was dirty.
Rect View::displayIfNeeded(Canvas &canvas) {
    Rect area = dirtyRectInSuperview();
    if (area.isEmpty()) return {};
    canvas.save();
    canvas.clip(Path::rect(area));
    cairo_t *cr = canvas.cairo();
    // Old pixels are wiped to transparent, or translucent content would build up over repeated
    // draws. The clip limits the wipe to the dirty area, and the restore brings back the normal
    // operator before drawing.
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_restore(cr);
    canvas.restore();
    drawIn(canvas, area);
    return area;
}

} // namespace mw::ui
