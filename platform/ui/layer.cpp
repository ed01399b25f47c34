/*
 * Keeps a tree of layers with model values, and computes what they look like at a given time. Most
 * visual setters go through Layer::change, which stores the model value and may add an implicit
 * animation from the look before the change. presentation() never writes to the model: it copies
 * it and lays the running animations over the copy, and hit testing and transformTo read that
 * copy. Time comes in as the superlayer's time and is turned into local time at each level. tick()
 * is what completes animations that have run their course, so their callbacks depend on it being
 * called.
 */
#include "platform/ui/layer.h"

#include <algorithm>
#include <cmath>

namespace mw::ui {
namespace {

// Null when the value holds another kind, which is how setValue refuses a value that does not fit
// its key path.
template <typename T> const T *as(const AnimValue &v) {
    return std::get_if<T>(&v);
}

double finiteOr(double v, double fallback) {
    return std::isfinite(v) ? v : fallback;
}

void applyAnimation(LayerProperties &out, const Animation &a, double t,
                    const LayerProperties &model);

// Here p is the progress after the timing curve, so it can lie outside the span of the key times.
void applyKeyframes(LayerProperties &out, const Animation &a, double p) {
    size_t n = a.values.size();
    if (n == 0) return;
    // The given key times count only when there is one for each value and they are finite and
    // never fall. Otherwise they are spaced evenly: four values get 0, 1/3, 2/3 and 1, or 0, 0.25,
    // 0.5 and 0.75 when discrete, so that the last value also holds for a quarter of the time.
    std::vector<double> times = a.keyTimes;
    bool valid = times.size() == n;
    for (size_t i = 0; valid && i < n; ++i)
        valid = std::isfinite(times[i]) && (i == 0 || times[i] >= times[i - 1]);
    if (!valid) {
        times.resize(n);
        for (size_t i = 0; i < n; ++i)
            times[i] = a.discrete ? double(i) / n : (n > 1 ? double(i) / (n - 1) : 0);
    }
    // Discrete values jump: the last one whose time has been reached wins, and the first holds
    // before any has.
    if (a.discrete) {
        size_t index = 0;
        for (size_t i = 0; i < n; ++i)
            if (p >= times[i]) index = i;
        out.setValue(a.keyPath, a.values[index]);
        return;
    }
    if (n == 1 || p <= times[0]) {
        out.setValue(a.keyPath, a.values[0]);
        return;
    }
    // Finds the first key time not below p and blends from the value before it. With times 0, 0.5
    // and 1, p = 0.75 stops at i = 2 with local = 0.5. Two equal times make a jump: p exactly on
    // them gives the earlier value, just past them the blend starts from the later one.
    for (size_t i = 1; i < n; ++i) {
        if (p <= times[i]) {
            double span = times[i] - times[i - 1];
            double local = span > 0 ? (p - times[i - 1]) / span : 1;
            out.setValue(a.keyPath, interpolate(a.values[i - 1], a.values[i], local));
            return;
        }
    }
    // p is past the last key time, so the last value holds.
    out.setValue(a.keyPath, a.values[n - 1]);
}

// Writes the effect of one animation at local time t into `out`, which already holds the effect of
// those applied before it; `model` stays free of them all. When progressAt gives nothing, the
// animation leaves `out` as it is.
void applyAnimation(LayerProperties &out, const Animation &a, double t,
                    const LayerProperties &model) {
    std::optional<double> progress = a.progressAt(t);
    if (!progress) return;
    switch (a.kind) {
    // A fade changes no property; fadeAt reports it instead.
    case Animation::Kind::fade:
        return;
    case Animation::Kind::group: {
        // Children's begin times count from the group's, and the group's duration bounds the time
        // they see. For a group that begins at 10 and lasts 2, a child with begin time 0.5 starts
        // at 10.5, and at t = 13 it is still evaluated at 12.
        double local = std::clamp(t - a.beginTime, 0.0, std::max(0.0, a.duration));
        for (const Animation &child : a.children) {
            Animation c = child;
            c.beginTime = a.beginTime + child.beginTime;
            applyAnimation(out, c, a.beginTime + local, model);
        }
        return;
    }
    case Animation::Kind::keyframe:
        return applyKeyframes(out, a, a.timing.value(*progress));
    case Animation::Kind::basic:
    case Animation::Kind::spring:
        break;
    }
    // A missing `from` is what earlier animations have left in `out`. A missing `to` is `from`
    // plus `by`, or without `by` the model value, so an animation with no ends given runs towards
    // what the layer has been set to. Both lookups fail only for an unknown key path.
    std::optional<AnimValue> current = out.value(a.keyPath);
    std::optional<AnimValue> modelValue = model.value(a.keyPath);
    if (!current || !modelValue) return;
    AnimValue from = a.from ? *a.from : *current;
    AnimValue to = a.to ? *a.to : (a.by ? addValues(from, *a.by) : *modelValue);
    double p;
    if (a.kind == Animation::Kind::spring) {
        // A spring is evaluated from the time elapsed, held within the duration, and not from the
        // timing curve.
        double local = std::clamp(t - a.beginTime, 0.0, std::max(0.0, a.duration));
        p = a.springProgress(local);
    } else {
        p = a.timing.value(*progress);
    }
    AnimValue v = interpolate(from, to, p);
    // Additive values are offsets on the current one: with position.x at 100, an animation from
    // -20 to 0 that is halfway along gives 90.
    if (a.additive) v = addValues(*current, v);
    out.setValue(a.keyPath, v);
}

// Scale and translation of a transform without rotation, as the sub-key paths read them.
double scaleX(const Affine &t) {
    // A length has no sign, so a mirrored axis reads as a positive scale.
    return std::hypot(t.a, t.b);
}
double scaleY(const Affine &t) {
    return std::hypot(t.c, t.d);
}

// Sets the length of each axis that is given and keeps its direction: (a, b) = (0, 2) with sx = 3
// becomes (0, 3). An axis of zero length has no direction left to keep, so it restarts unrotated.
// An empty argument leaves that axis alone.
void setScale(Affine &t, std::optional<double> sx, std::optional<double> sy) {
    if (sx) {
        double cur = scaleX(t);
        if (cur > 0) {
            t.a *= *sx / cur;
            t.b *= *sx / cur;
        } else {
            t.a = *sx;
            t.b = 0;
        }
    }
    if (sy) {
        double cur = scaleY(t);
        if (cur > 0) {
            t.c *= *sy / cur;
            t.d *= *sy / cur;
        } else {
            t.c = 0;
            t.d = *sy;
        }
    }
}

} // namespace

// With begin time 10, speed 0.5 and offset 1, parent time 14 gives (14 - 10) × 0.5 + 1 = 3.
double LayerTiming::local(double parentTime) const {
    double t = (parentTime - beginTime) * speed + timeOffset;
    return std::isfinite(t) ? t : parentTime;
}

// The anchor point goes to the origin first, so that the transform scales and turns about it, and
// only then to `position`. Bounds of 100 × 50 at the origin, with anchor (0.5, 0.5), position
// (200, 100) and no transform, have their origin land on (150, 75).
Affine LayerProperties::toSuperlayer() const {
    Point anchorInBounds{bounds.minX() + anchorPoint.x * bounds.width(),
                         bounds.minY() + anchorPoint.y * bounds.height()};
    return Affine::translation(-anchorInBounds.x, -anchorInBounds.y)
        .then(transform)
        .then(Affine::translation(position.x, position.y));
}

Rect LayerProperties::frame() const {
    return toSuperlayer().apply(bounds);
}

// Knows the same key paths as setValue. A new one has to go into both: applyAnimation skips a
// basic or spring animation whose path has no value here, and change() adds no implicit one for
// it.
std::optional<AnimValue> LayerProperties::value(const std::string &k) const {
    if (k == "opacity") return opacity;
    if (k == "position") return position;
    if (k == "position.x") return position.x;
    if (k == "position.y") return position.y;
    if (k == "bounds") return bounds;
    if (k == "bounds.size") return bounds.size;
    if (k == "bounds.origin") return bounds.origin;
    if (k == "anchorPoint") return anchorPoint;
    if (k == "transform") return transform;
    if (k == "transform.translation.x") return transform.tx;
    if (k == "transform.translation.y") return transform.ty;
    if (k == "transform.translation") return Size{transform.tx, transform.ty};
    // One number has to stand for both axes, so it is their mean: scales of 1 and 3 read as 2.
    if (k == "transform.scale") return (scaleX(transform) + scaleY(transform)) / 2;
    if (k == "transform.scale.x") return scaleX(transform);
    if (k == "transform.scale.y") return scaleY(transform);
    if (k == "backgroundColor") return backgroundColor;
    if (k == "borderColor") return borderColor;
    if (k == "borderWidth") return borderWidth;
    if (k == "cornerRadius") return cornerRadius;
    if (k == "shadowColor") return shadowColor;
    if (k == "shadowOpacity") return shadowOpacity;
    if (k == "shadowRadius") return shadowRadius;
    if (k == "shadowOffset") return shadowOffset;
    if (k == "zPosition") return zPosition;
    if (k == "colors") return colors;
    if (k == "locations") return locations;
    if (k == "startPoint") return startPoint;
    if (k == "endPoint") return endPoint;
    if (k == "lineWidth") return lineWidth;
    return std::nullopt;
}

// A number that is not finite is replaced by the field's fallback and still counts as set, while a
// point, size, rectangle or transform with such a part is refused and the old value stays.
bool LayerProperties::setValue(const std::string &k, const AnimValue &v) {
    const double *d = as<double>(v);
    auto num = [&](double &field, double fallback) {
        if (!d) return false;
        field = finiteOr(*d, fallback);
        return true;
    };
    if (k == "opacity") return num(opacity, 1);
    if (k == "position.x") return num(position.x, 0);
    if (k == "position.y") return num(position.y, 0);
    if (k == "transform.translation.x") return num(transform.tx, 0);
    if (k == "transform.translation.y") return num(transform.ty, 0);
    if (k == "borderWidth") return num(borderWidth, 0);
    if (k == "cornerRadius") return num(cornerRadius, 0);
    if (k == "shadowOpacity") return num(shadowOpacity, 0);
    if (k == "shadowRadius") return num(shadowRadius, 0);
    if (k == "zPosition") return num(zPosition, 0);
    if (k == "lineWidth") return num(lineWidth, 0);
    if (k == "colors") {
        const ColourList *c = as<ColourList>(v);
        if (!c) return false;
        colors = *c;
        return true;
    }
    if (k == "locations") {
        const NumberList *l = as<NumberList>(v);
        if (!l) return false;
        locations = *l;
        return true;
    }
    if (k == "startPoint" || k == "endPoint") {
        const Point *p = as<Point>(v);
        if (!p || !std::isfinite(p->x) || !std::isfinite(p->y)) return false;
        (k == "startPoint" ? startPoint : endPoint) = *p;
        return true;
    }
    if (k == "transform.scale" || k == "transform.scale.x" || k == "transform.scale.y") {
        if (!d) return false;
        double s = finiteOr(*d, 1);
        // The plain path sets both axes; .x and .y each pass nothing for the other one, which
        // setScale then leaves alone.
        setScale(transform, k == "transform.scale.y" ? std::nullopt : std::optional<double>(s),
                 k == "transform.scale.x" ? std::nullopt : std::optional<double>(s));
        return true;
    }
    if (k == "position" || k == "anchorPoint" || k == "bounds.origin") {
        const Point *p = as<Point>(v);
        if (!p || !std::isfinite(p->x) || !std::isfinite(p->y)) return false;
        (k == "position" ? position : k == "anchorPoint" ? anchorPoint : bounds.origin) = *p;
        return true;
    }
    if (k == "bounds.size" || k == "shadowOffset" || k == "transform.translation") {
        const Size *s = as<Size>(v);
        if (!s || !std::isfinite(s->width) || !std::isfinite(s->height)) return false;
        if (k == "bounds.size")
            bounds.size = *s;
        else if (k == "shadowOffset")
            shadowOffset = *s;
        else {
            transform.tx = s->width;
            transform.ty = s->height;
        }
        return true;
    }
    if (k == "bounds") {
        const Rect *r = as<Rect>(v);
        if (!r || !std::isfinite(r->minX()) || !std::isfinite(r->minY()) ||
            !std::isfinite(r->width()) || !std::isfinite(r->height()))
            return false;
        bounds = *r;
        return true;
    }
    if (k == "transform") {
        const Affine *t = as<Affine>(v);
        if (!t || !std::isfinite(t->a) || !std::isfinite(t->b) || !std::isfinite(t->c) ||
            !std::isfinite(t->d) || !std::isfinite(t->tx) || !std::isfinite(t->ty))
            return false;
        transform = *t;
        return true;
    }
    if (k == "backgroundColor" || k == "borderColor" || k == "shadowColor") {
        const Colour *c = as<Colour>(v);
        if (!c) return false;
        (k == "backgroundColor" ? backgroundColor
         : k == "borderColor"   ? borderColor
                                : shadowColor) = *c;
        return true;
    }
    return false;
}

// The constructor is private, so std::make_shared cannot reach it and `new` is used here.
LayerRef Layer::make(std::string name) {
    return LayerRef(new Layer(std::move(name)));
}

// A sublayer held elsewhere can outlive this layer, and its plain pointer back would then dangle.
Layer::~Layer() {
    for (const LayerRef &s : sublayers_)
        s->superlayer_ = nullptr;
}

// Stores a model value and, when actions are on, lets the current Transaction supply an animation
// for the change. That animation is added under the key path, so changing the same property again
// replaces the one still running.
void Layer::change(const std::string &keyPath, const AnimValue &v) {
    std::optional<AnimValue> before;
    // Taken from the presentation, and before the store: a property changed in mid-animation then
    // starts from where it is seen, not from its old model value.
    if (actionsEnabled_ && !Transaction::disableActions())
        before = presentation(parentTimeAtMedia(mediaTime())).value(keyPath);
    props_.setValue(keyPath, v);
    if (!before) return;
    // Read back instead of using `v`, since setValue may have put a fallback in its place or
    // refused it.
    std::optional<AnimValue> after = props_.value(keyPath);
    if (!after) return;
    if (auto action = Transaction::actionFor(keyPath, *before, *after))
        addAnimation(std::move(*action), keyPath);
}

// change() reports no failure, so the value is tried on a copy first; an unknown path or wrong
// kind then touches neither the model nor the animations.
bool Layer::setValue(const std::string &keyPath, const AnimValue &v) {
    LayerProperties probe = props_;
    if (!probe.setValue(keyPath, v)) return false;
    change(keyPath, v);
    return true;
}

// This setter and the ones like it below name a key path for change(), which ignores the result of
// setValue. A misspelt path or a value of the wrong kind would be dropped without a sign.
void Layer::setBounds(const Rect &r) {
    change("bounds", r);
}
void Layer::setPosition(Point p) {
    change("position", p);
}
void Layer::setAnchorPoint(Point p) {
    change("anchorPoint", p);
}
void Layer::setTransform(const Affine &t) {
    change("transform", t);
}
void Layer::setOpacity(double v) {
    change("opacity", v);
}
void Layer::setBackgroundColor(Colour c) {
    change("backgroundColor", c);
}
void Layer::setCornerRadius(double r) {
    change("cornerRadius", r);
}
void Layer::setBorderWidth(double w) {
    change("borderWidth", w);
}
void Layer::setBorderColor(Colour c) {
    change("borderColor", c);
}
void Layer::setShadowColor(Colour c) {
    change("shadowColor", c);
}
void Layer::setShadowOpacity(double v) {
    change("shadowOpacity", v);
}
void Layer::setShadowRadius(double r) {
    change("shadowRadius", r);
}
void Layer::setShadowOffset(Size s) {
    change("shadowOffset", s);
}

void Layer::setZPosition(double z) {
    change("zPosition", z);
}
void Layer::setColors(ColourList colours) {
    change("colors", std::move(colours));
}
void Layer::setLocations(NumberList locations) {
    change("locations", std::move(locations));
}
void Layer::setStartPoint(Point p) {
    change("startPoint", p);
}
void Layer::setEndPoint(Point p) {
    change("endPoint", p);
}
void Layer::setLineWidth(double w) {
    change("lineWidth", w);
}

// Works with localTimeAtMedia in turns, up to the root and back down, so that the timing of each
// ancestor is applied from the outermost in.
double Layer::parentTimeAtMedia(double media) const {
    return superlayer_ ? superlayer_->localTimeAtMedia(media) : media;
}

double Layer::localTimeAtMedia(double media) const {
    return timing_.local(parentTimeAtMedia(media));
}

std::vector<LayerRef> Layer::sublayersInDrawOrder() const {
    std::vector<LayerRef> out = sublayers_;
    // The sort must be stable to keep siblings of equal z in their order. It also needs comparable
    // numbers, which holds because setValue turns a z that is not finite into 0.
    std::stable_sort(out.begin(), out.end(), [](const LayerRef &a, const LayerRef &b) {
        return a->props_.zPosition < b->props_.zPosition;
    });
    return out;
}

// Keeps the bounds' origin and puts the position where the anchor falls in the frame: (10, 20)
// with size 100 × 50 and anchor (0.5, 0.5) gives position (60, 45). Both steps go through
// change(), so each can animate.
void Layer::setFrame(const Rect &r) {
    setBounds(Rect{props_.bounds.origin, r.size});
    setPosition({r.minX() + props_.anchorPoint.x * r.width(),
                 r.minY() + props_.anchorPoint.y * r.height()});
}

void Layer::setText(std::optional<LayerText> text) {
    props_.text = std::move(text);
    // textLayout compares only the width, so a layout of the old text would be handed out again if
    // it were not dropped here.
    textCache_.reset();
    textCacheWidth_ = -1;
}

// Keeps a single layout, for the last width asked for. The pointer returned goes stale when
// another width is asked for or the text is set; without text it is null.
const TextLayout *Layer::textLayout(double width) const {
    if (!props_.text) return nullptr;
    if (!textCache_ || textCacheWidth_ != width) {
        textCache_ = std::make_unique<TextLayout>(props_.text->text, props_.text->style, width);
        textCacheWidth_ = width;
    }
    return textCache_.get();
}

void Layer::addSublayer(const LayerRef &layer) {
    insertSublayer(layer, sublayers_.size());
}

void Layer::insertSublayer(const LayerRef &layer, size_t index) {
    if (!layer) return;
    for (const Layer *up = this; up; up = up->superlayer_)
        if (up == layer.get()) return; // would make a cycle
    // `layer` may refer to the very element in the old superlayer's list that is about to be
    // erased, perhaps the last reference, so a copy holds the layer through the move.
    LayerRef keep = layer;
    keep->removeFromSuperlayer();
    // Clamped only after the removal, which shortens this list when the layer was already in it.
    // Re-adding the first of three sublayers asks for index 3, but the end is then 2.
    index = std::min(index, sublayers_.size());
    sublayers_.insert(sublayers_.begin() + static_cast<std::ptrdiff_t>(index), keep);
    keep->superlayer_ = this;
}

// Erasing the list's reference can destroy this layer, so superlayer_ is cleared first and no
// member is touched afterwards. A caller that still needs the layer must hold its own reference.
void Layer::removeFromSuperlayer() {
    Layer *up = superlayer_;
    if (!up) return;
    superlayer_ = nullptr;
    auto &list = up->sublayers_;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [this](const LayerRef &l) { return l.get() == this; }),
               list.end());
}

