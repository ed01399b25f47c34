// The view tree: rectangles in a superview (frame) showing their own coordinate space
// (bounds), optionally flipped (y runs down from the top of the bounds), with ordered
// subviews, hiding, a draw callback on Cairo and needs-display bookkeeping, hit testing and
// conversion of points and rects between views. Main thread.
//
// A view's own space is its bounds' space; the frame is in the superview's space. A root view
// (no superview) has an unflipped space above it: the window's content, y-up.
#pragma once

#include "platform/ui/colour.h"
#include "platform/ui/geometry.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mw::ui {

class Canvas;
class Layer;
class View;
class Window;
struct Event;
using ViewRef = std::shared_ptr<View>;

class View : public std::enable_shared_from_this<View> {
  public:
    // Draws the view's own content in its own space; `dirty` is the part that must be drawn
    // (drawing outside it is clipped away).
    using DrawCallback = std::function<void(Canvas &, const Rect &dirty)>;

    static ViewRef make(const Rect &frame = {}, std::string name = {});
    View(const View &) = delete;
    View &operator=(const View &) = delete;
    virtual ~View();

    // A size component a view does not state.
    static constexpr double noIntrinsicMetric = -1;

    const std::string &name() const { return name_; }

    // --- geometry ---
    Rect frame() const { return frame_; }
    // Moves and resizes in the superview; the bounds take the new size, keeping their origin.
    // Non-finite values are refused, negative sizes become 0.
    void setFrame(const Rect &r);
    Rect bounds() const { return bounds_; }
    // A bounds size different from the frame's scales the content.
    void setBounds(const Rect &r);
    void setBoundsOrigin(Point p);
    bool isFlipped() const { return flipped_; }
    void setFlipped(bool on);
    bool isHidden() const { return hidden_; }
    void setHidden(bool on);
    bool isHiddenOrHasHiddenAncestor() const;

    // --- tree ---
    // Adds at the front (drawn last, hit first); a view that is this view or one of its
    // ancestors is refused (false). A view in another superview moves.
    bool addSubview(const ViewRef &view);
    bool insertSubview(const ViewRef &view, size_t index);
    void removeFromSuperview();
    const std::vector<ViewRef> &subviews() const { return subviews_; }
    View *superview() const { return superview_; }
    bool isDescendantOf(const View *view) const;

    // --- conversion ---
    // From this view's space to its superview's space (the root: the window's content).
    Affine toSuperview() const;
    // From this view's space to the root's superview space.
    Affine toRoot() const;
    // A point or rect given in `from`'s space (null: the root's superview space) in this
    // view's space; none when the two views are not in one tree.
    std::optional<Point> convertPoint(Point p, const View *from) const;
    std::optional<Point> convertPointTo(Point p, const View *to) const;
    std::optional<Rect> convertRect(const Rect &r, const View *from) const;
    std::optional<Rect> convertRectTo(const Rect &r, const View *to) const;

    // The front-most visible view under `p`, given in the superview's space: the deepest
    // subview whose frame holds it, else this view; null when outside this frame or hidden.
    virtual View *hitTest(Point p);

    // --- drawing ---
    void setDrawCallback(DrawCallback draw);
    // How far, in points, the view's drawing may reach past its bounds on every side (a
    // control's shadow); 0, the default, cuts the drawing at the bounds. Hit testing and
    // layout still use the frame.
    double drawingOutset() const { return outset_; }
    void setDrawingOutset(double points);
    bool needsDisplay() const { return !dirty_.isEmpty(); }
    // All of the bounds (true) or nothing (false).
    void setNeedsDisplay(bool on);
    // Adds a part of the bounds to what must be redrawn.
    void setNeedsDisplayInRect(const Rect &r);
    // What must be redrawn, in this view's space (empty when nothing).
    Rect dirtyRect() const { return dirty_; }
    // The union of the subtree's dirty rects in the superview's space (empty when none).
    Rect dirtyRectInSuperview() const;
    // Draws the subtree into a canvas whose current space is this view's superview space,
    // clipped to `area` (superview space), and clears needs-display where drawn. The area is
    // not cleared first: the caller owns the background.
    void displayRect(Canvas &canvas, const Rect &area);
    // Everything.
    void display(Canvas &canvas);
    // Only what needs display (cleared to transparent first); returns the area redrawn in the
    // superview's space, empty when nothing was needed.
    Rect displayIfNeeded(Canvas &canvas);

