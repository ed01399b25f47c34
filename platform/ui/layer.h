// A retained layer tree: geometry (bounds, position, anchor point, 2D transform), opacity,
// hidden, background, corner radius, border, clipping to bounds, a mask layer, a contents
// image with gravity, a shadow, text, a draw handler and ordered sublayers. Properties can be
// animated (see animation.h); `presentation(t)` is what is drawn at media time t.
//
// Special kinds: a gradient layer (axial or radial) fills its bounds with colours at locations;
// a shape layer fills and strokes a path; a hole layer erases what lies beneath it. Siblings
// are drawn by z position, then in order.
//
// Timing: a layer's local time is (its superlayer's time − begin time) × speed + time offset
// (a root's superlayer time is the media time); its animations and its whole subtree run on
// it, so speed 0 holds a subtree at one moment.
//
// Layer space is y-up like the rest of the layer; a geometry-flipped layer lays its
// sublayers out y-down from the top of its bounds. Main thread.
#pragma once

#include "platform/ui/animation.h"
#include "platform/ui/canvas.h"
#include "platform/ui/colour.h"
#include "platform/ui/filter.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image.h"
#include "platform/ui/path.h"
#include "platform/ui/text.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mw::ui {

class Canvas;
class Layer;
using LayerRef = std::shared_ptr<Layer>;

enum class ContentsGravity {
    resize,
    resizeAspect,
    resizeAspectFill,
    center,
    top, // the maxY edge
    bottom,
    left,
    right,
    topLeft,
    topRight,
    bottomLeft,
    bottomRight,
};

// What a text layer shows: laid out at the top of its bounds, wrapped at their width when the
// style wraps.
struct LayerText {
    AttributedText text;
    ParagraphStyle style;
};

enum class GradientKind { none, axial, radial };

// When a layer's animations and sublayers run, relative to its superlayer.
struct LayerTiming {
    double beginTime = 0;
    double speed = 1;
    double timeOffset = 0;
    // (parent − begin) × speed + offset; the parent time itself when a value is not finite.
    double local(double parentTime) const;
};

// Every value that an animation can change, plus the rest of a layer's own state.
struct LayerProperties {
    Rect bounds;
    Point position;
    Point anchorPoint{0.5, 0.5};
    Affine transform;
    double opacity = 1;
    bool hidden = false;
    Colour backgroundColor{0, 0, 0, 0};
    double cornerRadius = 0;
    double borderWidth = 0;
    Colour borderColor{0, 0, 0, 1};
    bool masksToBounds = false;
    bool geometryFlipped = false;
    Colour shadowColor{0, 0, 0, 1};
    double shadowOpacity = 0;
    double shadowRadius = 3;
    Size shadowOffset{0, -3};
    std::optional<Path> shadowPath;
    std::optional<Image> contents;
    ContentsGravity contentsGravity = ContentsGravity::resize;
    double contentsScale = 0;           // pixels a point of the contents; 0: the image's own
    std::optional<Colour> contentsTint; // for template images
    std::optional<LayerText> text;
    double zPosition = 0; // siblings are drawn from low to high, then in order

    // Gradient layers. Points are in unit coordinates of the bounds ((0, 0) at their origin,
    // so y = 0 is the top under a geometry-flipped superlayer). Axial: along start → end.
    // Radial: the ellipse centred on start with radii |end − start| × the bounds' size;
    // locations run from its centre (0) to the ellipse (1). Locations that do not match the
    // colours one for one are spaced evenly; the end colours hold beyond the end locations.
    GradientKind gradient = GradientKind::none;
    ColourList colors;
    NumberList locations;
    Point startPoint{0.5, 0};
    Point endPoint{0.5, 1};

    // Shape layers: the path in layer space, filled and then stroked.
    std::optional<Path> path;
    std::optional<Colour> fillColor = Colour{0, 0, 0, 1};
    std::optional<Colour> strokeColor;
    double lineWidth = 1;
    LineCap lineCap = LineCap::butt;
    LineJoin lineJoin = LineJoin::miter;

    // A hole draws nothing of its own (no background, contents or sublayers): it erases what
    // lies beneath it in its bounds (rounded by the corner radius) in proportion to its opacity
    // times its mask's alpha.
    bool hole = false;

    // What only a compositor can draw, as its table says (filter.h). A backdrop layer shows
    // what lies behind its window through `filters`, where its mask and opacity let it; a
    // compositing filter blends the layer over what lies beneath it. Drawing one window's
    // pixels leaves such a layer and its sublayers out: the window server applies them.
    bool backdrop = false;
    std::vector<Filter> filters;
    std::optional<Filter> compositingFilter;

