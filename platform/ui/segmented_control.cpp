/*
 * Draws a row of labelled segments and turns a mouse release on one into a selection and an
 * action. Segment widths are measured from the labels and font on each call, not stored, so
 * drawing and hit testing share the geometry of segmentFrame and follow a font change at once.
 * Each setter marks the control for redraw.
 */
#include "platform/ui/segmented_control.h"

#include "platform/ui/canvas.h"
#include "platform/ui/path.h"
#include "platform/ui/text.h"

#include <cmath>
#include <numeric>

namespace mw::ui {
namespace {

DynamicColourRef fixed(const char *name, Colour light, Colour dark) {
    return makeDynamicColour(name, [=](Appearance a) {
        return bestMatchAquaOrDark(a) == AppearanceMatch::darkAqua ? dark : light;
    });
}

} // namespace

SegmentedControl::SegmentedControl(std::vector<std::string> labels, Font font)
    : Control(Rect{}, "segmented control"), labels_(std::move(labels)), font_(std::move(font)) {
    setFlipped(true);
    ink_ = fixed("segment.ink", {0, 0, 0, 0.85}, {1, 1, 1, 0.85});
    selectedFill_ = fixed("segment.selected", {1, 1, 1, 1}, {1, 1, 1, 0.25});
    track_ = fixed("segment.track", {0, 0, 0, 0.06}, {1, 1, 1, 0.1});
    // Needs labels_ and font_ already set, since the size is measured from them.
    Size s = intrinsicContentSize();
    setFrame(Rect::make(0, 0, s.width, s.height));
}

void SegmentedControl::setSelectedSegment(int index) {
    selected_ = index >= 0 && index < segmentCount() ? index : -1;
    setNeedsDisplay(true);
}

void SegmentedControl::setFont(Font font) {
    font_ = std::move(font);
    setNeedsDisplay(true);
}

void SegmentedControl::setColours(DynamicColourRef ink, DynamicColourRef selected,
                                  DynamicColourRef track) {
    ink_ = std::move(ink);
    selectedFill_ = std::move(selected);
    track_ = std::move(track);
    setNeedsDisplay(true);
}

std::vector<double> SegmentedControl::widths() const {
    std::vector<double> out;
    // Rounding up keeps widths whole: a label 30.2 wide gives 31 + 20 = 51.
    for (const std::string &l : labels_)
        out.push_back(std::ceil(measureText(l, font_).width) + segmentPadding);
    return out;
}

Size SegmentedControl::intrinsicContentSize() const {
    std::vector<double> w = widths();
    return {std::accumulate(w.begin(), w.end(), 0.0), height};
}

Rect SegmentedControl::segmentFrame(int index) const {
    std::vector<double> w = widths();
    if (index < 0 || index >= static_cast<int>(w.size())) return {};
    double natural = std::accumulate(w.begin(), w.end(), 0.0);
    // A wider control shares the extra room evenly.
    double extra = w.empty() ? 0 : std::max(0.0, bounds().width() - natural) / double(w.size());
    double x = 0;
    for (int i = 0; i < index; ++i)
        x += w[size_t(i)] + extra;
    return Rect::make(x, 0, w[size_t(index)] + extra, bounds().height());
}

void SegmentedControl::drawRect(Canvas &canvas, const Rect &) {
    Appearance a = effectiveAppearance();
    Rect b = bounds();
    canvas.fill(Path::roundedRect(b, 6), track_->resolve(a));
    // Disabling dims only the labels: ink alpha 0.85 becomes 0.34.
    double alpha = isEnabled() ? 1 : 0.4;
    for (int i = 0; i < segmentCount(); ++i) {
        Rect f = segmentFrame(i);
        if (i == selected_)
            canvas.fill(Path::roundedRect(f.insetBy(2, 2), 5), selectedFill_->resolve(a));
        TextLayout text(AttributedText::plain(
            labels_[size_t(i)], font_, ink_->resolve(a).withAlpha(ink_->resolve(a).a * alpha)));
        Size s = text.size();
        // Text draws y-up from its top-left corner: undo the flip for it.
        canvas.save();
        canvas.concat(flippedContent(b));
        // With height 22 and text 16 high, the top lies 3 below the upper edge, which is y 19 once
        // unflipped.
        text.draw(canvas, Point{f.midX() - s.width / 2, b.height() - (f.midY() - s.height / 2)});
        canvas.restore();
    }
}

void SegmentedControl::trackEnd(Point p, bool inside) {
    // Comes before the inside test so that a release outside also ends the highlight.
    setHighlighted(false);
    if (!inside) return;
    for (int i = 0; i < segmentCount(); ++i)
        if (segmentFrame(i).contains(p)) {
            // Selected before the action is sent, so its receiver reads the new index. Clicking
            // the selected segment sends the action again.
            setSelectedSegment(i);
            sendAction();
            return;
        }
}

} // namespace mw::ui
