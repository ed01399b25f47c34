/*
 * Plays brief motions by giving layers their resting state at once and animating only the way
 * there. Effects that replace or dismiss content first draw the view into a bitmap, hang that copy
 * in the parent's layer and animate the copy, while the view itself is free to change. The bitmap
 * shows whatever the view draws at that moment, so it has to be taken before the change. A map
 * keyed by field lets a second text swap cut short the one still running. Functions with a policy
 * argument go by the caller's value, while field swaps, the ring and the shake ask the motion-off
 * test themselves.
 */
#include "receiver/uikit/motion/motion_effects.h"

#include "receiver/uikit/motion/motion_policy.h"

#include "platform/ui/canvas.h"
#include "platform/ui/image.h"
#include "platform/ui/surface.h"
#include "platform/ui/window.h"

#include <algorithm>
#include <map>

using mw::ui::Affine;
using mw::ui::Animation;
using mw::ui::AnimValue;
using mw::ui::Layer;
using mw::ui::LayerRef;
using mw::ui::Rect;
using mw::ui::TextField;
using mw::ui::Transaction;
using mw::ui::View;
using mw::ui::ViewRef;

namespace {

// A field's old-text snapshot while its swap runs: one a field, retained by the association.
struct OldText {
    // The map's key is a raw pointer that can outlive its field. This weak reference tells whether
    // the field is still alive, so a new field at a reused address is not taken for the old one.
    std::weak_ptr<TextField> field;
    LayerRef layer;
};
std::map<const TextField *, OldText> g_old_text;

// A field that dies during its swap leaves its entry behind, because the remover can no longer
// lock the field to look it up. The next animated swap sweeps such entries out.
void forget_gone_fields() {
    std::erase_if(g_old_text, [](const auto &e) { return e.second.field.expired(); });
}

// One transaction whose property changes make no animations.
struct QuietTransaction {
    // The member opens its transaction before the constructor body runs, so the disable flag lands
    // on this transaction and not on one around it.
    Transaction transaction;
    QuietTransaction() { Transaction::setDisableActions(true); }
};

// Zero, negative and non-finite scales all give 1, so such a scale neither drops nor reverses a
// motion; 1.5 stays 1.5.
double positive_or_one(double scale) {
    scale = mw_motion_finite(scale);
    return scale > 0 ? scale : 1;
}

// `r` in the container's space, in the container's layer (y-up from its bounds' corner).
Rect in_layer_of(const View &container, const Rect &r) {
    // In flipped bounds of 200 by 100 at the origin, a rectangle spanning y 10 to 30 gets y 100 -
    // 30 = 70, the distance of its lower edge from the bottom.
    Rect b = container.bounds();
    double y = container.isFlipped() ? b.maxY() - r.maxY() : r.minY() - b.minY();
    return Rect::make(r.minX() - b.minX(), y, r.width(), r.height());
}

double backing_scale(const View &view) {
    mw::ui::Window *w = view.window();
    if (!w) {
        // The walk does not stop at the first hit, so the outermost ancestor with a window
        // decides. Without one the scale falls back to 2.
        for (const View *v = &view; v; v = v->superview())
            if (v->window()) w = v->window();
    }
    return w ? w->backingScaleFactor() : 2.0;
}

// The view's bounds drawn once into a bitmap, which keeps where its ink lies: a frame of motion
// then composes only that.
std::optional<mw::ui::Image> cached_bitmap(View &view, double scale) {
    Rect f = view.frame();
    if (view.bounds().isEmpty() || f.isEmpty()) return std::nullopt;
    auto surface = std::make_shared<mw::ui::Surface>(mw::ui::Surface::ofPoints(f.size, scale));
    {
        mw::ui::Canvas canvas(*surface);
        // For a frame at (10, 20) sized 100 by 30 in a flipped superview, x 10 lands on 0, y 50 on
        // 0 and y 20 on 30.
        View *up = view.superview();
        // The frame's corner to the bitmap's; a flipped superview's y turned up.
        if (up && up->isFlipped())
            canvas.concat(Affine{1, 0, 0, -1, -f.minX(), f.maxY()});
        else
            canvas.concat(Affine::translation(-f.minX(), -f.minY()));
        view.displayRect(canvas, f);
        view.setNeedsDisplay(true); // the bitmap took the redraw the window still needs
    }
    return mw::ui::Image::fromSurface(surface).withInkBounds();
}

// Additive, so the offset is put on top of the translation the layer already has instead of
// replacing it.
Animation additive_rise(double from, double to, const IMMotionPlan &plan) {
    Animation a = mw_imac_motion_basic("transform.translation.y", from, to, plan);
    a.additive = true;
    return a;
}

} // namespace

