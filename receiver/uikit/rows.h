// Settings rows and their groups: a row is a title with an optional subtitle, leading view,
// tag and trailing controls; a hint row is an amber sentence with an optional button; a group
// stacks rows on a rounded background with hairlines between them; a section header sits above
// a group and a footnote below it. All flipped; colours are taken at layout and draw time.
//
// Each view measures its text through a function it holds (the fonts' own by default).
#pragma once

#include "platform/ui/path.h"
#include "platform/ui/text.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view.h"
#include "receiver/uikit/text_measure.h"

#include <memory>
#include <string>
#include <vector>

class MVTag;

class MVRowView : public mw::ui::View {
  public:
    static mw::ui::Font titleFont();
    static mw::ui::Font subtitleFont();

    MVRowView(std::string title, std::string subtitle, mw::ui::ViewRef leading,
              std::vector<mw::ui::ViewRef> trailing);
    static std::shared_ptr<MVRowView> make(std::string title, mw::ui::ViewRef trailing);
    static std::shared_ptr<MVRowView> make(std::string title, std::string subtitle,
                                           std::vector<mw::ui::ViewRef> trailing);

    const std::string &title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    const std::string &subtitle() const { return subtitle_; }
    void setSubtitle(std::string subtitle) { subtitle_ = std::move(subtitle); }
    const mw::ui::ViewRef &leadingView() const { return leading_; }
    void setLeadingView(mw::ui::ViewRef v) { leading_ = std::move(v); }
    const std::vector<mw::ui::ViewRef> &trailingViews() const { return trailing_; }
    void setTrailingViews(std::vector<mw::ui::ViewRef> v) { trailing_ = std::move(v); }
    const std::shared_ptr<MVTag> &tagView() const { return tag_; }
    // Replaces the tag beside the title and asks for layout; the same tag again does nothing.
    void setTagView(std::shared_ptr<MVTag> tag);
    const std::shared_ptr<mw::ui::TextField> &titleField() const { return titleField_; }
    // Only when the row was made with a subtitle.
    const std::shared_ptr<mw::ui::TextField> &subtitleField() const { return subtitleField_; }

    void setMeasure(MwTextMeasureFn measure) { measure_ = measure; }
    // A text wrapped at a width in lines `line` high: a whole number of lines, at least one.
    double heightForText(const std::string &text, const mw::ui::Font &font, double width,
                         double line) const;

    mw::ui::Size intrinsicContentSize() const override;
    void layout() override;

  private:
    struct Budget {
        mw::ui::Size leading;
        double textWidth, titleWidth;
    };
    Budget budget(double width, bool clamp) const;

    std::string title_, subtitle_;
    mw::ui::ViewRef leading_;
    std::vector<mw::ui::ViewRef> trailing_;
    std::shared_ptr<MVTag> tag_;
    std::shared_ptr<mw::ui::TextField> titleField_, subtitleField_;
    MwTextMeasureFn measure_ = mw_uikit_measure_text;
};

class MVHintRow : public mw::ui::View {
  public:
    static mw::ui::Font leadFont();
    static mw::ui::Font bodyFont();

    MVHintRow(std::string lead, std::string body, mw::ui::ViewRef button);
    ~MVHintRow() override;

    // The lead sentence, a space when both texts need one between them, then the body.
    std::string message() const;
    mw::ui::AttributedText attributedMessage() const;
    const std::string &leadSentence() const { return lead_; }
    void setLeadSentence(std::string s) { lead_ = std::move(s); }
    const std::string &bodyText() const { return body_; }
    void setBodyText(std::string s) { body_ = std::move(s); }
    const mw::ui::ViewRef &trailingButton() const { return button_; }
    void setTrailingButton(mw::ui::ViewRef b) { button_ = std::move(b); }
    bool isLastRow() const { return last_; }
    void setIsLastRow(bool on);
    const mw::ui::ViewRef &textView() const { return text_; }
    void setMeasure(MwTextMeasureFn measure) { measure_ = measure; }
    // The outline filled: the bounds, or with rounded bottom corners for the last row.
    mw::ui::Path fillPath() const;

    mw::ui::Size intrinsicContentSize() const override;
    void layout() override;
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;

  private:
    mw::ui::Size buttonSize() const;
    double textHeight(double width) const;

    std::string lead_, body_;
    mw::ui::ViewRef button_;
    bool last_ = false;
    mw::ui::ViewRef text_;
    MwTextMeasureFn measure_ = mw_uikit_measure_text;
};

class MVGroupView : public mw::ui::View {
  public:
    explicit MVGroupView(std::vector<mw::ui::ViewRef> rows = {});

    const std::vector<mw::ui::ViewRef> &rows() const { return rows_; }
    void setRows(std::vector<mw::ui::ViewRef> rows);
    void addRow(mw::ui::ViewRef row);

    mw::ui::Size intrinsicContentSize() const override;
    void layout() override;
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;

  private:
    std::vector<mw::ui::ViewRef> rows_;
};

class MVSectionHeader : public mw::ui::View {
  public:
    explicit MVSectionHeader(std::string title);
    const std::string &title() const { return title_; }
    static mw::ui::Font font();
    mw::ui::Size intrinsicContentSize() const override { return {noIntrinsicMetric, 18}; }
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;

  private:
    std::string title_;
};

class MVFootnote : public mw::ui::View {
  public:
    explicit MVFootnote(std::string text);
    const std::string &text() const { return text_; }
    static mw::ui::Font font();
    mw::ui::Size intrinsicContentSize() const override { return {noIntrinsicMetric, 16}; }
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;

  private:
    std::string text_;
};
