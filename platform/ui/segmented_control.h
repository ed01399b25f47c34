// A segmented control in the select-one mode with rounded segments: labels side by side, one
// of them selected; a click on a segment selects it and sends the action. Setting the
// selection from code sends nothing. Main thread.
#pragma once

#include "platform/ui/colour.h"
#include "platform/ui/control.h"
#include "platform/ui/font.h"

#include <string>
#include <vector>

namespace mw::ui {

class SegmentedControl : public Control {
  public:
    enum class Style { rounded = 1 };
    static constexpr double height = 22;
    static constexpr double segmentPadding = 20;

    explicit SegmentedControl(std::vector<std::string> labels, Font font = Font::system(13));

    const std::vector<std::string> &labels() const { return labels_; }
    int segmentCount() const { return static_cast<int>(labels_.size()); }
    // -1: none selected.
    int selectedSegment() const { return selected_; }
    // An index outside the segments selects none.
    void setSelectedSegment(int index);
    const Font &font() const { return font_; }
    void setFont(Font font);
    Style segmentStyle() const { return Style::rounded; }
    // The segment's rectangle in the control's own (flipped) space.
    Rect segmentFrame(int index) const;
    // Where the look's colours come from: ink, the selected segment's fill and the track.
    void setColours(DynamicColourRef ink, DynamicColourRef selected, DynamicColourRef track);

    Size intrinsicContentSize() const override;
    void drawRect(Canvas &canvas, const Rect &dirty) override;

  protected:
    void trackEnd(Point p, bool inside) override;

  private:
    std::vector<double> widths() const;

    std::vector<std::string> labels_;
    Font font_;
    int selected_ = -1;
    DynamicColourRef ink_, selectedFill_, track_;
};

} // namespace mw::ui
