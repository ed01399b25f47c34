/*
 * Draws the pairing card's digit boxes, lock picture, backdrop, labels, badge and buttons, and
 * supplies the window that takes its keys. The digit box and the views built on the card base pass
 * their drawing to mw_draw_presented, which asks mw_presented where the layer animations stand now
 * and applies that fade and move to the canvas. Lock parts are drawn straight from one shared set
 * of design coordinates, scaled by a unit. Each draw shows a single moment, so a moving view has
 * to be redrawn for every step.
 */
#include "receiver/windows/pair_card_views.h"

#include "platform/ui/animation.h"
#include "platform/ui/layer.h"
#include "platform/ui/path.h"
#include "receiver/uikit/palette.h"
#include "receiver/uikit/text_measure.h"

#include <algorithm>
#include <cmath>

using mw::ui::Affine;
using mw::ui::Canvas;
using mw::ui::Colour;
using mw::ui::Point;
using mw::ui::Rect;

namespace {

// Turns NaN and infinities into 0. std::clamp would let a NaN through, and one bad number would
// then spoil the whole transform.
double fin(double v) {
    return std::isfinite(v) ? v : 0;
}

Colour named(const char *name, const mw::ui::View &view) {
    return mw_card_named_colour(name)->resolve(view.effectiveAppearance());
}

} // namespace

// Opacities multiply up the tree: a view at 0.5 inside a parent at 0.5 gets 0.25. From ancestors
// only the translation is taken; their scale or rotation is ignored. The view's own transform is
// used whole.
MwPresented mw_presented(const mw::ui::View &view, double t) {
    MwPresented p;
    double ax = 0, ay = 0; // the ancestors' moves, y down
    for (const mw::ui::View *v = view.superview(); v; v = v->superview()) {
        // A view without a layer adds nothing, but the walk goes on to those above it.
        if (!v->layer()) continue;
        mw::ui::LayerProperties lp = v->layer()->presentation(t);
        p.alpha *= std::clamp(fin(lp.opacity), 0.0, 1.0);
        ax += fin(lp.transform.tx);
        ay += fin(lp.transform.ty);
    }
    Affine own;
    if (view.layer()) {
        mw::ui::LayerProperties lp = view.layer()->presentation(t);
        p.alpha *= std::clamp(fin(lp.opacity), 0.0, 1.0);
        own = lp.transform;
    }
    double flip = view.isFlipped() ? 1 : -1;
    Rect b = view.bounds();
    double cx = b.midX(), cy = b.midY();
    Affine down = Affine::scale(1, flip); // moves are y down; an unflipped view counts y up
    // Flipping before and after restates the move in the view's own axis: 10 down becomes -10 in y
    // for an unflipped view. For a flipped one this changes nothing.
    own = down.then(own).then(down);
    // Moves the centre to the origin first, so that a scale grows the view about its middle and
    // not its corner.
    p.transform =
        Affine::translation(-cx, -cy).then(own).then(Affine::translation(cx + ax, cy + ay * flip));
    return p;
}

void mw_draw_presented(const mw::ui::View &view, Canvas &canvas,
                       const std::function<void()> &body) {
    MwPresented p = mw_presented(view, mw::ui::mediaTime());
    // Leaves before save, so the canvas state stays balanced.
    if (p.alpha <= 0) return;
    canvas.save();
    canvas.concat(p.transform);
    // The group fades the finished drawing as one, so a half-faded digit doesn't let its box show
    // through.
    if (p.alpha < 1) canvas.beginGroup();
    body();
    if (p.alpha < 1) canvas.endGroup(p.alpha);
    canvas.restore();
}

// Width 520 or less gives 1, 780 gives 1.5, and 910 or more gives 1.75. A width that isn't finite
// counts as 0 and so gives 1.
double mw_card_scale(double width) {
    double k = fin(width) / 520;
    return std::clamp(k, 1.0, 1.75);
}

// --- digit box ---

PairDigitBox::PairDigitBox() : View(Rect{}, "digit box") {
    setFlipped(true);
    setWantsLayer(true);
}

void PairDigitBox::setK(double k) {
    k_ = fin(k);
}

mw::ui::Font PairDigitBox::digitFontForK(double k) {
    return mw::ui::Font::monospacedDigits(26 * fin(k), mw::ui::FontWeight::bold);
}

