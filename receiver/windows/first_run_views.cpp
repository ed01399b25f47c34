/*
 * Lays out and paints short runs of text for pages whose height depends on their words. The label
 * uses one layout routine for both measuring and painting, so a frame sized from heightForWidth
 * fits what drawRect paints at that width. No layout is kept between calls, and colours are
 * resolved against the view's current appearance while painting.
 */
#include "receiver/windows/first_run_views.h"

#include "platform/ui/canvas.h"
#include "platform/ui/text.h"
#include "receiver/uikit/text_measure.h"

#include <cmath>

using mw::ui::Rect;

namespace {

mw::ui::TextLayout centred(const std::string &text, const mw::ui::Font &font, mw::ui::Colour c,
                           double line, double width) {
    mw::ui::ParagraphStyle style;
    style.alignment = mw::ui::TextAlignment::centre;
    style.lineHeight = line;
    return mw::ui::TextLayout(mw::ui::AttributedText::plain(text, font, c), style, width);
}

} // namespace

FirstRunLabel::FirstRunLabel(mw::ui::Font font, mw::ui::DynamicColourRef colour, double lineHeight)
    : View(Rect{}, "first-run label"), font_(std::move(font)), colour_(std::move(colour)),
      lineHeight_(lineHeight) {
    setFlipped(true);
}

void FirstRunLabel::setText(std::string text) {
    text_ = std::move(text);
    setNeedsDisplay(true);
}

double FirstRunLabel::heightForWidth(double width) const {
    if (text_.empty()) return 0;
    // The colour is left at its default because only the size is used here.
    return centred(text_, font_, {}, lineHeight_, width).size().height;
}

void FirstRunLabel::drawRect(mw::ui::Canvas &canvas, const Rect &) {
    if (text_.empty()) return;
    mw::ui::Colour c = colour_ ? colour_->resolve(effectiveAppearance()) : mw::ui::Colour{};
    mw_uikit_draw_text(canvas, bounds(), centred(text_, font_, c, lineHeight_, bounds().width()),
                       {0, 0});
}

FirstRunTextButton::FirstRunTextButton(std::string title, mw::ui::Font font,
                                       mw::ui::DynamicColourRef colour)
    : Button(Rect{}, "first-run text button"), font_(std::move(font)), colour_(std::move(colour)) {
    setBordered(false);
    setFlipped(true);
    Button::setTitle(std::move(title));
}

void FirstRunTextButton::setTitle(std::string title) {
    Button::setTitle(std::move(title));
    setNeedsDisplay(true);
}

mw::ui::Size FirstRunTextButton::intrinsicContentSize() const {
    // Rounds up so that a fractional measure never gives a frame narrower than the title; a
    // 13-point font gives a height of 16.9, so 17.
    return {std::ceil(mw::ui::measureText(title(), font_).width), std::ceil(font_.size * 1.3)};
}

void FirstRunTextButton::performClick() {
    if (isEnabled()) sendAction();
}

void FirstRunTextButton::drawRect(mw::ui::Canvas &canvas, const Rect &) {
    mw::ui::Colour c = colour_ ? colour_->resolve(effectiveAppearance()) : mw::ui::Colour{};
    // Scales the alpha rather than setting it, so a colour already at 0.5 goes to 0.3 while
    // pressed.
    if (isHighlighted()) c.a *= 0.6;
    mw::ui::TextLayout line = mw_uikit_centred_line(title(), font_, c, bounds().width());
    // Centres the line vertically: 30 high with a 16-high line starts at 7.
    double top = (bounds().height() - line.size().height) / 2;
    mw_uikit_draw_text(canvas, bounds(), line, {0, top});
}
