/*
 * Builds a layer tree in its full-screen state (square corners, no ring, no shadow, label hidden)
 * and animates it to the small card and back. The constructor sets up the layers once; playInAt
 * and playOutAt then only add animations and report how long they last, so timing the next step is
 * left to the caller. Both ask the motion plan whether the card may move, and otherwise use
 * crossfadeTo with finishSurface. Corner radius and shadow opacity are each held by several
 * layers, which have to change together.
 */
#include "receiver/windows/step_aside_scene.h"

#include "receiver/uikit/motion/motion_policy.h"
#include "receiver/windows/card_shadow.h"
#include "receiver/windows/picture_levels.h"
#include "receiver/windows/step_aside_motion.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

using namespace mw::ui;

namespace {

constexpr double kShadowOn = 0.6;

// 17 points once the card is at its aside scale.
constexpr double kPausedSize = 17 / IMStepAsideScene::cardScale;

// The picture's corners are drawn through a rounded clip, the rest without one; the seams
// between them lie on whole device pixels, so neither leaves a faint line there.
constexpr double kCornerPart = 1.5 * IMStepAsideScene::cornerFull;

// Rounds x to a whole device pixel and converts it back: at scale 2 with no shift, 75.3 becomes
// 150.6, then 151, then 75.5. Only scale and shift are used, so the canvas must not be rotated. A
// zero scale returns x unchanged instead of dividing by it.
double pixelX(const Canvas &c, double x) {
    const Affine t = c.transform();
    return t.a != 0 ? (std::round(t.a * x + t.tx) - t.tx) / t.a : x;
}

double pixelY(const Canvas &c, double y) {
    const Affine t = c.transform();
    return t.d != 0 ? (std::round(t.d * y + t.ty) - t.ty) / t.d : y;
}

// The picture without its four corner squares.
std::vector<Rect> middleOf(const Canvas &c, const Rect &b) {
    // The cuts lie 75 points in from each side, beyond the 50-point rounding, so these parts need
    // no clip.
    const double l = pixelX(c, b.minX() + kCornerPart), r = pixelX(c, b.maxX() - kCornerPart);
    const double lo = pixelY(c, b.minY() + kCornerPart), hi = pixelY(c, b.maxY() - kCornerPart);
    // A full-height centre column, then the left and right strips between the corner squares. For
    // a 1000 by 800 picture at whole pixels: a column 850 wide and two strips 75 wide and 650
    // high.
    return {Rect::make(l, b.minY(), r - l, b.height()),
            Rect::make(b.minX(), lo, l - b.minX(), hi - lo),
            Rect::make(r, lo, b.maxX() - r, hi - lo)};
}

// The picture's four corners, each a square layer four corner radii wide at a corner of the
// picture, rounded like the picture (its own other corners are far from what it draws).
std::vector<LayerRef> cornerLayers(const std::shared_ptr<IMPictureLevels> &levels,
                                   const Rect &whole) {
    // 200 points. The layer's inner corners are rounded too, but that rounding begins 150 points
    // from the outer edge, while drawing stops near 75.
    const double side = 4 * IMStepAsideScene::cornerFull;
    std::vector<LayerRef> out;
    for (int k = 0; k < 4; k++) {
        // Layers are y-up, so k runs bottom left, bottom right, top left, top right.
        const bool left = k % 2 == 0, bottom = k < 2;
        const double x = left ? whole.minX() : whole.maxX() - side;
        const double y = bottom ? whole.minY() : whole.maxY() - side;
        LayerRef corner = Layer::make("step-aside.picture.corner");
        corner->setFrame(Rect::make(x, y, side, side));
        corner->setMasksToBounds(true);
        corner->setCornerRadius(0);
        // The whole picture in this layer's coordinates. For the top-right corner of a 1000 by 800
        // picture, x is 800 and y is 600, so p starts at (-800, -600) and its right edge is at
        // 200.
        const Rect p = whole.offsetBy(-x, -y);
        corner->setDrawHandler([levels, p, left, bottom](Canvas &c, const Rect &) {
            // The inner edges use the same 75-point cut and pixel rounding as middleOf; if one
            // changes without the other, a gap or an overlap appears at the seam.
            const double x0 = left ? p.minX() : pixelX(c, p.maxX() - kCornerPart);
            const double x1 = left ? pixelX(c, p.minX() + kCornerPart) : p.maxX();
            const double y0 = bottom ? p.minY() : pixelY(c, p.maxY() - kCornerPart);
            const double y1 = bottom ? pixelY(c, p.minY() + kCornerPart) : p.maxY();
            levels->draw(c, p, {Rect::make(x0, y0, x1 - x0, y1 - y0)});
        });
        out.push_back(std::move(corner));
    }
    return out;
}

} // namespace

