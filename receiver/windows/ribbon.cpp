/*
 * Builds a small text banner as a layer and moves it between a hidden place above and a resting
 * place near the screen's edge. The constructor lays out the text once, sizes the layer around it
 * and leaves it hidden: at `above()`, opacity 0. The four public moves differ only in the plan
 * they ask for; `drop` and `leave` then add the target opacity and place, and `go` applies both to
 * the layer. Each move starts from what the layer shows at time `t`, so a leave may follow a drop
 * that is still under way.
 */
#include "receiver/windows/ribbon.h"

#include "platform/ui/utf16.h"
#include "receiver/uikit/motion/motion_policy.h"
#include "receiver/windows/step_aside_motion.h"

#include <algorithm>
#include <cmath>

namespace {

using namespace mw::ui;

constexpr Colour kInk{246 / 255.0, 238 / 255.0, 226 / 255.0, 1};
constexpr double kTextSize = 15;

IMMotionPlan ribbon_plan(int curve, int mode, double duration, double delay, bool alone) {
    IMMotionPlan p = mw_imac_motion_plan_ribbon(0, curve, mode, duration, delay);
    // Alone, the reduced ribbon is quicker still than the policy's cap.
    if (alone && mode == MW_MOTION_REDUCED) p.duration = 0.2;
    return p;
}

} // namespace

IMStepAsideRibbon::IMStepAsideRibbon(const std::string &title, const std::string &detail,
                                     Size screenSize, double backingScale) {
    // Open until the constructor returns, so the property changes below take effect without
    // implicit animations.
    Transaction tx;
    Transaction::setDisableActions(true);
    AttributedText text = AttributedText::plain(
        title + "   " + detail, Font::system(kTextSize, FontWeight::semibold), kInk);
    // The 3 is the three spaces put between title and detail; change both together. Ranges count
    // UTF-16 units: a title of 5 units puts the detail at 8.
    const int detail_at = utf16Length(title) + 3;
    TextAttributes faint;
    faint.weight = FontWeight::medium;
    faint.alpha = 0.75;
    text.add({detail_at, utf16Length(detail)}, faint);
    const Size measured = TextLayout(text).size();
    const double tw = std::ceil(measured.width), th = std::ceil(measured.height);

    layer_ = Layer::make("ribbon");
    // The margins are 16 at each side and 9 above and below, matching the text's frame origin of
    // (16, 9).
    layer_->setBounds(Rect::make(0, 0, tw + 32, th + 18));
    layer_->setBackgroundColor({28 / 255.0, 23 / 255.0, 18 / 255.0, 0.92});
    layer_->setCornerRadius(12);
    layer_->setBorderWidth(0.5);
    layer_->setBorderColor({kInk.r, kInk.g, kInk.b, 0.18});

    LayerRef words = Layer::make("ribbon.text");
    ParagraphStyle centred;
    centred.alignment = TextAlignment::centre;
    words->setText(LayerText{text, centred});
    words->setContentsScale(backingScale);
    words->setFrame(Rect::make(16, 9, tw, th));
    layer_->addSublayer(words);

    // The centre, not a corner. With a screen 1440 high and text 18 high the ribbon is 36 high, so
    // its centre is at 1408 and its edge at 1426, 14 short of the screen's.
    rest_ = {screenSize.width / 2, screenSize.height - 14 - (th + 18) / 2};
    layer_->setPosition(above());
    layer_->setOpacity(0);
}

LayerProperties IMStepAsideRibbon::now(double t) const {
    return mw_aside_now(*layer_, t);
}

double IMStepAsideRibbon::dropInAt(double t, int mode) {
    return drop(ribbon_plan(MW_MOTION_SNAPPY, mode, 0.42, 0.38, false), t);
}

double IMStepAsideRibbon::leaveAt(double t, int mode) {
    return leave(ribbon_plan(MW_MOTION_SMOOTH, mode, 0.26, 0, false), t);
}

double IMStepAsideRibbon::dropInAloneAt(double t, int mode) {
    return drop(ribbon_plan(MW_MOTION_SNAPPY, mode, 0.42, 0, true), t);
}

double IMStepAsideRibbon::leaveAloneAt(double t, int mode) {
    return leave(ribbon_plan(MW_MOTION_SMOOTH, mode, 0.26, 0, true), t);
}

double IMStepAsideRibbon::drop(const IMMotionPlan &plan, double t) {
    return go(plan, t, 1, rest_);
}

double IMStepAsideRibbon::leave(const IMMotionPlan &plan, double t) {
    return go(plan, t, 0, above());
}

// Returns what the fade's animation call gave, or 0 when the opacity was set at once; the
// position's result is not passed on.
double IMStepAsideRibbon::go(const IMMotionPlan &plan, double t, double opacity, Point to) {
    Transaction tx;
    Transaction::setDisableActions(true);
    // From wherever the ribbon shows now, so an interrupted move goes on without a jump.
    const LayerProperties from = now(t);
    double end = 0;
    if (plan.animates && plan.duration > 0) {
        end = mw_aside_animate(*layer_, "opacity", from.opacity, opacity, plan, t);
    } else {
        layer_->removeAnimation("opacity");
        layer_->setOpacity(opacity);
    }
    // Decided apart from the fade: a plan that doesn't move puts the ribbon straight at `to` while
    // the opacity may still animate.
    if (plan.moves) {
        mw_aside_animate(*layer_, "position", from.position, to, plan, t);
    } else {
        layer_->removeAnimation("position");
        layer_->setPosition(to);
    }
    return end;
}
