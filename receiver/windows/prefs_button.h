// The preferences' plain push button: a rounded face with a hairline outline and its title
// centred, at 40 % while disabled. Flipped.
#pragma once

#include "platform/ui/control.h"
#include "platform/ui/font.h"

#include <memory>
#include <string>

class PrefsButton : public mw::ui::Button {
  public:
    static mw::ui::Font font();
    static std::shared_ptr<PrefsButton> make(std::string title, Action action);
    PrefsButton(std::string title, Action action);

    mw::ui::Size intrinsicContentSize() const override;
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;
};
