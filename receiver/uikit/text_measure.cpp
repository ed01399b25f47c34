/*
 * Builds layouts for measuring text and for centred single lines, and draws finished layouts into
 * flipped views.
 */
#include "receiver/uikit/text_measure.h"

#include "platform/ui/canvas.h"

using mw::ui::ParagraphStyle;
using mw::ui::TextLayout;

mw::ui::Size mw_uikit_measure_text(const std::string &text, const mw::ui::Font &font, double width,
                                   double line) {
    ParagraphStyle style;
    style.lineBreak = mw::ui::LineBreak::wordWrap;
    if (line > 0) style.lineHeight = line;
    // A width that is not finite or not above 0 is passed as 0, which leaves the text unwrapped.
    TextLayout layout(mw::ui::AttributedText::plain(text, font), style,
                      std::isfinite(width) && width > 0 ? width : 0);
    return layout.size();
}

void mw_uikit_draw_text(mw::ui::Canvas &canvas, const mw::ui::Rect &bounds,
                        const TextLayout &layout, mw::ui::Point top_left) {
    canvas.save();
    canvas.concat(mw::ui::flippedContent(bounds));
    // The canvas is now turned upright, so y is counted from the bottom: 10 down in a view 40 high
    // becomes 30.
    layout.draw(canvas, mw::ui::Point{top_left.x, bounds.height() - top_left.y});
    canvas.restore();
}

TextLayout mw_uikit_centred_line(const std::string &text, const mw::ui::Font &font,
                                 mw::ui::Colour colour, double width) {
    ParagraphStyle style;
    style.alignment = mw::ui::TextAlignment::centre;
    style.lineBreak = mw::ui::LineBreak::truncateTail;
    // Together with tail truncation this keeps the text to one line; a zero, negative or NaN width
    // is raised to 1 below.
    style.maxLines = 1;
    return TextLayout(mw::ui::AttributedText::plain(text, font, colour), style,
                      std::max(1.0, width));
}
