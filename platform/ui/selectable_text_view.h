// A read-only text view whose text can be selected and copied: a press starts a selection at
// the character under the mouse, a drag extends it, and Command-C (or `copy`) hands the
// selected text to the owner's copy handler (the program passes the pasteboard's). A click on
// a link, pressed and let go on it without a drag, still goes to the link handler. Over a link
// the view asks for the pointing-hand cursor. Indexes count UTF-16 units. Main thread.
#pragma once

#include "platform/ui/text_view.h"

#include <functional>
#include <string>
#include <vector>

namespace mw::ui {

enum class CursorKind { arrow, pointingHand, iBeam };

class SelectableTextView : public TextView {
  public:
    using CopyHandler = std::function<void(const std::string &text)>;

    explicit SelectableTextView(const Rect &frame = {}, std::string name = "selectable text");

    bool isSelectable() const { return true; }
    // The selected range; empty (length 0) when nothing is selected.
    TextRange selectedRange() const { return selection_; }
    void setSelectedRange(TextRange range);
    // The selected characters (UTF-8).
    std::string selectedText() const;
    void setCopyHandler(CopyHandler handler) { copy_ = std::move(handler); }
    // Hands the selection to the copy handler; false when nothing is selected or no handler.
    bool copy();
    // The cursor the view wants at `p` (its own space): the hand over a link, else the I-beam
    // over text, else the arrow.
    CursorKind cursorAt(Point p) const;

    void setAttributedText(AttributedText text);
    bool acceptsFirstResponder() const override { return true; }
    void mouseDown(const Event &event) override;
    void mouseDragged(const Event &event) override;
    void mouseUp(const Event &event) override;
    bool performKeyEquivalent(const Event &event) override;
    void keyDown(const Event &event) override;
    // The selection's backing under the text.
    void drawRect(Canvas &canvas, const Rect &dirty) override;
    // Where the selection lies, line by line, in the view's (flipped) space.
    std::vector<Rect> selectionRects() const;

  private:
    std::optional<int> indexAt(const Event &event) const;

    TextRange selection_;
    int anchor_ = -1;
    bool dragged_ = false;
    CopyHandler copy_;
};

} // namespace mw::ui
