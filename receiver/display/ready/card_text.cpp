/*
 * Turns strings into measured lines and draws them. The lines are built by make_line, which pairs
 * a layout with its font's ascent and descent; the cut, fit and wrap functions differ in how they
 * bring text within a width. A caller gets the baseline from mw_card_baseline_in_box and passes it
 * with the line to mw_card_draw_line. Empty text gives a line without a layout, which has metrics
 * but draws nothing.
 */
#include "receiver/display/ready/card_text.h"

#include "platform/ui/canvas.h"
#include "platform/ui/utf16.h"

#include <cairo.h>

#include <algorithm>
#include <vector>

using mw::ui::AttributedText;
using mw::ui::Colour;
using mw::ui::Font;
using mw::ui::ParagraphStyle;
using mw::ui::TextLayout;

namespace {

std::string trim_trailing_space(std::string s) {
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

mw_card_line make_line(const std::string &text, const Font &font, uint32_t rgb, double cut_width) {
    mw_card_line line;
    line.font = font;
    mw::ui::FontMetrics m = mw::ui::fontMetrics(font);
    line.ascent = m.ascent;
    line.descent = m.descent;
    std::string s = trim_trailing_space(text);
    if (s.empty()) return line;
    ParagraphStyle style;
    double max_width = 0;
    if (cut_width > 0) {
        style.lineBreak = mw::ui::LineBreak::truncateTail;
        max_width = cut_width;
    }
    line.layout.emplace(AttributedText::plain(std::move(s), font, Colour::hex(rgb)), style,
                        max_width);
    std::vector<double> widths = line.layout->lineWidths();
    line.width = widths.empty() ? 0 : widths[0];
    line.truncated = line.layout->isTruncated();
    return line;
}

} // namespace

Font mw_card_font(double size, int weight) {
    return Font::system(std::max(0.5, size), std::clamp(weight, 100, 1000));
}

mw_card_line mw_card_text(const std::string &text, const Font &font, uint32_t rgb) {
    return make_line(text, font, rgb, 0);
}

mw_card_line mw_card_cut_line(const std::string &text, const Font &font, uint32_t rgb,
                              double width) {
    mw_card_line line = make_line(text, font, rgb, 0);
    if (line.width <= width) return line;
    // The floor of 1 matters because make_line takes a cut width of 0 as no limit.
    return make_line(text, font, rgb, std::max(1.0, width));
}

mw_card_line mw_card_fit_line(const std::string &text, uint32_t rgb, double size, int weight,
                              double width) {
    mw_card_line line = make_line(text, mw_card_font(size, weight), rgb, 0);
    if (line.width <= width || line.width <= 0) return line;
    // Shrinks in proportion, but not below 60 percent: at size 20 and width 356, a 445-pixel line
    // gets size 16, while an 890-pixel one would need 8, gets 12 and is then cut.
    double smaller = std::max(size * width / line.width, 0.6 * size);
    return mw_card_cut_line(text, mw_card_font(smaller, weight), rgb, width);
}

int mw_card_wrap(const std::string &text, const Font &font, uint32_t rgb, mw_card_line out[3],
                 double width) {
    std::string s = trim_trailing_space(mw::ui::validUtf8(text));
    if (s.empty()) return 0;
    ParagraphStyle style;
    style.lineBreak = mw::ui::LineBreak::wordWrap;
    TextLayout whole(AttributedText::plain(s, font), style, std::max(1.0, width));
    std::vector<int> starts = whole.lineStarts();
    // At most three pieces: starts of 0, 20, 41 and 60 give 0 to 20, 20 to 41 and 41 to the end,
    // the last one cut to the width because there was a fourth line.
    int n = std::clamp(static_cast<int>(starts.size()), 1, 3);
    for (int i = 0; i < n; ++i) {
        // Line starts count UTF-16 units, while substr needs bytes.
        size_t from = mw::ui::byteOfUtf16Index(s, starts[static_cast<size_t>(i)]);
        bool last = i == n - 1;
        size_t to =
            last ? s.size() : mw::ui::byteOfUtf16Index(s, starts[static_cast<size_t>(i) + 1]);
        std::string piece = s.substr(from, to > from ? to - from : 0);
        // A break at a line end drops that line end; a hard line end inside the last
        // line's rest becomes a space so the rest stays one line.
        std::replace(piece.begin(), piece.end(), '\n', last ? ' ' : '\n');
        out[i] = last && static_cast<int>(starts.size()) > 3
                     ? make_line(piece, font, rgb, std::max(1.0, width))
                     : make_line(piece, font, rgb, 0);
    }
    return n;
}

double mw_card_baseline_in_box(const mw_card_line &line, double top, double box_h) {
    // Centres ascent plus descent in the box: ascent 12 and descent 3 in a 16-high box at 100 give
    // 100 + 0.5 + 12 = 112.5.
    return top + (box_h - (line.ascent + line.descent)) / 2 + line.ascent;
}

void mw_card_draw_line(cairo_t *cr, const mw_card_line &line, double x, double baseline) {
    if (!cr || !line.layout) return;
    cairo_save(cr);
    // The text layer draws in y-up points: flip about y = 0, so its y is minus ours.
    cairo_scale(cr, 1, -1);
    {
        mw::ui::Canvas canvas(cr);
        // The layout is placed by its top, so the distance down to its first baseline is taken
        // off.
        double top = baseline - line.layout->firstBaseline();
        line.layout->draw(canvas, mw::ui::Point{x, -top});
    }
    cairo_restore(cr);
}
