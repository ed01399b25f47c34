// The menu panel's stacks, written as frame code (flipped, y down): views one after another,
// skipping hidden ones, with the stack's spacing or a spacing set after a given view, inside
// edge insets. A vertical stack gives its filling views the whole inner width (wrapping text
// grows taller) and the rest their own width at the leading edge; a horizontal stack centres
// its views across and shares its width by hugging and compression resistance.
#pragma once

#include "main/foundation/floating_card.h"
#include "platform/ui/view.h"

#include <map>
#include <vector>

namespace corvex {

class PanelStack : public mw::ui::View {
  public:
    enum class Axis { vertical, horizontal };

    PanelStack(Axis axis, double spacing, EdgeInsets insets = {});

    Axis axis() const { return axis_; }
    // `fill`: a vertical stack's view takes the inner width.
    void add(mw::ui::ViewRef view, bool fill = true);
    void removeAll();
    const std::vector<mw::ui::ViewRef> &arranged() const { return arranged_; }
    // The space after `view` when another visible view follows it.
    void setSpacingAfter(const mw::ui::View *view, double spacing);
    double spacingAfter(const mw::ui::View *view) const;
    // A fixed width the stack reports whatever it is offered (0: none).
    void setFixedWidth(double width) { fixedWidth_ = width; }

    mw::ui::Size fittingSize() override;
    mw::ui::Size fittingSizeForWidth(double width) override;
    void layout() override;

  private:
    struct Placed {
        mw::ui::View *view;
        mw::ui::Rect frame;
    };
    // Frames for the visible views at this width, and the height they need.
    std::vector<Placed> place(double width, double &height);

    Axis axis_;
    double spacing_;
    EdgeInsets insets_;
    double fixedWidth_ = 0;
    std::vector<mw::ui::ViewRef> arranged_;
    std::vector<bool> fill_;
    std::map<const mw::ui::View *, double> after_;
};

} // namespace corvex