namespace {

// The old text (already at opacity 0 in the tree) fades out and rises; the new text fades in
// and rises after it. Reduced: fades only.
void animate_swap(Layer &old_layer, std::function<void(bool)> remover, Layer &new_layer,
                  bool reduce, double scale) {
    // The new text waits exactly the 0.14 s that the old one takes to go, then needs 0.24 s, so
    // the two fades do not overlap and the swap lasts 0.38 s. A change to the first duration needs
    // the same change to the second delay.
    IMMotionPlan out{true, !reduce, 0.14, 0, reduce ? MW_MOTION_BOUNCY : MW_MOTION_SMOOTH};
    IMMotionPlan in{true, !reduce, 0.24, 0.14, reduce ? MW_MOTION_BOUNCY : MW_MOTION_SNAPPY};
    double rise_out = reduce ? 0 : 4, rise_in = reduce ? 0 : 5;
    scale = positive_or_one(scale);
    std::vector<Animation> fade_out{mw_imac_motion_basic("opacity", 1.0, 0.0, out)};
    // At scale 1.5 the old text climbs 4 * 1.5 = 6, and the new one starts 5 * 1.5 = 7.5 below its
    // place.
    if (rise_out > 0) fade_out.push_back(additive_rise(0, rise_out * scale, out));
    mw_imac_motion_add_group(old_layer, MW_MOTION_TEXT_SWAP, std::move(fade_out),
                             std::move(remover), out);
    // A view swapped through a caller's snapshot may still carry the fade of an earlier swap here;
    // the field path has already dropped its own.
    new_layer.removeAnimation(MW_MOTION_TEXT_SWAP);
    std::vector<Animation> fade_in{mw_imac_motion_basic("opacity", 0.0, 1.0, in)};
    if (rise_in > 0) fade_in.push_back(additive_rise(-rise_in * scale, 0, in));
    mw_imac_motion_add_group(new_layer, MW_MOTION_TEXT_SWAP, std::move(fade_in), nullptr, in);
}

} // namespace

IMMotionRingStyle mw_imac_motion_ring_green() {
    return {37 / 255.0, 152 / 255.0, 90 / 255.0, 0.6, 7, 0.6, 0, MW_MOTION_SNAPPY};
}

IMMotionRingStyle mw_imac_motion_ring_ink() {
    return {43 / 255.0, 38 / 255.0, 34 / 255.0, 0.45, 9, 0.9, 0.26, MW_MOTION_SNAPPY};
}

// Both captures are weak. The layer holds its animation and the animation holds this closure, so a
// strong capture would let the layer keep itself alive.
std::function<void(bool)> mw_imac_motion_layer_remover(const LayerRef &layer,
                                                       const std::shared_ptr<TextField> &field) {
    std::weak_ptr<Layer> weak_layer = layer;
    std::weak_ptr<TextField> weak_field = field;
    bool has_field = field != nullptr;
    return [weak_layer, weak_field, has_field](bool) {
        LayerRef l = weak_layer.lock();
        if (has_field) {
            if (auto f = weak_field.lock()) {
                auto it = g_old_text.find(f.get());
                // The layer is compared as well as the field, so a late completion from an earlier
                // swap leaves a newer swap's entry alone. `l` keeps the layer alive after the
                // erase drops the map's reference.
                if (it != g_old_text.end() && it->second.layer == l) g_old_text.erase(it);
            }
        }
        if (l) l->removeFromSuperlayer();
    };
}

LayerRef mw_imac_motion_field_snapshot(const TextField *field) {
    auto it = g_old_text.find(field);
    if (it == g_old_text.end() || it->second.field.expired()) return nullptr;
    return it->second.layer;
}

