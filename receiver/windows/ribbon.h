// The step-aside ribbon: a rounded dark plate at the top centre of the screen with one line of
// text (the title, then the detail a little fainter). It drops in from 16 points above its
// rest and leaves the same way, as part of the step-aside scene or alone; a drop that
// interrupts a leave (or the reverse) goes on from where the ribbon is. Layers only: it owns no
// window and no timer. Layer space is y-up, in points. Main thread.
#pragma once

#include "platform/ui/layer.h"
#include "receiver/uikit/motion/motion_curves.h"

#include <string>

class IMStepAsideRibbon {
  public:
    IMStepAsideRibbon(const std::string &title, const std::string &detail, mw::ui::Size screenSize,
                      double backingScale);

    const mw::ui::LayerRef &layer() const { return layer_; }
    mw::ui::Point rest() const { return rest_; }
    mw::ui::Point above() const { return {rest_.x, rest_.y + 16}; }
    // The ribbon as it shows at media time t (its presentation while it animates).
    mw::ui::LayerProperties now(double t) const;

    // Mode: 0 full motion, 1 reduced, 2 none (the values are set at once). Each returns the
    // seconds after t at which its opacity animation ends, 0 when nothing was animated.
    double dropInAt(double t, int mode);
    double leaveAt(double t, int mode);
    double dropInAloneAt(double t, int mode);
    double leaveAloneAt(double t, int mode);
    double drop(const IMMotionPlan &plan, double t);
    double leave(const IMMotionPlan &plan, double t);

  private:
    double go(const IMMotionPlan &plan, double t, double opacity, mw::ui::Point to);

    mw::ui::LayerRef layer_;
    mw::ui::Point rest_;
};
