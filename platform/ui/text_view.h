// A read-only text view: attributed text drawn from the top left of its flipped bounds at the
// view's width, with no inset and no padding. The base colour and the links' look are
// resolved in the appearance the view draws in, so an appearance change only redraws it. A
// click on a link (pressed and let go on the same link) is handed to the owner's handler with
// the link and the index of the character clicked; the view never follows a link itself. The
// text is neither editable nor selectable. Main thread.
#pragma once

#include "platform/ui/colour.h"
#include "platform/ui/text.h"
#include "platform/ui/view.h"

#include <functional>
#include <optional>
#include <string>

namespace mw::ui {

class TextView : public View {
  public:
    // How links show; the colour defaults to the text's own.
    struct LinkLook {
        DynamicColourRef colour;
        bool underline = true;
    };
    using LinkHandler = std::function<void(TextView &view, const std::string &link, int index)>;

    explicit TextView(const Rect &frame = {}, std::string name = "text view");

    const AttributedText &attributedText() const { return text_; }
    void setAttributedText(AttributedText text);
    // None: the attributed text's own base colour.
    const DynamicColourRef &textColour() const { return colour_; }
    void setTextColour(DynamicColourRef colour);
    const ParagraphStyle &paragraphStyle() const { return style_; }
    void setParagraphStyle(ParagraphStyle style);
    const LinkLook &linkTextAttributes() const { return linkLook_; }
    void setLinkTextAttributes(LinkLook look);
    void setLinkHandler(LinkHandler handler) { linkHandler_ = std::move(handler); }
    bool isEditable() const { return false; }
    bool isSelectable() const { return false; }

    // The text as it draws now: laid out at the view's width in its appearance.
    TextLayout textLayout() const;
    // The UTF-16 index of the character under `p` (the view's own space); none beside the text.
    std::optional<int> characterIndexAt(Point p) const;
    // The link run under `p`; null where there is no link.
    const AttributedRun *linkAt(Point p) const;

    void mouseDown(const Event &event) override;
    void mouseUp(const Event &event) override;
    void drawRect(Canvas &canvas, const Rect &dirty) override;

  private:
    // From the view's space to the text's (top-left origin, y down).
    Point textPoint(Point p) const;

    AttributedText text_;
    DynamicColourRef colour_;
    ParagraphStyle style_;
    LinkLook linkLook_;
    LinkHandler linkHandler_;
    int pressed_ = -1; // the index of the link run a press began on
};

} // namespace mw::ui