void Layer::setMask(LayerRef mask) {
    // A layer that masked itself would own itself and make tick() recurse without end.
    if (mask.get() == this) return;
    mask_ = std::move(mask);
}

// Calls the completion at most once: the entry is marked and the callback taken out of it before
// the call. Callers pass an entry that is no longer in animations_, or a copy, so the callback is
// free to change that list.
void Layer::finish(Entry &e, bool finished) {
    if (e.completed) return;
    e.completed = true;
    if (e.animation.completion) {
        auto fn = std::move(e.animation.completion);
        e.animation.completion = nullptr;
        fn(finished);
    }
}

void Layer::addAnimation(Animation animation, const std::string &key) {
    if (!std::isfinite(animation.duration) || animation.duration < 0) animation.duration = 0;
    if (animation.beginTime == 0 || !std::isfinite(animation.beginTime))
        animation.beginTime = localTimeAtMedia(mediaTime());
    // The old animation's completion runs in here, before the new entry is in the list.
    removeAnimation(key);
    animations_.push_back({key, std::move(animation), nullptr, false});
}

void Layer::removeAnimation(const std::string &key) {
    auto it = std::find_if(animations_.begin(), animations_.end(),
                           [&](const Entry &e) { return e.key == key; });
    if (it == animations_.end()) return;
    // Moved out and erased before finish(), whose callback may add or remove animations and so
    // invalidate the iterator.
    Entry gone = std::move(*it);
    animations_.erase(it);
    finish(gone, false);
}