void PairDigitBox::drawRect(Canvas &canvas, const Rect &) {
    mw_draw_presented(*this, canvas, [&] {
        Rect b = bounds();
        canvas.fill(mw::ui::Path::roundedRect(b, 7 * k_), named("mvPaper", *this));
        // An empty digit still leaves its paper box drawn.
        if (digit_.empty()) return;
        MwCardText text =
            mw_card_attributed(digit_, digitFontForK(k_), mw_card_named_colour("mvText1"),
                               mw::ui::TextAlignment::left, std::nullopt, 0);
        mw::ui::TextLayout l = mw_card_text_layout(text, 0, effectiveAppearance());
        mw::ui::Size s = l.size();
        // Half the space left over on each side centres the digit: a 16 wide digit in a 40 wide
        // box starts at 12.
        mw_uikit_draw_text(canvas, b, l, {(b.width() - s.width) / 2, (b.height() - s.height) / 2});
    });
}

// --- lock parts ---

PairLockPart::PairLockPart() : View(Rect{}, "lock part") {
    setFlipped(true);
    setWantsLayer(true);
}

void PairLockPart::setUnit(double unit) {
    unit_ = fin(unit);
}

// The boxes share one coordinate space, so the parts meet: the shackle ends at y 50 (20 + 30),
// where the body begins. Changing one box means checking its neighbours and the fixed points in
// drawRect.
Rect PairLockPart::box(int64_t kind) {
    switch (kind) {
    case 0:
        return Rect::make(70, 26, 80, 80);
    case 1:
        return Rect::make(82, 50, 56, 42);
    case 2:
        return Rect::make(94, 20, 32, 30);
    default:
        return Rect::make(124, 76, 28, 28);
    }
}

void PairLockPart::drawRect(Canvas &canvas, const Rect &) {
    Rect b = box(kind_);
    canvas.save();
    // Design units, the part's box grown by 4 at the view's origin.
    canvas.concat(
        Affine::translation(-(b.minX() - 4), -(b.minY() - 4)).then(Affine::scale(unit_, unit_)));
    mw::ui::StrokeStyle line;
    line.width = 3;
    line.cap = mw::ui::LineCap::round;
    line.join = mw::ui::LineJoin::round;
    switch (kind_) {
    case 0: {
        mw::ui::StrokeStyle ring;
        ring.width = 2;
        canvas.stroke(mw::ui::Path::ellipse(b), ring, named("mvOK", *this));
        break;
    }
    case 1:
        canvas.fill(mw::ui::Path::roundedRect(b, 8), named("mvPaper", *this));
        canvas.stroke(mw::ui::Path::roundedRect(b, 8), line, named("mvText1", *this));
        canvas.fill(mw::ui::Path::ellipse(Rect::make(106, 66, 8, 8)), named("mvText1", *this));
        break;
    case 2: {
        mw::ui::Path p;
        p.moveTo({94, 50});
        p.lineTo({94, 36});
        // Runs over the top from (94, 36) to (126, 36), peaking at y 20, the top of the box.
        p.addArc({110, 36}, 16, M_PI, 2 * M_PI, false);
        p.lineTo({126, 50});
        canvas.stroke(p, line, named("mvText1", *this));
        break;
    }
    default: {
        canvas.fill(mw::ui::Path::ellipse(b), named("mvOK", *this));
        mw::ui::Path tick;
        tick.moveTo({131, 90});
        tick.lineTo({136, 95});
        tick.lineTo({145, 85});
        canvas.stroke(tick, line, {1, 1, 1, 1});
        break;
    }
    }
    canvas.restore();
}

// --- card-base views, as presented ---

void PairCardBackdrop::drawRect(Canvas &canvas, const Rect &dirty) {
    // The base is named explicitly here and in the views below; a plain drawRect call would
    // recurse without end.
    mw_draw_presented(*this, canvas, [&] { SetupCardBackdrop::drawRect(canvas, dirty); });
}

void PairCardLabel::drawRect(Canvas &canvas, const Rect &dirty) {
    mw_draw_presented(*this, canvas, [&] { MwCardLabel::drawRect(canvas, dirty); });
}

void PairCardBadge::drawRect(Canvas &canvas, const Rect &dirty) {
    mw_draw_presented(*this, canvas, [&] { SetupCardBadge::drawRect(canvas, dirty); });
}

void PairCardButton::drawRect(Canvas &canvas, const Rect &dirty) {
    mw_draw_presented(*this, canvas, [&] { SetupCardButton::drawRect(canvas, dirty); });
}

PairCardPanel::PairCardPanel(mw::ui::WindowServer *server)
    : Window(Rect::make(0, 0, 400, 300), mw::ui::StyleMask::borderless, server) {}

// The base window's keyDown isn't called, so a key is swallowed even when no onKey is set.
void PairCardPanel::keyDown(const mw::ui::Event &event) {
    if (onKey) onKey(event); // every key is the card's, none goes on
}
