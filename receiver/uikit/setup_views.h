// The first-run walk-through's window pieces, on its warm paper look: the status capsule of a
// permission or helper state, the terms line, the footer with six page dots, the window's
// flipped containers, and the line-start helper that balances the terms line. They draw in the
// setup palette, resolved when they draw, so an appearance change only redraws them.
#pragma once

#include "platform/ui/colour.h"
#include "platform/ui/event.h"
#include "platform/ui/text.h"
#include "platform/ui/text_view.h"
#include "platform/ui/view.h"

#include <memory>
#include <string>
#include <vector>

class ImacStatusCapsule : public mw::ui::View {
  public:
    enum Style : long { allowed = 0, failed = 1, neutral = 2 };

    ImacStatusCapsule();
    const std::string &title() const { return title_; }
    // Both store and redraw.
    void setTitle(std::string title);
    long style() const { return style_; }
    void setStyle(long style);
    // 13.5 for the neutral ring, 8.3 for a dot.
    double markWidth() const;
    mw::ui::Font font() const;
    // ok, bad, else the first setup text colour.
    mw::ui::DynamicColourRef textColour() const;
    // Mark, gaps and title, rounded up; 28.48 high.
    mw::ui::Size intrinsicContentSize() const override;
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;

  private:
    std::string title_;
    long style_ = allowed;
};

// The terms sentence: a read-only text view whose links (runs with a link) show in the first
// setup text colour, underlined, and are handed to the view's link handler when clicked.
class ImacTermsLine : public mw::ui::TextView {
  public:
    static constexpr double maxWidth = 395.2;
    static constexpr double lineHeight = 18.2;

    explicit ImacTermsLine(const mw::ui::Rect &frame = {});
    const char *accessibilityIdentifier() const { return "imac-terms-line"; }
    // Takes the text (lines split at "\n", drawn in `colour` when given, its links as link
    // runs) and measures `wordsSize`: the widest line rounded up + 1 (at most 395.2) by 18.2 a
    // line.
    void setWords(mw::ui::AttributedText words, mw::ui::DynamicColourRef colour = nullptr);
    mw::ui::Size wordsSize() const { return wordsSize_; }
    void viewDidChangeEffectiveAppearance() override;

  private:
    mw::ui::Size wordsSize_;
};

class ImacSetupFooterView : public mw::ui::View {
  public:
    ImacSetupFooterView();
    int currentPage() const { return currentPage_; }
    // These two only store; the walk-through redraws.
    void setCurrentPage(int page) { currentPage_ = page; }
    double rowCentre() const { return rowCentre_; }
    void setRowCentre(double centre);
    // Dot `index`: 6.8 wide at x = 26 + 13 × index about the row's centre (half the height
    // when the centre is not above 0).
    mw::ui::Rect dotRectAt(int index) const;
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;

  private:
    int currentPage_ = 0;
    double rowCentre_ = 0;
};

// Flipped parts of the window that draw nothing.
class ImacSetupTitleBand : public mw::ui::View {
  public:
    ImacSetupTitleBand();
};
class ImacSetupBodyView : public mw::ui::View {
  public:
    ImacSetupBodyView();
};

// Who cancels the walk-through when Escape is pressed anywhere in its window.
class ImacSetupCancelOwner {
  public:
    virtual ~ImacSetupCancelOwner() = default;
    virtual void cancelOperation(mw::ui::View *sender) = 0;
};

class ImacSetupContentView : public mw::ui::View {
  public:
    ImacSetupContentView();
    std::shared_ptr<ImacSetupCancelOwner> owner() const { return owner_.lock(); }
    void setOwner(std::weak_ptr<ImacSetupCancelOwner> owner) { owner_ = std::move(owner); }
    // Hands the cancel, with its sender, to the owner; nothing once the owner is gone.
    void cancelOperation(mw::ui::View *sender);
    void keyDown(const mw::ui::Event &event) override;
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;

  private:
    std::weak_ptr<ImacSetupCancelOwner> owner_;
};

// Where each line of `text` starts (UTF-16 units) when wrapped at `width` without padding; an
// empty text has none.
std::vector<int> mw_imac_line_starts(const mw::ui::AttributedText &text, double width);
