/*
 * Lays out one string afresh for each measurement and draw, with no layout kept between calls. The
 * width given to layoutAt decides the outcome: 0 means one line per paragraph, a positive width
 * wraps or truncates. After construction the setters leave the frame alone, so the owner must ask
 * for a size and set it.
 */
#include "platform/ui/text_field.h"

#include "platform/ui/canvas.h"

#include <cmath>

namespace mw::ui {

TextField::TextField(std::string text, Font font, DynamicColourRef colour, bool wraps)
    : View(Rect{}, "label"), text_(std::move(text)), font_(std::move(font)),
      colour_(std::move(colour)), wraps_(wraps) {
    Size s = intrinsicContentSize();
    setFrame(Rect::make(0, 0, s.width, s.height));
}

void TextField::setText(std::string text) {
    text_ = std::move(text);
    setNeedsDisplay(true);
}
void TextField::setFont(Font font) {
    font_ = std::move(font);
    setNeedsDisplay(true);
}
void TextField::setTextColour(DynamicColourRef colour) {
    colour_ = std::move(colour);
    setNeedsDisplay(true);
}
void TextField::setWraps(bool on) {
    wraps_ = on;
    setNeedsDisplay(true);
}
void TextField::setLineHeight(std::optional<double> h) {
    lineHeight_ = h;
    setNeedsDisplay(true);
}
// A width that is negative, infinite or not a number becomes 0. Drawing uses the bounds instead,
// so no redraw is asked for.
void TextField::setPreferredMaxLayoutWidth(double w) {
    preferredWidth_ = std::isfinite(w) && w > 0 ? w : 0;
}

TextLayout TextField::layoutAt(double width) const {
    Colour c = colour_ ? colour_->resolve(effectiveAppearance()) : Colour{0, 0, 0, 1};
    ParagraphStyle style;
    style.lineHeight = lineHeight_;
    style.lineBreak = wraps_ ? LineBreak::wordWrap : LineBreak::truncateTail;
    return TextLayout(AttributedText::plain(text_, font_, c), style, width);
}

// Empty text keeps one line's height at width 0. Otherwise sizes round up: 40.2 by 16.5 gives 41
// by 17.
Size TextField::intrinsicContentSize() const {
    if (text_.empty()) return {0, lineHeight_.value_or(measureText("X", font_).height)};
    Size s = layoutAt(wraps_ ? preferredWidth_ : 0).size();
    return {std::ceil(s.width), std::ceil(s.height)};
}

Size TextField::fittingSizeForWidth(double width) {
    // The negated test also catches a NaN width.
    if (!wraps_ || !(width > 0)) return intrinsicContentSize();
    if (text_.empty()) return intrinsicContentSize();
    Size s = layoutAt(width).size();
    return {std::min(width, std::ceil(s.width)), std::ceil(s.height)};
}

void TextField::drawRect(Canvas &canvas, const Rect &) {
    if (text_.empty()) return;
    Rect b = bounds();
    TextLayout l = layoutAt(wraps_ ? b.width() : b.width());
    canvas.save();
    // The layout draws in y-up points, so flipped content is turned first.
    if (isFlipped()) canvas.concat(flippedContent(b));
    l.draw(canvas, Point{b.minX(), b.maxY()});
    canvas.restore();
}

} // namespace mw::ui