    // The transform from this layer's space to its superlayer's.
    Affine toSuperlayer() const;
    // The bounding box of the bounds in the superlayer.
    Rect frame() const;

    std::optional<AnimValue> value(const std::string &keyPath) const;
    // False when the key path is unknown or the value of the wrong kind.
    bool setValue(const std::string &keyPath, const AnimValue &v);
};

class Layer : public std::enable_shared_from_this<Layer> {
  public:
    using DrawHandler = std::function<void(Canvas &, const Rect &bounds)>;

    static LayerRef make(std::string name = {});
    Layer(const Layer &) = delete;
    Layer &operator=(const Layer &) = delete;
    ~Layer();

    const std::string &name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }

    // --- model values ---
    const LayerProperties &model() const { return props_; }
    Rect bounds() const { return props_.bounds; }
    void setBounds(const Rect &r);
    Point position() const { return props_.position; }
    void setPosition(Point p);
    Point anchorPoint() const { return props_.anchorPoint; }
    void setAnchorPoint(Point p);
    // The frame in the superlayer; setting it sets position and bounds size (the transform
    // stays, as when it is the identity).
    Rect frame() const { return props_.frame(); }
    void setFrame(const Rect &r);
    Affine transform() const { return props_.transform; }
    void setTransform(const Affine &t);
    double opacity() const { return props_.opacity; }
    void setOpacity(double v);
    bool hidden() const { return props_.hidden; }
    void setHidden(bool hidden) { props_.hidden = hidden; }
    Colour backgroundColor() const { return props_.backgroundColor; }
    void setBackgroundColor(Colour c);
    double cornerRadius() const { return props_.cornerRadius; }
    void setCornerRadius(double r);
    double borderWidth() const { return props_.borderWidth; }
    void setBorderWidth(double w);
    Colour borderColor() const { return props_.borderColor; }
    void setBorderColor(Colour c);
    bool masksToBounds() const { return props_.masksToBounds; }
    void setMasksToBounds(bool on) { props_.masksToBounds = on; }
    bool geometryFlipped() const { return props_.geometryFlipped; }
    void setGeometryFlipped(bool on) { props_.geometryFlipped = on; }
    void setShadowColor(Colour c);
    void setShadowOpacity(double v);
    void setShadowRadius(double r);
    void setShadowOffset(Size s);
    void setShadowPath(std::optional<Path> p) { props_.shadowPath = std::move(p); }
    void setContents(std::optional<Image> image) { props_.contents = std::move(image); }
    void setContentsGravity(ContentsGravity g) { props_.contentsGravity = g; }
    void setContentsScale(double s) { props_.contentsScale = s; }
    void setContentsTint(std::optional<Colour> c) { props_.contentsTint = c; }
    void setText(std::optional<LayerText> text);
    double zPosition() const { return props_.zPosition; }
    void setZPosition(double z);
    // Gradient layers.
    void setGradient(GradientKind kind) { props_.gradient = kind; }
    void setColors(ColourList colours);
    void setLocations(NumberList locations);
    void setStartPoint(Point p);
    void setEndPoint(Point p);
    // Shape layers.
    void setPath(std::optional<Path> path) { props_.path = std::move(path); }
    void setFillColor(std::optional<Colour> c) { props_.fillColor = c; }
    void setStrokeColor(std::optional<Colour> c) { props_.strokeColor = c; }
    void setLineWidth(double w);
    void setLineCap(LineCap cap) { props_.lineCap = cap; }
    void setLineJoin(LineJoin join) { props_.lineJoin = join; }
    // Hole layers.
    void setHole(bool on) { props_.hole = on; }
    // Compositor effects.
    bool isBackdrop() const { return props_.backdrop; }
    void setBackdrop(bool on) { props_.backdrop = on; }
    const std::vector<Filter> &filters() const { return props_.filters; }
    void setFilters(std::vector<Filter> filters) { props_.filters = std::move(filters); }
    const std::optional<Filter> &compositingFilter() const { return props_.compositingFilter; }
    void setCompositingFilter(std::optional<Filter> f) { props_.compositingFilter = std::move(f); }
    // A backdrop layer or one with a compositing filter.
    bool hasCompositorEffect() const { return props_.backdrop || props_.compositingFilter; }
    // Timing (not animated).
    const LayerTiming &timing() const { return timing_; }
    void setTiming(const LayerTiming &timing) { timing_ = timing; }
    void setSpeed(double speed) { timing_.speed = speed; }
    void setTimeOffset(double offset) { timing_.timeOffset = offset; }
    void setBeginTime(double begin) { timing_.beginTime = begin; }
    // This layer's local time for its superlayer's time t.
    double localTime(double parentTime) const { return timing_.local(parentTime); }
    // Its superlayer's time, and its own, at a media time (through every ancestor).
    double parentTimeAtMedia(double mediaTime) const;
    double localTimeAtMedia(double mediaTime) const;
    // Draws the layer's own content in layer space, over the background and contents.
    void setDrawHandler(DrawHandler handler) { draw_ = std::move(handler); }
    const DrawHandler &drawHandler() const { return draw_; }
    // Any animatable value by key path ("opacity", "position.y", "transform.scale", …);
    // false when unknown.
    bool setValue(const std::string &keyPath, const AnimValue &v);

    // --- tree ---
    void addSublayer(const LayerRef &layer);
    // At `index` among the sublayers (clamped).
    void insertSublayer(const LayerRef &layer, size_t index);
    void removeFromSuperlayer();
    const std::vector<LayerRef> &sublayers() const { return sublayers_; }
    // The sublayers as they are drawn: by z position (model value), then in order.
    std::vector<LayerRef> sublayersInDrawOrder() const;
    Layer *superlayer() const { return superlayer_; }
    // The mask's alpha decides what of this layer shows; it lives in this layer's space.
    void setMask(LayerRef mask);
    const LayerRef &mask() const { return mask_; }

    // --- animations ---
    // Adds (or replaces, completing the old one unfinished) the animation under `key`; a
    // begin time of 0 becomes the layer's local time now. Begin times are local times.
    void addAnimation(Animation animation, const std::string &key);
    void removeAnimation(const std::string &key);
    void removeAllAnimations();
    const Animation *animation(const std::string &key) const;
    std::vector<std::string> animationKeys() const;
    // Cross-fades from the layer as it is now to what it becomes: call before the changes.
    void addFadeTransition(double duration, TimingFunction timing = TimingFunction::easeInEaseOut(),
                           const std::string &key = "transition");
    // Model values with the animations applied, for the superlayer's time t (the media time
    // for a root): the animations run at the local time for t.
    LayerProperties presentation(double t) const;
    // The active fade for the superlayer's time t: the old look and the new look's share (0…1).
    struct Fade {
        std::shared_ptr<const Layer> before;
        double progress = 1;
    };
    std::optional<Fade> fadeAt(double t) const;
    // Turns implicit animations off for this layer (a view's own backing layer).
    void setActionsEnabled(bool on) { actionsEnabled_ = on; }

    // --- geometry between layers, as presented at media time t ---
    // From this layer's space to `ancestor`'s (null: the superlayer space of the tree's root);
    // none when `ancestor` is not above this layer.
    std::optional<Affine> transformTo(const Layer *ancestor, double t) const;
    // The front-most visible layer under `p` (given in this layer's superlayer space, `t` its
    // superlayer's time): the deepest sublayer that contains it, else this layer when its
    // bounds do; null otherwise.
    Layer *hitTest(Point p, double t);

    // A deep copy of the model (no animations), for transitions and tests.
    LayerRef snapshot() const;
    // Completions due at the superlayer's time t in this subtree (see animationsTick).
    void tick(double t);

    // The text layout for the current text and width, kept between renders.
    const TextLayout *textLayout(double width) const;
    // What the renderer keeps of this layer between frames (its own business).
    std::shared_ptr<void> &renderCache() const { return renderCache_; }

  private:
    explicit Layer(std::string name) : name_(std::move(name)) {}
    void change(const std::string &keyPath, const AnimValue &v);
    struct Entry {
        std::string key;
        Animation animation;
        std::shared_ptr<const Layer> before; // fade transitions
        bool completed = false;
    };
    void finish(Entry &e, bool finished);

    std::string name_;
    LayerProperties props_;
    DrawHandler draw_;
    std::vector<LayerRef> sublayers_;
    Layer *superlayer_ = nullptr;
    LayerRef mask_;
    LayerTiming timing_;
    std::vector<Entry> animations_;
    bool actionsEnabled_ = true;
    mutable std::unique_ptr<TextLayout> textCache_;
    mutable double textCacheWidth_ = -1;
    mutable std::shared_ptr<void> renderCache_;
};

} // namespace mw::ui