void Layer::removeAllAnimations() {
    // The list is emptied before any callback runs, so an animation that a callback adds is kept
    // and does not disturb the loop.
    std::vector<Entry> gone = std::move(animations_);
    animations_.clear();
    for (Entry &e : gone)
        finish(e, false);
}

// The pointer leads into animations_, so adding or removing an animation can leave it dangling.
const Animation *Layer::animation(const std::string &key) const {
    for (const Entry &e : animations_)
        if (e.key == key) return &e.animation;
    return nullptr;
}

std::vector<std::string> Layer::animationKeys() const {
    std::vector<std::string> out;
    for (const Entry &e : animations_)
        out.push_back(e.key);
    return out;
}

void Layer::addFadeTransition(double duration, TimingFunction timing, const std::string &key) {
    std::shared_ptr<const Layer> before = snapshot();
    Animation a = Animation::fade(duration);
    a.timing = timing;
    addAnimation(std::move(a), key);
    // addAnimation puts the new entry last, so back() is the fade just added. Without `before`,
    // fadeAt would pass over it.
    animations_.back().before = std::move(before);
}

// Animations apply in the order they were added, each seeing the result of those before it, so of
// two on the same key path the later one wins unless it is additive. A completed entry that is
// kept in the list is still applied.
LayerProperties Layer::presentation(double parentTime) const {
    double t = timing_.local(parentTime);
    LayerProperties out = props_;
    for (const Entry &e : animations_)
        applyAnimation(out, e.animation, t, props_);
    return out;
}

