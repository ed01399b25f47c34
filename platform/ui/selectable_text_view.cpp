#include "platform/ui/selectable_text_view.h"

#include "platform/ui/canvas.h"
#include "platform/ui/event.h"
#include "platform/ui/utf16.h"
#include "platform/ui/window.h"

#include <pango/pango.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace mw::ui {
namespace {

// The text as laid out and drawn, bad bytes made U+FFFD: the indexes count its units.
std::string shownText(const AttributedText &text) {
    return validUtf8(text.text);
}

// The first place after the UTF-16 index where the caret may stand: the end of the character
// there, with any marks that follow it (a mark or half a surrogate pair is never split off).
int nextCursorPosition(const std::string &text, int index) {
    int length = utf16Length(text);
    if (index >= length) return length;
    glong chars = g_utf8_strlen(text.data(), static_cast<gssize>(text.size()));
    std::vector<PangoLogAttr> attrs(static_cast<size_t>(chars) + 1);
    pango_get_log_attrs(text.data(), static_cast<int>(text.size()), -1,
                        pango_language_get_default(), attrs.data(), static_cast<int>(attrs.size()));
    int units = 0;
    const char *p = text.data();
    for (glong c = 0; c < chars; ++c) {
        units += g_utf8_get_char(p) > 0xFFFF ? 2 : 1;
        p = g_utf8_next_char(p);
        if (units > index && attrs[static_cast<size_t>(c) + 1].is_cursor_position) return units;
    }
    return length;
}

} // namespace

SelectableTextView::SelectableTextView(const Rect &frame, std::string name)
    : TextView(frame, std::move(name)) {}

void SelectableTextView::setAttributedText(AttributedText text) {
    selection_ = {};
    anchor_ = -1;
    TextView::setAttributedText(std::move(text));
}

void SelectableTextView::setSelectedRange(TextRange range) {
    int length = utf16Length(shownText(attributedText()));
    int from = std::clamp(range.location, 0, length);
    // Wide arithmetic: a range of INT_MAX from anywhere is cut, not overflowed.
    int64_t end = int64_t{range.location} + std::max(0, range.length);
    int to = static_cast<int>(std::clamp<int64_t>(end, from, length));
    selection_ = {from, to - from};
    setNeedsDisplay(true);
}

std::string SelectableTextView::selectedText() const {
    const std::string text = shownText(attributedText());
    size_t from = byteOfUtf16Index(text, selection_.location);
    size_t to = byteOfUtf16Index(text, selection_.location + selection_.length);
    return text.substr(from, to - from);
}

bool SelectableTextView::copy() {
    if (selection_.length <= 0 || !copy_) return false;
    copy_(selectedText());
    return true;
}

CursorKind SelectableTextView::cursorAt(Point p) const {
    if (linkAt(p)) return CursorKind::pointingHand;
    return characterIndexAt(p) ? CursorKind::iBeam : CursorKind::arrow;
}

std::optional<int> SelectableTextView::indexAt(const Event &event) const {
    std::optional<Point> p = convertPoint(event.locationInWindow, nullptr);
    if (!p) return std::nullopt;
    if (std::optional<int> i = characterIndexAt(*p)) return i;
    // Beside the text: past its end when below or right of it, else its start.
    Rect b = bounds();
    bool after = isFlipped() ? p->y > b.minY() + textLayout().size().height || p->x > b.maxX()
                             : p->y < b.maxY() - textLayout().size().height || p->x > b.maxX();
    return after ? utf16Length(shownText(attributedText())) : 0;
}

void SelectableTextView::mouseDown(const Event &event) {
    TextView::mouseDown(event);
    dragged_ = false;
    std::optional<int> i = indexAt(event);
    anchor_ = i.value_or(-1);
    setSelectedRange({anchor_ < 0 ? 0 : anchor_, 0});
    if (Window *w = window()) w->makeFirstResponder(this);
}

void SelectableTextView::mouseDragged(const Event &event) {
    if (anchor_ < 0) return;
    std::optional<int> i = indexAt(event);
    if (!i) return;
    dragged_ = true;
    // The character under the mouse is taken in when the drag runs forwards.
    int end = *i >= anchor_ ? nextCursorPosition(shownText(attributedText()), *i) : *i;
    setSelectedRange({std::min(anchor_, end), std::abs(end - anchor_)});
}

void SelectableTextView::mouseUp(const Event &event) {
    if (!dragged_) TextView::mouseUp(event);
    anchor_ = -1;
    dragged_ = false;
}

bool SelectableTextView::performKeyEquivalent(const Event &event) {
    if (event.type == Event::Type::keyDown && (event.modifierFlags & Modifier::command) &&
        (event.characters == "c" || event.characters == "C") && selection_.length > 0)
        return copy();
    return TextView::performKeyEquivalent(event);
}

void SelectableTextView::keyDown(const Event &event) {
    if (performKeyEquivalent(event)) return;
    TextView::keyDown(event);
}

std::vector<Rect> SelectableTextView::selectionRects() const {
    std::vector<Rect> out;
    if (selection_.length <= 0 || !isFlipped()) return out;
    TextLayout layout = textLayout();
    int lines = std::max(1, layout.lineCount());
    double lineHeight = layout.size().height / lines;
    int from = selection_.location, to = selection_.location + selection_.length;
    // The characters' boxes found by asking along each line, half a point at a time.
    for (int line = 0; line < lines; ++line) {
        double y = (line + 0.5) * lineHeight;
        double start = -1, end = -1;
        for (double x = 0.25; x < bounds().width(); x += 0.5) {
            std::optional<int> i = layout.indexAtPoint({x, y});
            bool in = i && *i >= from && *i < to;
            if (in && start < 0) start = x - 0.25;
            if (in) end = x + 0.25;
        }
        if (start >= 0)
            out.push_back(Rect::make(bounds().minX() + start, bounds().minY() + line * lineHeight,
                                     end - start, lineHeight));
    }
    return out;
}

void SelectableTextView::drawRect(Canvas &canvas, const Rect &dirty) {
    Colour backing = bestMatchAquaOrDark(effectiveAppearance()) == AppearanceMatch::darkAqua
                         ? Colour{1, 1, 1, 0.25}
                         : Colour{0, 0, 0, 0.15};
    for (const Rect &r : selectionRects())
        canvas.fillRect(r, backing);
    TextView::drawRect(canvas, dirty);
}

} // namespace mw::ui
