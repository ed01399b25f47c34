// Two small views of the first-run window: a centred wrapping label with an exact line height
// (the page's title and body) and a borderless text button (back, Later, Not Now).
#pragma once

#include "platform/ui/colour.h"
#include "platform/ui/control.h"
#include "platform/ui/font.h"
#include "platform/ui/view.h"

#include <string>

class FirstRunLabel : public mw::ui::View {
  public:
    FirstRunLabel(mw::ui::Font font, mw::ui::DynamicColourRef colour, double lineHeight);
    const std::string &text() const { return text_; }
    void setText(std::string text);
    // The height of the text wrapped at `width`; 0 for none.
    double heightForWidth(double width) const;
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;

  private:
    std::string text_;
    mw::ui::Font font_;
    mw::ui::DynamicColourRef colour_;
    double lineHeight_;
};

class FirstRunTextButton : public mw::ui::Button {
  public:
    FirstRunTextButton(std::string title, mw::ui::Font font, mw::ui::DynamicColourRef colour);
    void setTitle(std::string title) override;
    mw::ui::Size intrinsicContentSize() const override;
    void performClick() override;
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;

  private:
    mw::ui::Font font_;
    mw::ui::DynamicColourRef colour_;
};
