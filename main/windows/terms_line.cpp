/*
 * Turns runs of plain and linked text into one string with balanced line feeds written in, and
 * shows it in a right-aligned text view. setRuns drives the path: the runs are joined, a layout
 * reports where lines start, CorVexTerms picks the breaks, and the attribute ranges are moved past
 * the inserted feeds. The size is measured on that broken text, so breaking has to come before
 * measuring.
 */
#include "main/windows/terms_line.h"

#include "main/foundation/theme.h"
#include "main/windows/window_parts.h"
#include "platform/ui/utf16.h"

#include <algorithm>
#include <cmath>

namespace corvex {
namespace {

mw::ui::Font termsFont() {
    return mw::ui::Font::system(CorVexTerms::Metrics::fontSize);
}

mw::ui::ParagraphStyle termsParagraph() {
    mw::ui::ParagraphStyle style;
    style.alignment = mw::ui::TextAlignment::right;
    style.lineHeight = CorVexTerms::Metrics::lineHeight;
    return style;
}

} // namespace

std::vector<int> termsLineStarts(const std::string &text, double width) {
    // Empty text has no line starts, and no layout is built for it.
    if (text.empty()) return {};
    mw::ui::TextLayout layout(mw::ui::AttributedText::plain(text, termsFont()), termsParagraph(),
                              width);
    return layout.lineStarts();
}

mw::ui::AttributedText TermsText::joined(const std::vector<TermsRun> &runs, mw::ui::Font font,
                                         mw::ui::Colour colour) {
    mw::ui::AttributedText text = mw::ui::AttributedText::plain({}, std::move(font), colour);
    for (const TermsRun &run : runs) {
        // Ranges count UTF-16 units while the string holds bytes, so lengths are converted on both
        // sides of the append. "See " followed by the link "terms" gives the range {4, 5}.
        int from = mw::ui::utf16Length(text.text);
        text.text.append(run.text);
        if (!run.link) continue;
        mw::ui::TextAttributes link;
        link.link = *run.link;
        link.underline = true;
        text.add({from, mw::ui::utf16Length(text.text) - from}, link);
    }
    return text;
}

mw::ui::AttributedText TermsText::make(const std::vector<TermsRun> &runs,
                                       const LineStartsOf &lineStarts) {
    return breakLines(joined(runs, termsFont()), CorVexTerms::Metrics::maxWidth, lineStarts);
}

mw::ui::AttributedText TermsText::breakLines(const mw::ui::AttributedText &text, double width,
                                             const LineStartsOf &lineStarts) {
    // The layout is passed as a callback because balancedBreaks chooses the widths to try.
    std::vector<int> breaks =
        CorVexTerms::balancedBreaks([&](double w) { return lineStarts(text.text, w); }, width);
    CorVexTerms::Broken broken = CorVexTerms::breakText(text.text, breaks);
    mw::ui::AttributedText out = text;
    out.text = broken.text;
    // An inserted feed takes the attributes of the character before it.
    auto shift = [&](int position, bool end) {
        // The inserted positions refer to the text before any feed went in. With a feed at 3, a
        // run {3, 2} becomes {4, 2}, while a run {0, 3} grows to {0, 4} and takes the feed. A feed
        // at 0 has no character before it, so a run starting there keeps its start and covers it.
        int n = 0;
        for (int q : broken.insertedAt)
            if (q < position || (q == position && (end || q > 0))) ++n;
        return position + n;
    };
    for (mw::ui::AttributedRun &run : out.runs) {
        int from = shift(run.range.location, false);
        int to = shift(run.range.location + run.range.length, true);
        run.range = {from, to - from};
    }
    return out;
}

mw::ui::Size TermsText::neededSize(const std::string &text,
                                   const std::function<double(const std::string &)> &width) {
    double widest = 0;
    int lines = 0;
    size_t start = 0;
    while (true) {
        size_t feed = text.find('\n', start);
        std::string line = text.substr(start, feed == std::string::npos ? feed : feed - start);
        widest = std::max(widest, std::ceil(width(line)));
        ++lines;
        // The last line is counted before the loop ends, so empty text still needs one line and a
        // trailing feed adds an empty one.
        if (feed == std::string::npos) break;
        start = feed + 1;
    }
    return {std::min(widest + 1, CorVexTerms::Metrics::maxWidth),
            lines * CorVexTerms::Metrics::lineHeight};
}

std::shared_ptr<TermsLineView> TermsLineView::make() {
    return std::make_shared<TermsLineView>();
}

TermsLineView::TermsLineView()
    : SelectableTextView(mw::ui::Rect::make(0, 0, CorVexTerms::Metrics::maxWidth,
                                            2 * CorVexTerms::Metrics::lineHeight),
                         "corvex-terms-line") {
    setTextColour(Theme::setupText2());
    setParagraphStyle(termsParagraph());
    setLinkTextAttributes({Theme::setupText(), true});
    setCopyHandler(copyText);
    setLinkHandler([](mw::ui::TextView &, const std::string &link, int) { openPage(link); });
}

void TermsLineView::setRuns(const std::vector<TermsRun> &runs) {
    mw::ui::AttributedText text = TermsText::make(runs);
    // Measured before the text is moved into the view below.
    wordsSize_ = TermsText::neededSize(text.text, [](const std::string &line) {
        return line.empty() ? 0.0 : mw::ui::measureText(line, termsFont()).width;
    });
    setAttributedText(std::move(text));
}

std::pair<double, double> TermsLineView::baselineOffset() {
    // The font's own line height: ascender, descender and leading.
    double h = mw::ui::fontMetrics(termsFont()).lineHeight;
    // With h = 16 the offset is (18.2 − 16) / 2 = 1.1.
    return {(CorVexTerms::Metrics::lineHeight - h) / 2, h};
}

} // namespace corvex