void mw_imac_motion_swap_text(const std::shared_ptr<TextField> &field, const std::string &text,
                              bool reduce, double scale) {
    if (!field) return;
    View *up = field->superview();
    // Each of these cases still sets the text, so the caller gets the new string with or without
    // motion. The superview must already have a layer to hang the old text in; unlike the field's
    // own, it is not requested here.
    if (!up || !up->layer() || field->bounds().isEmpty() || field->text() == text ||
        mw_imac_motion_is_off()) {
        field->setText(text);
        return;
    }
    forget_gone_fields();
    QuietTransaction quiet;
    field->setWantsLayer(true);
    Layer *field_layer = field->layer();
    field_layer->removeAnimation(MW_MOTION_TEXT_SWAP);
    // When one swap interrupts another, the snapshot still fading goes at once, so a field shows
    // one old text at most. The local reference keeps that layer alive while its entry is erased,
    // and the second erase by key is harmless.
    if (LayerRef earlier = mw_imac_motion_field_snapshot(field.get())) {
        earlier->removeAllAnimations(); // its remover forgets it
        earlier->removeFromSuperlayer();
        g_old_text.erase(field.get());
    }
    double px = backing_scale(*field);
    // The bitmap must be drawn before setText below, or the layer would fade out the new text.
    std::optional<mw::ui::Image> bitmap = cached_bitmap(*field, px);
    LayerRef old;
    if (bitmap) {
        old = Layer::make(MW_MOTION_OLD_TEXT);
        old->setContents(std::move(bitmap));
        old->setContentsScale(px);
        old->setFrame(in_layer_of(*up, field->frame()));
    }
    field->setText(text);
    if (!old) {
        g_old_text.erase(field.get());
        return;
    }

    old->setOpacity(0);
    up->layer()->addSublayer(old);
    // Recorded before the animation is added, so the remover finds the entry however soon the
    // completion comes.
    g_old_text[field.get()] = {field, old};
    animate_swap(*old, mw_imac_motion_layer_remover(old, field), *field_layer, reduce, scale);
}

void mw_imac_motion_swap_string(const std::shared_ptr<TextField> &field, const std::string &text,
                                double scale) {
    mw_imac_motion_swap_text(field, text, mw_imac_motion_reduce_setting(), scale);
}

// No field goes to the remover here, so the old-text map is not involved. A second call therefore
// does not cut short a snapshot still fading; each one runs to its own end.
void mw_imac_motion_text_swap(View *container, View *view, const LayerRef &snapshot, int policy) {
    if (!container || !view || policy == MW_MOTION_OFF || !snapshot) return;
    container->setWantsLayer(true);
    view->setWantsLayer(true);
    if (!container->layer() || !view->layer()) return;
    QuietTransaction quiet;
    snapshot->setName(MW_MOTION_OLD_TEXT);
    snapshot->setOpacity(0);
    container->layer()->addSublayer(snapshot);
    animate_swap(*snapshot, mw_imac_motion_layer_remover(snapshot), *view->layer(),
                 policy == MW_MOTION_REDUCED, 1);
}

void mw_imac_motion_text_swap_block(View *view, const std::function<void()> &change, int policy) {
    if (!view) return;
    View *up = view->superview();
    if (policy == MW_MOTION_OFF || !up || view->isHidden() || view->bounds().isEmpty()) {
        if (change) change();
        return;
    }
    // The order matters: the snapshot needs the old look and the swap needs the new one. If no
    // snapshot could be made, the change still runs and the swap returns at once.
    LayerRef snapshot = mw_imac_motion_snapshot(up, view);
    if (change) change();
    mw_imac_motion_text_swap(up, view, snapshot, policy);
}

