// Plain text in a bordered box that scrolls up and down: wrapped at the box's width less its
// insets, drawn in one font and a colour that follows the appearance, a vertical scroller shown
// only while the text is taller than the box. The wheel scrolls it; the text cannot be edited.
// Main thread.
#pragma once

#include "platform/ui/colour.h"
#include "platform/ui/font.h"
#include "platform/ui/view.h"

#include <string>

namespace mw::ui {

class ScrollTextView : public View {
  public:
    explicit ScrollTextView(const Rect &frame, std::string name = "scroll text");

    const std::string &text() const { return text_; }
    void setText(std::string text);
    const Font &font() const { return font_; }
    void setFont(Font font);
    void setTextColour(DynamicColourRef colour);
    // Space between the border and the text: across (left and right) and down (top and bottom).
    void setTextInset(Size inset);
    Size textInset() const { return inset_; }

    // The text's laid-out height with its insets, at the current width.
    double contentHeight() const;
    bool isScrollable() const { return contentHeight() > bounds().height(); }
    // How far the text is scrolled up, 0 … contentHeight − height.
    double scrollOffset() const { return offset_; }
    void scrollTo(double offset);

    bool isEditable() const { return false; }
    void scrollWheel(const Event &event) override;
    void drawRect(Canvas &canvas, const Rect &dirty) override;

  private:
    double textWidth() const;

    std::string text_;
    Font font_ = Font::system(11);
    DynamicColourRef colour_;
    Size inset_{4, 6};
    double offset_ = 0;
};

} // namespace mw::ui
