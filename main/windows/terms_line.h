// The terms line at the foot of the setup pages: runs of 13-pt text on fixed 18.2-pt lines,
// right-aligned, links underlined, wrapped into balanced lines with the breaks written in as
// line feeds, and the size that text needs.
#pragma once

#include "main/windows/terms.h"
#include "platform/ui/selectable_text_view.h"

namespace corvex {

// Where each line of a text starts at a width, as some layout wraps it.
using LineStartsOf = std::function<std::vector<int>(const std::string &text, double width)>;

// The text as Pango wraps it in the terms line's font and paragraph.
std::vector<int> termsLineStarts(const std::string &text, double width);

struct TermsText {
    // The runs one after another, each link run carrying its link and an underline.
    static mw::ui::AttributedText joined(const std::vector<TermsRun> &runs, mw::ui::Font font,
                                         mw::ui::Colour colour = {0, 0, 0, 1});
    // The runs' text with balanced line feeds, and the attributes over it.
    static mw::ui::AttributedText make(const std::vector<TermsRun> &runs,
                                       const LineStartsOf &lineStarts = termsLineStarts);
    // The balanced breaks written into a text, the runs following the characters.
    static mw::ui::AttributedText breakLines(const mw::ui::AttributedText &text, double width,
                                             const LineStartsOf &lineStarts = termsLineStarts);
    // The needed size: the widest line (raised to whole points, + 1, at most 395.2) and
    // lines × 18.2. `width` measures one line of the text.
    static mw::ui::Size neededSize(const std::string &text,
                                   const std::function<double(const std::string &)> &width);
};

class TermsLineView : public mw::ui::SelectableTextView {
  public:
    static std::shared_ptr<TermsLineView> make();
    TermsLineView();

    void setRuns(const std::vector<TermsRun> &runs);
    mw::ui::Size wordsSize() const { return wordsSize_; }
    // The offset (18.2 − h) / 2 that lines the text up with the footer, and h, the 13-pt
    // system font's natural line height.
    static std::pair<double, double> baselineOffset();

  private:
    mw::ui::Size wordsSize_;
};

} // namespace corvex
