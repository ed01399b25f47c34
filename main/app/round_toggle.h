// The menu panel's round screen-rest switch: a 30 pt circle in the accent colour when on and the
// tile colour when off, the care glyph on it, darkened while pressed. A press released inside
// flips it and sends the action; released outside, nothing changes.
#pragma once

#include "platform/ui/control.h"

#include <string>

namespace corvex {

class RoundToggle : public mw::ui::Control {
  public:
    static constexpr double side = 30;
    static constexpr double glyphSize = 16;

    explicit RoundToggle(std::string accessibilityLabel);

    bool isOn() const { return on_; }
    // Redraws and reports the value (0 or 1) to accessibility.
    void setOn(bool on);
    bool isPressed() const { return pressed_; }

    const std::string &accessibilityLabel() const { return label_; }
    static constexpr const char *accessibilityRole = "checkBox";
    // Flips, then sends the action; it always succeeds.
    bool accessibilityPerformPress();

    // Where the glyph goes in the bounds: centred on whole points.
    static mw::ui::Point glyphOrigin(const mw::ui::Rect &bounds, mw::ui::Size glyph);

    mw::ui::Size intrinsicContentSize() const override { return {side, side}; }
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;

  protected:
    void trackStart(mw::ui::Point p) override;
    void trackMove(mw::ui::Point p, bool inside) override;
    void trackEnd(mw::ui::Point p, bool inside) override;

  private:
    void setPressed(bool pressed);

    bool on_ = false;
    bool pressed_ = false;
    std::string label_;
};

} // namespace corvex