IMStepAsideScene::IMStepAsideScene(Size size, double backingScale, LayerRef content,
                                   const std::string &paused, const std::string &ribbonTitle,
                                   const std::string &ribbonDetail)
    : size_(size), bar_(ribbonTitle, ribbonDetail, size, backingScale) {
    Transaction tx;
    // Without this the setters below could start implicit animations of their own.
    Transaction::setDisableActions(true);
    const Rect whole = Rect::make(0, 0, size.width, size.height);

    root_ = Layer::make("step-aside");
    root_->setFrame(whole);

    card_ = Layer::make("step-aside.card");
    card_->setBounds(whole);
    card_->setAnchorPoint({1, 1});
    // Anchor and position both sit at the top-right corner, so scaling keeps that corner in place
    // and the untransformed card still covers the screen.
    card_->setPosition({size.width, size.height});
    // The card's shadow values stay on the card, the scene's record of them, but in a clear
    // colour: the shadow is drawn by kept bands round the card (below its picture), which only
    // stretch as it travels, instead of a new blur every frame.
    card_->setShadowColor({0, 0, 0, 0});
    card_->setShadowOpacity(0);
    card_->setShadowRadius(60);
    card_->setShadowOffset({0, -60});
    card_->setShadowPath(Path::roundedRect(whole.insetBy(40, 40), cornerFull));
    // The picture is opaque everywhere but in its rounded corners.
    shadow_ = mw_card_shadow_bands(*card_->model().shadowPath, 60, {0, -60},
                                   whole.insetBy(cornerFull, cornerFull));
    // Added before the picture, so the bands stay beneath it.
    for (const LayerRef &band : shadow_) {
        band->setOpacity(0);
        card_->addSublayer(band);
    }

    picture_ = Layer::make("step-aside.picture");
    picture_->setFrame(whole);
    picture_->setBackgroundColor({0.14, 0.11, 0.09, 1});
    picture_->setMasksToBounds(true);
    picture_->setCornerRadius(0);
    picture_->setBorderWidth(0);
    picture_->setBorderColor({1, 1, 1, 0.35});
    if (content) {
        // Null content leaves just the dark plate; otherwise the layer is taken from its present
        // parent before it is resized and placed here.
        content->removeFromSuperlayer();
        content->setFrame(whole);
        picture_->addSublayer(content);
        // Its size changes every frame of the travel: drawn from prepared levels, and only its
        // four corners through the rounded clip (a clip over the whole picture costs as much
        // again as drawing it).
        if (std::shared_ptr<IMPictureLevels> levels = IMPictureLevels::take(*content)) {
            // The corner layers now do the clipping, so the clip over the whole picture is
            // dropped. When no levels are available it stays on and rounds the content itself.
            picture_->setMasksToBounds(false);
            content->setDrawHandler(
                [levels](Canvas &c, const Rect &b) { levels->draw(c, b, middleOf(c, b)); });
            // Siblings of the content, added after it so that they lie on top.
            corners_ = cornerLayers(levels, whole);
            for (const LayerRef &corner : corners_)
                picture_->addSublayer(corner);
        }
    }
    card_->addSublayer(picture_);

    const Font bold = Font::system(kPausedSize, FontWeight::bold);
    const FontMetrics metrics = fontMetrics(bold);
    // The larger of the two measures, rounded up, so that tall glyphs are not cut off.
    const double line = std::ceil(std::max(metrics.lineHeight, metrics.ascent + metrics.descent));
    paused_ = Layer::make("step-aside.paused");
    ParagraphStyle centred;
    centred.alignment = TextAlignment::centre;
    paused_->setText(LayerText{AttributedText::plain(paused, bold, {1, 1, 1, 1}), centred});
    paused_->setContentsScale(backingScale);
    paused_->setBounds(Rect::make(0, 0, size.width, line));
    paused_->setPosition({size.width / 2, size.height / 2});
    paused_->setShadowColor({0, 0, 0, 1});
    paused_->setShadowOpacity(0.4);
    paused_->setShadowRadius(6);
    paused_->setShadowOffset({0, -2});
    paused_->setOpacity(0);
    card_->addSublayer(paused_);

    root_->addSublayer(card_);
    // The ribbon hangs from the root, not the card, so the card's scale and fades leave it alone.
    root_->addSublayer(bar_.layer());
}

Affine IMStepAsideScene::asidePose() {
    // The shift comes after the scale, so the 14 points stay 14 on screen. On a 1000 by 800 screen
    // the card becomes 240 by 192, with its top-right corner at (986, 786).
    return Affine::scale(cardScale, cardScale).then(Affine::translation(-cardInset, -cardInset));
}

