// Stacks without a constraint solver: the few layout rules the apps use written as frame code.
// A stack places its arranged views one after another with spacing (top to bottom or left to
// right), aligned across; it sizes itself from them. Where a horizontal stack has less room
// than its views want, the view with the lowest compression resistance gives first; where it
// has more, the view with the lowest hugging takes it. Priority 1000 never gives or takes.
#pragma once

#include "platform/ui/view.h"

#include <utility>
#include <vector>

namespace mw::ui {

// The widths views get in a row of `available` points (spacing already taken off):
// `natural` widths shrunk or grown by the priority rules above.
struct StackWant {
    double natural = 0;
    double compression = 750;
    double hugging = 250;
};
std::vector<double> distributeWidths(const std::vector<StackWant> &wants, double available);

class StackView : public View {
  public:
    enum class Orientation { horizontal, vertical };
    // Across the stack: leading is the left (vertical stacks) or the top (horizontal ones).
    enum class Alignment { leading, centre, trailing };

    StackView(Orientation orientation, std::vector<ViewRef> views = {}, double spacing = 8,
              Alignment alignment = Alignment::centre);

    Orientation orientation() const { return orientation_; }
    double spacing() const { return spacing_; }
    void setSpacing(double s);
    Alignment alignment() const { return alignment_; }
    void setAlignment(Alignment a);
    const std::vector<ViewRef> &arrangedSubviews() const { return arranged_; }
    void addArrangedSubview(ViewRef view);
    // Takes the view out of the stack and out of its superview.
    void removeArrangedSubview(const ViewRef &view);
    // The space after one arranged view instead of the stack's spacing; a negative value goes
    // back to the stack's. Hidden arranged views take no room and no spacing.
    void setCustomSpacing(double spacing, const View *after);
    double customSpacingAfter(const View *after) const;

    Size fittingSize() override;
    // Vertical stacks give each view the width (wrapping text grows taller); horizontal ones
    // fit their views into it by the priority rules.
    Size fittingSizeForWidth(double width) override;
    void layout() override;

  private:
    // The arranged views that are shown, with the space after each (none after the last).
    std::vector<std::pair<View *, double>> shown() const;

    Orientation orientation_;
    double spacing_;
    Alignment alignment_;
    std::vector<ViewRef> arranged_;
    std::vector<std::pair<const View *, double>> custom_;
};

} // namespace mw::ui
