// A menu line at the foot of the panel and in the status item's menu: a title on the left, an
// optional key hint on the right, highlighted in the accent while the pointer is over it. A
// click released inside chooses it (the highlight goes first); a disabled row is dimmed and
// takes nothing.
//
// Hover needs the pointer's moves, which windows do not hand to views: the row's owner passes
// them on (`MenuRow::trackPointer`).
#pragma once

#include "platform/ui/text_field.h"
#include "platform/ui/view.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace corvex {

class MenuRow : public mw::ui::View {
  public:
    static constexpr double height = 22;
    static constexpr double sideInset = 8;
    static constexpr double disabledAlpha = 0.35;

    MenuRow(std::string title, std::optional<std::string> hint, std::function<void()> perform);

    const std::shared_ptr<mw::ui::TextField> &title() const { return title_; }
    const std::shared_ptr<mw::ui::TextField> &hint() const { return hint_; }
    std::function<void()> perform;

    bool isHighlighted() const { return highlighted_; }
    // Redraws and recolours the title and hint.
    void setHighlighted(bool on);
    bool isEnabled() const { return enabled_; }
    // A disabled row is drawn dimmed, never highlights and never performs.
    void setEnabled(bool on);

    static constexpr const char *accessibilityRole = "menuItem";
    const std::string &accessibilityLabel() const { return title_->text(); }
    // Calls `perform`; succeeds when the row is enabled.
    bool accessibilityPerformPress();

    void mouseEntered();
    void mouseExited();
    // Gives every row under `root` its hover for the pointer at `inWindow` (window content
    // points); none: the pointer left the window.
    static void trackPointer(mw::ui::View &root, std::optional<mw::ui::Point> inWindow);

    mw::ui::Size intrinsicContentSize() const override;
    mw::ui::Size fittingSizeForWidth(double width) override;
    void layout() override;
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;
    void mouseDown(const mw::ui::Event &event) override;
    void mouseUp(const mw::ui::Event &event) override;

  private:
    void recolour();

    std::shared_ptr<mw::ui::TextField> title_;
    std::shared_ptr<mw::ui::TextField> hint_;
    bool highlighted_ = false;
    bool enabled_ = true;
};

} // namespace corvex