double IMStepAsideScene::playInAt(double t, bool reduceMotion) {
    Transaction tx;
    Transaction::setDisableActions(true);
    const IMMotionPlan card = mw_imac_motion_plan(0, MW_MOTION_SETTLE, reduceMotion, 0.56, 0);
    double end = 0;
    if (card.moves) {
        // One end time serves for all the card's animations, as they share the same plan and t.
        end = mw_aside_animate(*card_, "transform", Affine::identity(), asidePose(), card, t);
        mw_aside_animate(*card_, "shadowOpacity", 0.0, kShadowOn, card, t);
        for (const LayerRef &band : shadow_)
            mw_aside_animate(*band, "opacity", 0.0, kShadowOn, card, t);
        mw_aside_animate(*picture_, "cornerRadius", 0.0, cornerFull, card, t);
        for (const LayerRef &corner : corners_)
            mw_aside_animate(*corner, "cornerRadius", 0.0, cornerFull, card, t);
        mw_aside_animate(*picture_, "borderWidth", 0.0, ringFull, card, t);
    } else {
        end = crossfadeTo(asidePose(), Affine::identity(), card, t);
        // The crossfade covers only opacity and pose, so corner, ring and shadow are set here.
        finishSurface(cornerFull, ringFull, kShadowOn);
    }
    const IMMotionPlan label = mw_imac_motion_plan(0, MW_MOTION_BOUNCY, reduceMotion, 0.3, 0.4);
    end = std::max(end, mw_aside_animate(*paused_, "opacity", 0.0, 1.0, label, t));
    end = std::max(end, bar_.dropInAt(t, reduceMotion ? MW_MOTION_REDUCED : MW_MOTION_FULL));
    return end;
}

// The start values are those of the finished aside state, not read from the layers, so the
// play-out joins on without a jump only once the play-in has ended.
double IMStepAsideScene::playOutAt(double t, bool reduceMotion) {
    Transaction tx;
    Transaction::setDisableActions(true);
    const double ribbon =
        std::max(0.0, bar_.leaveAt(t, reduceMotion ? MW_MOTION_REDUCED : MW_MOTION_FULL));
    // Made by hand instead of by the motion policy, so the label fades the same way with
    // reduceMotion on or off.
    IMMotionPlan label{true, true, 0.16, 0, MW_MOTION_BOUNCY};
    const double labelEnd = mw_aside_animate(*paused_, "opacity", 1.0, 0.0, label, t);
    const IMMotionPlan card = mw_imac_motion_plan(0, MW_MOTION_SETTLE, reduceMotion, 0.56, 0.16);
    double cardEnd = 0;
    if (card.moves) {
        cardEnd = mw_aside_animate(*card_, "transform", asidePose(), Affine::identity(), card, t);
        mw_aside_animate(*card_, "shadowOpacity", kShadowOn, 0.0, card, t);
        for (const LayerRef &band : shadow_)
            mw_aside_animate(*band, "opacity", kShadowOn, 0.0, card, t);
        mw_aside_animate(*picture_, "cornerRadius", cornerFull, 0.0, card, t);
        for (const LayerRef &corner : corners_)
            mw_aside_animate(*corner, "cornerRadius", cornerFull, 0.0, card, t);
        mw_aside_animate(*picture_, "borderWidth", ringFull, 0.0, card, t);
    } else {
        cardEnd = crossfadeTo(Affine::identity(), asidePose(), card, t);
        finishSurface(0, 0, 0);
    }
    // Ribbon, label and card run side by side; the scene is done when the slowest of them is.
    return std::max({ribbon, labelEnd, cardEnd});
}

double IMStepAsideScene::crossfadeTo(const Affine &to, const Affine &from, const IMMotionPlan &plan,
                                     double t) {
    Transaction tx;
    Transaction::setDisableActions(true);
    // The model takes the new pose at once, so the card stays there when the animation is over.
    card_->setTransform(to);
    const double begin = card_->localTimeAtMedia(t) + plan.delay;
    const TimingFunction timing = mw_imac_motion_timing(plan.curve);
    // The model opacity is left alone, so the fade has to end at 1 to meet it.
    Animation fade = Animation::keyframes("opacity", {1.0, 0.0, 1.0}, plan.duration, {0, 0.5, 1});
    Animation pose =
        Animation::keyframes("transform", {from, to, to}, plan.duration, {0, 0.5, 1}, true);
    // Both share start, fill and curve, so the pose switch at 0.5 falls exactly where the opacity
    // reaches 0. Giving one of them a different curve would make the jump visible.
    for (Animation *a : {&fade, &pose}) {
        a->beginTime = begin;
        a->fillMode = FillMode::backwards;
        a->timing = timing;
    }
    card_->addAnimation(std::move(fade), "opacity");
    card_->addAnimation(std::move(pose), "transform");
    return plan.delay + plan.duration;
}

void IMStepAsideScene::finishSurface(double corner, double ring, double shadow) {
    Transaction tx;
    Transaction::setDisableActions(true);
    picture_->setCornerRadius(corner);
    for (const LayerRef &c : corners_)
        c->setCornerRadius(corner);
    picture_->setBorderWidth(ring);
    // Only a record, since the card's shadow colour is clear; the bands below are what shows.
    card_->setShadowOpacity(shadow);
    for (const LayerRef &band : shadow_)
        band->setOpacity(shadow);
}
