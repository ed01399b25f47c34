/*
 * Scrolls wrapped text by keeping one offset and shifting the whole layout up by it when drawing.
 * Heights are not cached: contentHeight lays the text out afresh on each call, at the same
 * textWidth that drawRect uses, so the scroll range matches what is drawn. The wheel and the font
 * and inset setters go through scrollTo, which clamps the offset.
 */
#include "platform/ui/scroll_text_view.h"

#include "platform/ui/canvas.h"
#include "platform/ui/event.h"
#include "platform/ui/path.h"
#include "platform/ui/text.h"

#include <algorithm>
#include <cmath>

namespace mw::ui {

namespace {

constexpr double kScrollerWidth = 7;
constexpr double kLinePoints = 14; // one wheel notch

Colour label(Appearance a) {
    return a == Appearance::dark ? Colour::grey(1, 0.85) : Colour::grey(0, 0.85);
}
Colour border(Appearance a) {
    return a == Appearance::dark ? Colour::grey(1, 0.2) : Colour::grey(0, 0.2);
}
Colour background(Appearance a) {
    return a == Appearance::dark ? Colour::grey(0.12) : Colour::grey(1);
}

} // namespace

ScrollTextView::ScrollTextView(const Rect &frame, std::string name)
    : View(frame, std::move(name)) {}

void ScrollTextView::setText(std::string text) {
    text_ = std::move(text);
    offset_ = 0;
    setNeedsDisplay(true);
}

void ScrollTextView::setFont(Font font) {
    font_ = std::move(font);
    // A new font can shorten the text, so the offset is clamped again; scrollTo redraws only if it
    // moved, hence the separate request below.
    scrollTo(offset_);
    setNeedsDisplay(true);
}

void ScrollTextView::setTextColour(DynamicColourRef colour) {
    colour_ = std::move(colour);
    setNeedsDisplay(true);
}

void ScrollTextView::setTextInset(Size inset) {
    inset_ = inset;
    scrollTo(offset_);
    setNeedsDisplay(true);
}

double ScrollTextView::textWidth() const {
    // Scroller room is reserved even while none shows, so wrapping never depends on it: 200 wide
    // with insets of 4 leaves 185.
    return std::max(1.0, bounds().width() - 2 * inset_.width - kScrollerWidth);
}

double ScrollTextView::contentHeight() const {
    if (text_.empty()) return 2 * inset_.height;
    TextLayout layout(AttributedText::plain(text_, font_), {}, textWidth());
    return layout.size().height + 2 * inset_.height;
}

void ScrollTextView::scrollTo(double offset) {
    const double most = std::max(0.0, contentHeight() - bounds().height());
    // Clamping would let a NaN through, so non-finite offsets go to the top.
    offset = std::isfinite(offset) ? std::clamp(offset, 0.0, most) : 0.0;
    if (offset == offset_) return;
    offset_ = offset;
    setNeedsDisplay(true);
}

void ScrollTextView::scrollWheel(const Event &event) {
    if (!isScrollable()) {
        View::scrollWheel(event);
        return;
    }
    // Wheel up (positive) shows what lies above.
    scrollTo(offset_ - event.scrollingDeltaY * kLinePoints);
}

void ScrollTextView::drawRect(Canvas &canvas, const Rect &) {
    const Appearance a = effectiveAppearance();
    const Rect b = bounds();
    canvas.fillRect(b, background(a));
    StrokeStyle line;
    line.width = 1;
    canvas.stroke(Path::rect(b.insetBy(0.5, 0.5)), line, border(a));
    canvas.save();
    // Keeps scrolled text off the border line.
    canvas.clip(Path::rect(b.insetBy(1, 1)));
    const Colour ink = colour_ ? colour_->resolve(a) : label(a);
    TextLayout layout(AttributedText::plain(text_, font_, ink), {}, textWidth());
    // The top of the text sits the inset below the top, moved up by the scroll offset.
    layout.draw(canvas, Point{b.minX() + inset_.width, b.maxY() - inset_.height + offset_});
    canvas.restore();
    const double content = contentHeight();
    if (content > b.height()) {
        const double track = b.height() - 4;
        const double knob = std::max(16.0, track * b.height() / content);
        const double most = content - b.height();
        // Y runs up, so scrolling lowers the knob. Height 104 and content 208 give track 100, knob
        // 50; offset 52 of 104 moves it down 25.
        const double top = b.maxY() - 2 - (track - knob) * (most > 0 ? offset_ / most : 0);
        const Rect r =
            Rect::make(b.maxX() - kScrollerWidth - 1, top - knob, kScrollerWidth - 2, knob);
        canvas.fill(Path::roundedRect(r, (kScrollerWidth - 2) / 2), border(a).withAlpha(0.45));
    }
}

} // namespace mw::ui