LayerRef mw_imac_motion_ring(Layer *layer, double cornerRadius, double scale,
                             const IMMotionRingStyle &style) {
    if (!layer || !layer->superlayer() || mw_imac_motion_is_off()) return nullptr;
    Layer *up = layer->superlayer();
    double w = mw_motion_finite(style.spread) * positive_or_one(scale);
    cornerRadius = mw_motion_finite(cornerRadius);
    // The bounds grow by w on each side while the border thickens from 0 to w, so the ring's inner
    // edge stays on the layer's outline. A 100 by 40 layer with spread 7 and scale 1 ends with a
    // ring of 114 by 54.
    Rect start = Rect::make(0, 0, layer->bounds().width(), layer->bounds().height());
    Rect end = Rect::make(-w, -w, start.width() + 2 * w, start.height() + 2 * w);
    Rect b = layer->bounds();
    // The model's transform gives the layer's resting place, so an animation running on the layer
    // does not shift the ring.
    mw::ui::Point centre = layer->model().toSuperlayer().apply(mw::ui::Point{b.midX(), b.midY()});

    QuietTransaction quiet;
    LayerRef ring = Layer::make(MW_MOTION_RING_LAYER);
    ring->setBounds(end);
    ring->setPosition(centre);
    ring->setCornerRadius(cornerRadius + w);
    ring->setBorderWidth(w);
    ring->setBorderColor({style.red, style.green, style.blue, 1});
    ring->setOpacity(0);
    // Inserting at the layer's own index puts the ring directly beneath it, above the siblings
    // further back.
    const auto &subs = up->sublayers();
    size_t index = 0;
    while (index < subs.size() && subs[index].get() != layer)
        ++index;
    up->insertSublayer(ring, index);

    IMMotionPlan plan{true, true, mw_motion_finite(style.duration), mw_motion_finite(style.delay),
                      style.curve};
    // While a delay runs, the first values hold. A border 0 wide draws nothing, so the ring stays
    // unseen although its opacity already stands at its highest.
    std::vector<Animation> parts{
        mw_imac_motion_basic("bounds", start, end, plan),
        mw_imac_motion_basic("cornerRadius", cornerRadius, cornerRadius + w, plan),
        mw_imac_motion_basic("borderWidth", 0.0, w, plan),
        mw_imac_motion_basic("opacity", mw_motion_finite(style.opacity), 0.0, plan),
    };
    mw_imac_motion_add_group(*ring, MW_MOTION_RING, std::move(parts),
                             mw_imac_motion_layer_remover(ring), plan);
    return ring;
}

void mw_imac_motion_shake(Layer *layer, double scale) {
    if (!layer || mw_imac_motion_is_off()) return;
    scale = positive_or_one(scale);
    // Seven offsets pair with seven evenly spaced times, so adding an offset needs another time
    // too. Scale 2 makes the widest swing 14 to each side, and the zeros at both ends avoid a
    // jump.
    std::vector<AnimValue> values;
    for (double v : {0.0, -7.0, 7.0, -5.0, 5.0, -2.0, 0.0})
        values.push_back(v * scale);
    std::vector<double> times;
    for (int k = 0; k <= 6; ++k)
        times.push_back(k / 6.0);
    Animation a = Animation::keyframes("transform.translation.x", std::move(values), 0.44,
                                       std::move(times), false);
    a.timing = mw::ui::TimingFunction::linear();
    a.additive = true;
    QuietTransaction quiet;
    layer->addAnimation(std::move(a), MW_MOTION_SHAKE);
}

LayerRef mw_imac_motion_snapshot(View *container, View *view) {
    if (!container || !view || view->isHidden() || view->bounds().isEmpty()) return nullptr;
    // Converting before drawing spares the bitmap when the view has no rectangle in the container.
    // The layer returned is in no tree yet; the text swap or the leave effect adds it.
    std::optional<Rect> r = view->convertRectTo(view->bounds(), container);
    if (!r) return nullptr;
    double px = backing_scale(*view);
    std::optional<mw::ui::Image> bitmap = cached_bitmap(*view, px);
    if (!bitmap) return nullptr;
    LayerRef layer = Layer::make();
    layer->setContents(std::move(bitmap));
    layer->setContentsScale(px);
    layer->setFrame(in_layer_of(*container, *r));
    return layer;
}

// Null results keep their places, so the output matches `views` index by index.
std::vector<LayerRef> mw_imac_motion_snapshots(View *container, const std::vector<ViewRef> &views) {
    std::vector<LayerRef> out;
    for (const ViewRef &v : views)
        out.push_back(container ? mw_imac_motion_snapshot(container, v.get()) : nullptr);
    return out;
}

double mw_imac_motion_leave(View *container, const std::vector<LayerRef> &snapshots, int policy) {
    if (policy == MW_MOTION_OFF || !container || snapshots.empty()) return 0;
    container->setWantsLayer(true);
    Layer *host = container->layer();
    if (!host) return 0;
    QuietTransaction quiet;
    int n = 0;
    for (const LayerRef &s : snapshots) {
        if (!s) continue;
        s->setName(MW_MOTION_LEAVE_LAYER);
        s->setOpacity(0);
        host->addSublayer(s);
        // Starts are 18 ms apart up to 6 * 18 = 108 ms, so the seventh snapshot and those after it
        // leave together. Null entries do not advance n and make no gap.
        double delay = policy == MW_MOTION_FULL ? std::min(n, 6) * 0.018 : 0;
        IMMotionPlan plan{true, policy == MW_MOTION_FULL, 0.14, delay, MW_MOTION_SMOOTH};
        std::vector<Animation> parts{mw_imac_motion_basic("opacity", 1.0, 0.0, plan)};
        if (policy == MW_MOTION_FULL) parts.push_back(additive_rise(0, 6, plan));
        mw_imac_motion_add_group(*s, MW_MOTION_LEAVE, std::move(parts),
                                 mw_imac_motion_layer_remover(s), plan);
        ++n;
    }
    if (n == 0) return 0;
    if (policy == MW_MOTION_REDUCED) return 0.14;
    // The last start plus its fade of 140 ms: three snapshots give 140 + 18 * 2 = 176 ms, seven or
    // more give 248 ms. This has to stay in step with the delay and duration in the loop.
    return (140 + 18 * std::min(n - 1, 6)) / 1000.0;
}