std::optional<Layer::Fade> Layer::fadeAt(double parentTime) const {
    double t = timing_.local(parentTime);
    // Searched from the newest, since only one fade is reported. One that has reached its end is
    // skipped, so the old look does not linger while its entry is still listed.
    for (auto it = animations_.rbegin(); it != animations_.rend(); ++it) {
        if (it->animation.kind != Animation::Kind::fade || !it->before) continue;
        std::optional<double> p = it->animation.progressAt(t);
        if (!p || *p >= 1) continue;
        return Fade{it->before, it->animation.timing.value(*p)};
    }
    return std::nullopt;
}

LayerRef Layer::snapshot() const {
    LayerRef copy = make(name_);
    copy->props_ = props_;
    copy->timing_ = timing_;
    copy->draw_ = draw_;
    // The copy is a frozen look, so changing it must not start animations.
    copy->actionsEnabled_ = false;
    for (const LayerRef &s : sublayers_)
        copy->addSublayer(s->snapshot());
    if (mask_) copy->mask_ = mask_->snapshot();
    return copy;
}

// Collects the animations that have ended, then calls their completions, then goes down the tree.
// The local time of this layer is the superlayer's time for its sublayers.
void Layer::tick(double parentTime) {
    double t = timing_.local(parentTime);
    std::vector<Entry> due;
    for (auto it = animations_.begin(); it != animations_.end();) {
        if (!it->completed && t >= it->animation.endTime()) {
            // The copy carries the completion and starts as not completed, because finish()
            // ignores a completed entry. The one in the list is marked and loses its callback, so
            // if it stays it will not come due again.
            Entry copy{it->key, it->animation, it->before, false};
            it->completed = true;
            it->animation.completion = nullptr;
            due.push_back(std::move(copy));
            if (due.back().animation.removedOnCompletion) {
                it = animations_.erase(it);
                continue;
            }
        }
        ++it;
    }
    // Called only after the loop, as a callback may change animations_ and invalidate its
    // iterator.
    for (Entry &e : due)
        finish(e, true);
    // Completions further down may add or remove sublayers; the copied list stays whole and keeps
    // each of them alive until its turn.
    std::vector<LayerRef> subs = sublayers_;
    for (const LayerRef &s : subs)
        s->tick(t);
    if (mask_) mask_->tick(t);
}

