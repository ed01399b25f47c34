// The paged setup window of the first run: drawn art, a bold title, an optional body and an
// optional extra view centred in a column; a footer with the page dots, the page's buttons and,
// on pages that ask for it, the terms line; a back chevron beside the window buttons on every
// page but the first. The window knows nothing of what its pages mean: its owner builds each
// page, shows it, and handles the buttons.
#pragma once

#include "main/foundation/floating_card.h"
#include "main/windows/terms.h"
#include "main/windows/terms_line.h"
#include "main/windows/window_parts.h"
#include "platform/ui/control.h"
#include "platform/ui/pin_layout.h"
#include "platform/ui/stack.h"
#include "platform/ui/text.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvex {

struct SetupPage {
    mw::ui::ViewRef art;
    std::string title;
    std::string body; // empty: no body in the column
    std::vector<std::shared_ptr<mw::ui::Button>> actions;
    int index = 0; // 0 hides the back chevron
    mw::ui::ViewRef extra;
    bool tall = false;
    std::optional<std::vector<TermsRun>> terms;
};

// Attributed text drawn centred, wrapping at a preferred width, sized to its lines.
class TextLabel : public mw::ui::View {
  public:
    explicit TextLabel(double preferredWidth);
    // The text's base colour follows the view's appearance.
    void setText(mw::ui::AttributedText text, mw::ui::ParagraphStyle style,
                 mw::ui::DynamicColourRef colour);
    const mw::ui::AttributedText &text() const { return text_; }
    mw::ui::Size fittingSize() override;
    mw::ui::Size fittingSizeForWidth(double width) override;
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;

  private:
    double preferred_;
    mw::ui::AttributedText text_;
    mw::ui::ParagraphStyle style_;
    mw::ui::DynamicColourRef colour_;
};

class PageDots : public mw::ui::View {
  public:
    PageDots();
    int count() const { return count_; }
    void setCount(int n);
    int current() const { return current_; }
    void setCurrent(int i);
    mw::ui::DynamicColourRef dotColour(int index) const;
    mw::ui::Size intrinsicContentSize() const override;
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;

  private:
    int count_ = 1, current_ = 0;
};

class BackChevron : public mw::ui::Button {
  public:
    BackChevron();
    mw::ui::Size intrinsicContentSize() const override { return {18, 22}; }
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;
};

class SetupWindow : public FloatingCard, private mw::ui::WindowDelegate {
  public:
    static constexpr double width = 520, height = 420, tallHeight = 480;
    static constexpr double setupButtonHeight = 30;

    static std::unique_ptr<SetupWindow> make(int pageCount, mw::ui::WindowServer *server);
    explicit SetupWindow(mw::ui::WindowServer *server);

    void show(const SetupPage &page);
    std::function<void()> onBack;
    void backPressed();

    std::string shownTitle() const { return titleLabel->text().text; }
    std::string shownBody() const { return bodyLabel->text().text; }
    std::vector<std::shared_ptr<mw::ui::Button>> actionButtons() const;

    std::shared_ptr<PageDots> dots;
    std::shared_ptr<TermsLineView> termsLine;
    std::shared_ptr<BackChevron> backButton;
    std::shared_ptr<mw::ui::StackView> stack, actionRow;
    std::shared_ptr<TextLabel> titleLabel, bodyLabel;
    std::shared_ptr<mw::ui::PinLayout> footer;
    mw::ui::PinHandle heightConstraint, backLeading, backCentre, footerHeightConstraint, dotsRow,
        actionsRow, termsTop, termsWidth, termsHeight;

  private:
    std::optional<ThemedBackground> background_;
    // The close button runs the card's Escape closure when there is one.
    bool windowShouldClose(mw::ui::Window &) override;
};

} // namespace corvex