    // --- drawing and sizes a subclass gives ---
    // The view's own content; the default runs the draw callback.
    virtual void drawRect(Canvas &canvas, const Rect &dirty);
    // The size the content wants; either part may be `noIntrinsicMetric`.
    virtual Size intrinsicContentSize() const { return {noIntrinsicMetric, noIntrinsicMetric}; }
    // The smallest size that shows the content: laid-out views answer from their layout, the
    // rest from the intrinsic size where they state one and their frame elsewhere.
    virtual Size fittingSize();
    // The fitting size when the view is given this width (wrapping text grows taller as the
    // width shrinks); the default ignores the width.
    virtual Size fittingSizeForWidth(double width) {
        (void)width;
        return fittingSize();
    }
    // How strongly the view keeps its intrinsic width from growing (hugging) or shrinking
    // (compression resistance) when a stack must give or take room; 1000 is required.
    double horizontalHugging() const { return hHugging_; }
    void setHorizontalHugging(double p) { hHugging_ = p; }
    double horizontalCompressionResistance() const { return hCompression_; }
    void setHorizontalCompressionResistance(double p) { hCompression_ = p; }
    // Places the subviews; the default leaves them where they are.
    virtual void layout() {}
    // Lays out this view and then its subviews.
    void layoutSubtreeIfNeeded();

    // --- appearance ---
    // None: the superview's (the window's at the root, else the app's).
    std::optional<Appearance> appearance() const { return appearance_; }
    void setAppearance(std::optional<Appearance> appearance);
    Appearance effectiveAppearance() const;
    // Called on every view of a subtree whose effective appearance changed; the default
    // redraws the view.
    virtual void viewDidChangeEffectiveAppearance() { setNeedsDisplay(true); }
    // Tells the subtree that its effective appearance may have changed.
    void appearanceChanged();

    // --- layer backing ---
    // A layer-backed view is drawn from its layer (background, border, corners) under its own
    // drawing; with `wantsUpdateLayer` the view sets the layer up in `updateLayer` instead of
    // drawing.
    bool wantsLayer() const { return layer_ != nullptr; }
    void setWantsLayer(bool on);
    Layer *layer() const { return layer_.get(); }
    virtual bool wantsUpdateLayer() const { return false; }
    virtual void updateLayer() {}

    // --- plain properties ---
    const std::string &toolTip() const { return toolTip_; }
    void setToolTip(std::string text) { toolTip_ = std::move(text); }
    const std::string &accessibilityValue() const { return accessibilityValue_; }
    void setAccessibilityValue(std::string value) { accessibilityValue_ = std::move(value); }

    // --- events (the responder chain runs up the superviews to the window) ---
    Window *window() const;
    virtual bool acceptsFirstResponder() const { return false; }
    virtual void mouseDown(const Event &event);
    virtual void mouseDragged(const Event &event);
    virtual void mouseUp(const Event &event);
    virtual void scrollWheel(const Event &event);
    virtual void keyDown(const Event &event);
    virtual void keyUp(const Event &event);
    // Offers a key with its modifiers to the subtree; true when a view took it.
    virtual bool performKeyEquivalent(const Event &event);

  protected:
    View(const Rect &frame, std::string name);

  private:
    friend class Window;
    void drawIn(Canvas &canvas, const Rect &areaInSuper);
    // The bounds and the frame grown by the drawing outset.
    Rect drawnBounds() const;
    Rect drawnFrame() const;

    std::string name_;
    Rect frame_;
    Rect bounds_;
    bool flipped_ = false;
    bool hidden_ = false;
    std::vector<ViewRef> subviews_;
    View *superview_ = nullptr;
    DrawCallback draw_;
    Rect dirty_;
    std::optional<Appearance> appearance_;
    std::shared_ptr<Layer> layer_;
    std::string toolTip_;
    std::string accessibilityValue_;
    Window *window_ = nullptr; // set on a window's content view
    double hHugging_ = 250;
    double hCompression_ = 750;
    double outset_ = 0;
};

} // namespace mw::ui