// Off returns before any bitmap is drawn. The original views are neither hidden nor removed here,
// which is left to the caller.
double mw_imac_motion_leave_views(View *container, const std::vector<ViewRef> &views, int policy) {
    if (policy == MW_MOTION_OFF) return 0;
    return mw_imac_motion_leave(container, mw_imac_motion_snapshots(container, views), policy);
}

Affine mw_imac_motion_scaled_transform(const Layer &layer, double dy, double scale) {
    mw::ui::Point a = layer.anchorPoint();
    Rect b = layer.bounds();
    // A layer's transform works about its anchor point, so the centre is moved there, scaled and
    // moved back. With anchor (0, 0) and bounds of 100 by 40 the shift is (50, 20); a centred
    // anchor makes it 0.
    double tx = (0.5 - a.x) * b.width(), ty = (0.5 - a.y) * b.height();
    scale = mw_motion_finite(scale);
    return Affine::translation(-tx, -ty)
        .then(Affine::scale(scale, scale))
        .then(Affine::translation(tx, mw_motion_finite(dy) + ty));
}

void mw_imac_motion_arrive(const std::vector<ViewRef> &views, bool hero, int policy, double delay) {
    if (policy == MW_MOTION_OFF) return;
    delay = mw_motion_finite(delay);
    QuietTransaction quiet;
    int i = 0;
    for (const ViewRef &v : views) {
        // Skipped views do not advance i, so the stagger has no gaps and the hero is the first
        // view that can be shown, not necessarily the first in the list.
        if (!v || v->isHidden() || v->bounds().isEmpty()) continue;
        v->setWantsLayer(true);
        Layer *layer = v->layer();
        if (!layer) continue;
        layer->removeAnimation(MW_MOTION_ARRIVE);
        layer->removeAnimation(MW_MOTION_ARRIVE_MOVE);
        if (policy == MW_MOTION_REDUCED) {
            mw_imac_motion_add_delayed(
                *layer, mw_imac_motion_basic_curve("opacity", 0.0, 1.0, MW_MOTION_BOUNCY, 0.2),
                MW_MOTION_ARRIVE, delay);
            ++i;
            continue;
        }
        // The fourth view waits 3 * 0.055 = 0.165 s beyond `delay`; from the tenth on, all wait
        // 0.495 s.
        double own_delay = delay + 0.055 * std::min(i, 9);
        bool is_hero = hero && i == 0;
        mw_imac_motion_add_delayed(*layer,
                                   mw_imac_motion_basic_curve("opacity", 0.0, 1.0, MW_MOTION_SNAPPY,
                                                              is_hero ? 0.26 : 0.22),
                                   MW_MOTION_ARRIVE, own_delay);
        // The hero grows from 90% while rising 8, and the others only rise 10. The move has its
        // own key because the spring lasts for its settle time, not for the fade's duration.
        Animation move;
        if (is_hero) {
            move = mw_imac_motion_spring("transform", MW_MOTION_SETTLE);
            move.from = mw_imac_motion_scaled_transform(*layer, -8, 0.9);
            move.to = Affine::identity();
        } else {
            move = mw_imac_motion_spring("transform.translation.y", MW_MOTION_BOUNCY);
            move.from = -10.0;
            move.to = 0.0;
            move.additive = true;
        }
        mw_imac_motion_add_delayed(*layer, std::move(move), MW_MOTION_ARRIVE_MOVE, own_delay);
        ++i;
    }
}

