/*
 * Builds a text layout on demand from the stored text, and uses the same layout for drawing and
 * for finding characters, so a click lands on what is shown. A point goes from view space to text
 * space, then to a character index, then to a link run. A click needs two steps: mouseDown records
 * the run's index and mouseUp compares it with the run under the release.
 */
#include "platform/ui/text_view.h"

#include "platform/ui/canvas.h"
#include "platform/ui/event.h"

namespace mw::ui {

TextView::TextView(const Rect &frame, std::string name) : View(frame, std::move(name)) {
    setFlipped(true);
}

void TextView::setAttributedText(AttributedText text) {
    text_ = std::move(text);
    // The index refers to the old runs; kept, it could match an unrelated link in the new text.
    pressed_ = -1;
    setNeedsDisplay(true);
}

void TextView::setTextColour(DynamicColourRef colour) {
    colour_ = std::move(colour);
    setNeedsDisplay(true);
}

void TextView::setParagraphStyle(ParagraphStyle style) {
    style_ = style;
    setNeedsDisplay(true);
}

void TextView::setLinkTextAttributes(LinkLook look) {
    linkLook_ = std::move(look);
    setNeedsDisplay(true);
}

TextLayout TextView::textLayout() const {
    // The colours and link look go into a copy, so text_ keeps its own attributes and the loop
    // below can add runs without disturbing the list it walks.
    AttributedText t = text_;
    Appearance a = effectiveAppearance();
    if (colour_) t.colour = colour_->resolve(a);
    TextAttributes look;
    if (linkLook_.colour) look.colour = linkLook_.colour->resolve(a);
    if (linkLook_.underline) look.underline = true;
    // The look goes over each link's own attributes, as a link's look does.
    for (const AttributedRun &run : text_.runs)
        if (run.attributes.link) t.add(run.range, look);
    return TextLayout(std::move(t), style_, bounds().width());
}

Point TextView::textPoint(Point p) const {
    Rect b = bounds();
    // Unflipped bounds from y 0 to 100 put a point at y 90 at 10 below the top.
    return {p.x - b.minX(), isFlipped() ? p.y - b.minY() : b.maxY() - p.y};
}

std::optional<int> TextView::characterIndexAt(Point p) const {
    if (text_.text.empty()) return std::nullopt;
    return textLayout().indexAtPoint(textPoint(p));
}

// The result points into text_.runs, so it is good only until the text is replaced.
const AttributedRun *TextView::linkAt(Point p) const {
    std::optional<int> index = characterIndexAt(p);
    return index ? text_.linkRunAt(*index) : nullptr;
}

void TextView::mouseDown(const Event &event) {
    pressed_ = -1;
    std::optional<Point> p = convertPoint(event.locationInWindow, nullptr);
    if (!p) return;
    if (const AttributedRun *run = linkAt(*p)) pressed_ = static_cast<int>(run - text_.runs.data());
}

void TextView::mouseUp(const Event &event) {
    int pressed = pressed_;
    // Cleared before any return or handler call, so one press gives at most one click.
    pressed_ = -1;
    std::optional<Point> p = convertPoint(event.locationInWindow, nullptr);
    if (pressed < 0 || !p) return;
    std::optional<int> index = characterIndexAt(*p);
    const AttributedRun *run = index ? text_.linkRunAt(*index) : nullptr;
    if (!run || run - text_.runs.data() != pressed || !linkHandler_) return;
    // The handler may change the text: it gets its own copy of the link.
    std::string link = *run->attributes.link;
    linkHandler_(*this, link, *index);
}

void TextView::drawRect(Canvas &canvas, const Rect &) {
    if (text_.text.empty()) return;
    Rect b = bounds();
    canvas.save();
    if (isFlipped()) canvas.concat(flippedContent(b));
    textLayout().draw(canvas, Point{b.minX(), b.maxY()});
    canvas.restore();
}

} // namespace mw::ui
