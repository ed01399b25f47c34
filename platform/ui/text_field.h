// A label: text in a font and a colour that follows the view's appearance, on one line or
// wrapping at its width, with an optional exact line height. It sizes itself from its text.
#pragma once

#include "platform/ui/colour.h"
#include "platform/ui/font.h"
#include "platform/ui/text.h"
#include "platform/ui/view.h"

namespace mw::ui {

class TextField : public View {
  public:
    TextField(std::string text, Font font, DynamicColourRef colour, bool wraps = false);

    const std::string &text() const { return text_; }
    void setText(std::string text);
    const Font &font() const { return font_; }
    void setFont(Font font);
    const DynamicColourRef &textColour() const { return colour_; }
    void setTextColour(DynamicColourRef colour);
    bool wraps() const { return wraps_; }
    void setWraps(bool on);
    // Every line exactly this tall; none: the font's own.
    std::optional<double> lineHeight() const { return lineHeight_; }
    void setLineHeight(std::optional<double> h);
    bool isEditable() const { return false; }
    // Wrapping labels report their height at this width; 0: one line.
    double preferredMaxLayoutWidth() const { return preferredWidth_; }
    void setPreferredMaxLayoutWidth(double w);

    Size intrinsicContentSize() const override;
    Size fittingSizeForWidth(double width) override;
    void drawRect(Canvas &canvas, const Rect &dirty) override;

  private:
    TextLayout layoutAt(double width) const;

    std::string text_;
    Font font_;
    DynamicColourRef colour_;
    bool wraps_;
    std::optional<double> lineHeight_;
    double preferredWidth_ = 0;
};

} // namespace mw::ui