void mw_imac_motion_dot(View *container, mw::ui::Colour colour, int policy, double delay,
                        const Rect &rect) {
    if (policy != MW_MOTION_FULL || !container || rect.isEmpty()) return;
    container->setWantsLayer(true);
    Layer *host = container->layer();
    if (!host) return;
    QuietTransaction quiet;
    LayerRef dot = Layer::make(MW_MOTION_DOT_LAYER);
    dot->setFrame(rect);
    dot->setCornerRadius(rect.height() / 2);
    dot->setBackgroundColor(colour);
    dot->setOpacity(0);
    host->addSublayer(dot);
    Animation pop = mw_imac_motion_spring("transform.scale", MW_MOTION_POP);
    pop.from = 2.1;
    pop.to = 1.0;
    // Counted from the group's start. Until then the backwards fill holds the dot at 2.1 times its
    // size.
    pop.beginTime = 0.14;
    pop.fillMode = mw::ui::FillMode::backwards;
    // Holding 1 to 1 covers the model's opacity of 0, so the dot shows only while the group runs.
    // Its duration has to match the group's.
    Animation hold = mw_imac_motion_basic_curve("opacity", 1.0, 1.0, MW_MOTION_BOUNCY, 1.02);
    Animation group = Animation::group({std::move(pop), std::move(hold)}, 1.02);
    group.beginTime = mw::ui::mediaTime() + std::max(0.0, mw_motion_finite(delay));
    group.completion = mw_imac_motion_layer_remover(dot);
    dot->addAnimation(std::move(group), MW_MOTION_DOT);
}

// Nothing moves in this fade, so the reduced policy plays it just as the full one does.
void mw_imac_motion_tab_fade(View *view, int policy) {
    if (policy == MW_MOTION_OFF || !view) return;
    view->setWantsLayer(true);
    if (Layer *layer = view->layer())
        layer->addFadeTransition(0.16, mw::ui::TimingFunction{0.42, 0, 0.58, 1}, "transition");
}

void mw_imac_motion_success(View *view, mw::ui::Colour colour, bool fade, int policy,
                            double cornerRadius) {
    if (policy == MW_MOTION_OFF || !view || view->isHidden() || view->bounds().isEmpty()) return;
    view->setWantsLayer(true);
    Layer *layer = view->layer();
    if (!layer) return;
    {
        QuietTransaction quiet;
        // Reduced ends with this fade whatever `fade` says, and the return skips the ring as well.
        if (policy == MW_MOTION_REDUCED) {
            layer->addAnimation(
                mw_imac_motion_basic_curve("opacity", 0.0, 1.0, MW_MOTION_BOUNCY, 0.24),
                MW_MOTION_SUCCESS);
            return;
        }
        Animation pop = mw_imac_motion_spring("transform", MW_MOTION_POP);
        pop.from = mw_imac_motion_scaled_transform(*layer, 0, 0.78);
        pop.to = Affine::identity();
        layer->addAnimation(std::move(pop), MW_MOTION_SUCCESS);
        if (fade)
            layer->addAnimation(
                mw_imac_motion_basic_curve("opacity", 0.0, 1.0, MW_MOTION_SNAPPY, 0.2),
                MW_MOTION_SUCCESS_FADE);
    }
    IMMotionRingStyle style{colour.r, colour.g, colour.b, 0.45, 10, 0.6, 0.12, MW_MOTION_SNAPPY};
    mw_imac_motion_ring(layer, cornerRadius, 1, style);
}

void mw_imac_motion_clear(View *container, const std::vector<ViewRef> &views) {
    QuietTransaction quiet;
    if (container && container->layer()) {
        // A copy, because removing a layer changes the list being walked. Rings and old-text
        // layers do not match the names below and run to their own end.
        std::vector<LayerRef> subs = container->layer()->sublayers();
        for (const LayerRef &s : subs) {
            if (s->name() != MW_MOTION_LEAVE_LAYER && s->name() != MW_MOTION_DOT_LAYER) continue;
            s->removeAllAnimations();
            s->removeFromSuperlayer();
        }
    }
    for (const ViewRef &v : views) {
        // Arrive and success leave the model values alone, so dropping their animations puts a
        // view straight into its resting state.
        if (!v || !v->layer()) continue;
        for (const char *key :
             {MW_MOTION_ARRIVE, MW_MOTION_ARRIVE_MOVE, MW_MOTION_SUCCESS, MW_MOTION_SUCCESS_FADE})
            v->layer()->removeAnimation(key);
    }
}