// Climbs one superlayer at a time, adding each layer's presented transform. Every level is asked
// for its own parent time, since timing can differ between them.
std::optional<Affine> Layer::transformTo(const Layer *ancestor, double t) const {
    Affine out;
    for (const Layer *l = this; l != ancestor; l = l->superlayer_) {
        // With a null ancestor the loop condition ends the climb past the root, so this is reached
        // only when a given ancestor was not found above.
        if (!l) return std::nullopt;
        out = out.then(l->presentation(l->parentTimeAtMedia(t)).toSuperlayer());
        // A flipped superlayer lays its sublayers out y-down, so the result is turned over within
        // its presented bounds to get back to its own space.
        if (const Layer *up = l->superlayer_; up && up->props_.geometryFlipped)
            out = out.then(flippedContent(up->presentation(up->parentTimeAtMedia(t)).bounds));
    }
    return out;
}

Layer *Layer::hitTest(Point p, double t) {
    LayerProperties pr = presentation(t);
    // Written as a negation so that a NaN opacity would count as invisible too. The whole subtree
    // goes with the layer.
    if (pr.hidden || !(pr.opacity > 0)) return nullptr;
    Affine toSuper = pr.toSuperlayer();
    // A layer scaled to nothing covers no area, and a point cannot be taken back into its space.
    if (!toSuper.invertible()) return nullptr;
    Point local = toSuper.inverted().apply(p);
    bool inside = pr.bounds.contains(local);
    // Sublayers may reach outside the bounds and be hit there, except when the layer clips them.
    if (pr.masksToBounds && !inside) return nullptr;
    // Sublayers of a flipped layer are placed from the top: in bounds 50 high at the origin, local
    // y = 40 is y = 10 to them. The layer's own bounds are tested with the unflipped point.
    Point content = pr.geometryFlipped ? flippedContent(pr.bounds).apply(local) : local;
    double own = timing_.local(t);
    std::vector<LayerRef> order = sublayersInDrawOrder();
    // The reverse of the drawing order, so the sublayer drawn last, in front, is asked first.
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        if (Layer *hit = (*it)->hitTest(content, own)) return hit;
    return inside ? this : nullptr;
}

// A root has no superlayer, so the media time serves as its parent time.
void animationsTick(Layer &root, double t) {
    root.tick(t);
}

} // namespace mw::ui
