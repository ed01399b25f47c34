/*
 * Turns presses into a flipped state and an action, and draws the result. The tracking methods
 * follow the pointer and only the release can flip the switch, while an accessibility press flips
 * it directly. Both go through setOn, which keeps the accessibility value in step and asks for a
 * redraw but sends no action, so setting the state from code does not notify the target.
 */
#include "main/app/round_toggle.h"

#include "main/foundation/glyphs.h"
#include "main/foundation/theme.h"
#include "platform/ui/canvas.h"

#include <cmath>

namespace corvex {

using mw::ui::Rect;

RoundToggle::RoundToggle(std::string accessibilityLabel)
    : Control(Rect::make(0, 0, side, side), "roundToggle"), label_(std::move(accessibilityLabel)) {
    setHorizontalHugging(1000);
    setHorizontalCompressionResistance(1000);
    setAccessibilityValue("0");
}

void RoundToggle::setOn(bool on) {
    on_ = on;
    setAccessibilityValue(on ? "1" : "0");
    setNeedsDisplay(true);
}

void RoundToggle::setPressed(bool pressed) {
    pressed_ = pressed;
    setNeedsDisplay(true);
}

bool RoundToggle::accessibilityPerformPress() {
    // The state changes before the action goes out, so a handler that reads isOn sees the new
    // value.
    setOn(!on_);
    sendAction();
    return true;
}

// The offset is relative to the bounds' origin: a 15 pt glyph in 30 pt gives 7.5, rounded to 8.
mw::ui::Point RoundToggle::glyphOrigin(const Rect &bounds, mw::ui::Size glyph) {
    // std::round takes halves away from zero.
    return {std::round((bounds.width() - glyph.width) / 2),
            std::round((bounds.height() - glyph.height) / 2)};
}

void RoundToggle::trackStart(mw::ui::Point) {
    setPressed(true);
}

void RoundToggle::trackMove(mw::ui::Point, bool inside) {
    setPressed(inside);
}

void RoundToggle::trackEnd(mw::ui::Point, bool inside) {
    setPressed(false);
    if (!inside) return;
    setOn(!on_);
    sendAction();
}

void RoundToggle::drawRect(mw::ui::Canvas &canvas, const Rect &) {
    mw::ui::Appearance a = effectiveAppearance();
    Rect b = bounds();
    mw::ui::Path circle = mw::ui::Path::ellipse(b.insetBy(0.5, 0.5));
    canvas.fill(circle, (on_ ? Theme::accent() : Theme::tile())->resolve(a));
    // Drawn over the tile but under the glyph, so only the circle darkens.
    if (pressed_) canvas.fill(circle, mw::ui::Colour{0, 0, 0, 0.12});
    mw::ui::Image glyph = Glyphs::care(glyphSize, 1.6);
    mw::ui::Point at = glyphOrigin(b, glyph.size());
    glyph.draw(
        canvas,
        Rect::make(b.minX() + at.x, b.minY() + at.y, glyph.size().width, glyph.size().height), 1,
        (on_ ? Theme::onAccent() : Theme::text1())->resolve(a));
}

} // namespace corvex
