// The step-aside scene: the Mac's picture shrinks into a card in the top-right corner of the
// screen, with rounded corners, a thin ring, a soft shadow and a paused label, while the ribbon
// drops in at the top centre saying why; the return plays it all backwards. With Reduce Motion
// the card never travels: it fades out and back in at its new pose. Layers only (no window, no
// timer); layer space is y-up in points with the origin at the screen's bottom left. Main
// thread.
#pragma once

#include "platform/ui/layer.h"
#include "receiver/uikit/motion/motion_curves.h"
#include "receiver/windows/ribbon.h"

#include <string>
#include <vector>

class IMStepAsideScene {
  public:
    static constexpr double cornerFull = 50; // the picture's corner before the card's scale
    static constexpr double ringFull = 4;    // its ring width likewise
    static constexpr double cardScale = 0.24;
    static constexpr double cardInset = 14; // the shrunk card's distance from the top and right

    // `content` (may be null) is the Mac's picture, placed over the dark plate.
    IMStepAsideScene(mw::ui::Size size, double backingScale, mw::ui::LayerRef content,
                     const std::string &paused, const std::string &ribbonTitle,
                     const std::string &ribbonDetail);

    mw::ui::Size size() const { return size_; }
    const mw::ui::LayerRef &root() const { return root_; }
    const mw::ui::LayerRef &card() const { return card_; }
    const mw::ui::LayerRef &picture() const { return picture_; }
    const mw::ui::LayerRef &pausedLabel() const { return paused_; }
    // The card's shadow: kept bands round it, whose opacity is the shadow's.
    const std::vector<mw::ui::LayerRef> &shadowBands() const { return shadow_; }
    IMStepAsideRibbon &bar() { return bar_; }
    const mw::ui::LayerRef &ribbon() const { return bar_.layer(); }
    mw::ui::Point ribbonRest() const { return bar_.rest(); }

    // The card's transform in the aside pose: 0.24 about its top-right anchor, then 14 points
    // in from the top and right edges.
    static mw::ui::Affine asidePose();

    // Each returns the latest end, in seconds after media time t, of what it animated.
    double playInAt(double t, bool reduceMotion);
    double playOutAt(double t, bool reduceMotion);
    // The card's stand-in for travelling when the plan does not move: it fades out, switches
    // pose half-way while invisible, and fades back in.
    double crossfadeTo(const mw::ui::Affine &to, const mw::ui::Affine &from,
                       const IMMotionPlan &plan, double t);
    // Corner, ring and shadow at once, without animation.
    void finishSurface(double corner, double ring, double shadow);

  private:
    mw::ui::Size size_;
    mw::ui::LayerRef root_, card_, picture_, paused_;
    std::vector<mw::ui::LayerRef> shadow_;
    // The picture's rounded corners, when the picture is drawn from its levels.
    std::vector<mw::ui::LayerRef> corners_;
    IMStepAsideRibbon bar_;
};
