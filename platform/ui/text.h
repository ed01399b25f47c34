// Laid-out text: attributed runs (weight, colour, alpha, letter spacing, tabular digits,
// underline, links), alignment, absolute line height, wrapping and tail truncation, measured
// sizes, line starts and the character under a point. Ranges, line starts and indexes count
// UTF-16 code units.
#pragma once

#include "platform/ui/colour.h"
#include "platform/ui/font.h"
#include "platform/ui/geometry.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _PangoLayout PangoLayout;

namespace mw::ui {

class Canvas;

struct TextRange {
    int location = 0; // UTF-16 units
    int length = 0;
    friend bool operator==(const TextRange &, const TextRange &) = default;
};

struct TextAttributes {
    std::optional<int> weight;
    std::optional<double> size;
    std::optional<Colour> colour;
    std::optional<double> alpha; // multiplies the colour's alpha
    std::optional<double> kern;  // extra space after each character, points
    std::optional<bool> tabularDigits;
    std::optional<bool> underline; // one thin line under the run
    // Where the run leads (a URL or a name its owner knows). Not drawn: a view that shows links
    // gives them their look.
    std::optional<std::string> link;
};

struct AttributedRun {
    TextRange range;
    TextAttributes attributes;
};

struct AttributedText {
    std::string text; // UTF-8; bad bytes are shown as U+FFFD
    Font font;
    Colour colour{0, 0, 0, 1};
    std::vector<AttributedRun> runs;

    static AttributedText plain(std::string text, Font font, Colour colour = {0, 0, 0, 1});
    // Adds attributes over a UTF-16 range (clamped to the text).
    AttributedText &add(TextRange range, TextAttributes attributes);
    // The last run with a link that covers the UTF-16 `index`; null outside every link.
    const AttributedRun *linkRunAt(int index) const;
};

enum class TextAlignment { natural, left, right, centre, justified };
enum class LineBreak { wordWrap, charWrap, clip, truncateTail };

struct ParagraphStyle {
    TextAlignment alignment = TextAlignment::natural;
    LineBreak lineBreak = LineBreak::wordWrap;
    // Every line exactly this tall (minimum = maximum line height); none: the font's own.
    std::optional<double> lineHeight;
    // Wrapped text stops after this many lines, the last truncated at its tail; 0: no limit.
    int maxLines = 0;
};

class TextLayout {
  public:
    // maxWidth ≤ 0 or not finite: one line per paragraph, never wrapped or truncated.
    TextLayout(AttributedText text, ParagraphStyle style = {}, double maxWidth = 0);
    ~TextLayout();
    TextLayout(TextLayout &&) noexcept;
    TextLayout &operator=(TextLayout &&) noexcept;
    TextLayout(const TextLayout &) = delete;
    TextLayout &operator=(const TextLayout &) = delete;

    const std::string &text() const { return text_.text; }
    // The laid-out text's size in points.
    Size size() const;
    int lineCount() const;
    // Where each line starts, in UTF-16 units.
    std::vector<int> lineStarts() const;
    // Whether truncation dropped characters.
    bool isTruncated() const;
    // Distance from the top of the text to the first line's baseline.
    double firstBaseline() const;
    // The width of one line's ink-independent advance (the logical width), by line.
    std::vector<double> lineWidths() const;
    // The UTF-16 index of the character whose box holds `p`, given from the text's top-left
    // corner with y downwards; none beside the text (past a line's end, above or below it).
    std::optional<int> indexAtPoint(Point p) const;

    // Draws with the top-left corner of the text at `topLeft` (y-up points). Alignment acts
    // within the maximum width when there is one.
    void draw(Canvas &canvas, Point topLeft) const;
    // Draws at the top of `box`, aligned within its width.
    void draw(Canvas &canvas, const Rect &box) const;

  private:
    AttributedText text_;
    ParagraphStyle style_;
    double maxWidth_ = 0;
    PangoLayout *layout_ = nullptr;
};

// One-line size of a plain string.
Size measureText(const std::string &text, const Font &font);

} // namespace mw::ui
