/*
 * Turns mouse presses, the space key and key equivalents into calls of a control's action. A press
 * that begins while the control is enabled sets the tracking flag, and drags and the release then
 * reach the track hooks as points in the control's own space. Button and Slider override some of
 * these hooks to change state or follow the pointer. Clicks without a mouse go through
 * performClick instead, and both ways end in sendAction, which checks the enabled flag again.
 */
#include "platform/ui/control.h"

#include <algorithm>
#include <cmath>

namespace mw::ui {

Control::Control(const Rect &frame, std::string name) : View(frame, std::move(name)) {}

bool Control::sendAction() {
    if (!enabled_ || !action_) return false;
    // The action may replace itself or drop the last reference to this control's owner.
    Action keep = action_;
    keep(*this);
    return true;
}

void Control::setEnabled(bool on) {
    if (on == enabled_) return;
    enabled_ = on;
    // A control disabled in the middle of a press would otherwise stay drawn as pressed.
    if (!on) highlighted_ = false;
    setNeedsDisplay(true);
}

void Control::setHighlighted(bool on) {
    if (on == highlighted_) return;
    highlighted_ = on;
    setNeedsDisplay(true);
}

void Control::setKeyEquivalent(std::string characters, uint32_t modifiers) {
    keyEquivalent_ = std::move(characters);
    // The caps lock and low device bits are dropped here and in performKeyEquivalent alike, so the
    // two masks can be compared whole: command with caps lock, 0x110000, is stored as 0x100000.
    keyModifiers_ = modifiers & Modifier::deviceIndependentMask & ~Modifier::capsLock;
}

void Control::performClick() {
    if (!enabled_) return;
    sendAction();
}

Point Control::local(const Event &event) const {
    // A point that cannot be converted lands far to the lower left, so ordinary bounds do not
    // contain it and Slider::valueAt reads it as the minimum.
    return convertPoint(event.locationInWindow, nullptr).value_or(Point{-1e9, -1e9});
}

void Control::mouseDown(const Event &event) {
    if (!enabled_) return;
    tracking_ = true;
    trackStart(local(event));
}

void Control::mouseDragged(const Event &event) {
    if (!tracking_) return;
    Point p = local(event);
    trackMove(p, bounds().contains(p));
}

void Control::mouseUp(const Event &event) {
    if (!tracking_) return;
    // Cleared before the hook runs, so an action that feeds events back in finds no press under
    // way.
    tracking_ = false;
    Point p = local(event);
    trackEnd(p, bounds().contains(p));
}

void Control::trackEnd(Point, bool inside) {
    setHighlighted(false);
    if (inside) sendAction();
}

void Control::keyDown(const Event &event) {
    // Repeats go on to the view, so holding the space bar clicks once.
    if (enabled_ && event.keyCode == KeyCode::space && !event.isARepeat) {
        performClick();
        return;
    }
    View::keyDown(event);
}

bool Control::performKeyEquivalent(const Event &event) {
    uint32_t mods = event.modifierFlags & Modifier::deviceIndependentMask & ~Modifier::capsLock;
    if (enabled_ && !isHiddenOrHasHiddenAncestor() && !keyEquivalent_.empty() &&
        event.type == Event::Type::keyDown && event.characters == keyEquivalent_ &&
        mods == keyModifiers_) {
        performClick();
        return true;
    }
    return View::performKeyEquivalent(event);
}

Button::Button(const Rect &frame, std::string name) : Control(frame, std::move(name)) {}

void Button::setTitle(std::string title) {
    title_ = std::move(title);
    setNeedsDisplay(true);
}

void Button::setState(ControlState s) {
    state_ = s;
    setNeedsDisplay(true);
}

void Button::toggle() {
    setState(state_ == ControlState::on ? ControlState::off : ControlState::on);
}

void Button::performClick() {
    if (!isEnabled()) return;
    if (type_ != Type::momentaryPushIn) toggle();
    sendAction();
}

void Button::trackEnd(Point, bool inside) {
    setHighlighted(false);
    if (!inside) return;
    if (type_ != Type::momentaryPushIn) toggle();
    sendAction();
}

Slider::Slider(const Rect &frame, std::string name) : Control(frame, std::move(name)) {}

void Slider::setValue(double v) {
    // The value is not clamped to the range here; fraction() does that, so the minimum and maximum
    // may be set after the value.
    if (!std::isfinite(v) || v == value_) return;
    value_ = v;
    setNeedsDisplay(true);
}

void Slider::setMinValue(double v) {
    if (!std::isfinite(v)) return;
    min_ = v;
    setNeedsDisplay(true);
}

void Slider::setMaxValue(double v) {
    if (!std::isfinite(v)) return;
    max_ = v;
    setNeedsDisplay(true);
}

double Slider::fraction() const {
    double range = max_ - min_;
    if (!(range > 0)) return 0;
    double f = (value_ - min_) / range;
    // The differences can overflow: from -1e308 to 1e308 both the range and the offset of the
    // value 1e308 are infinite, and their quotient is NaN. Such a value lies at the far end.
    if (std::isnan(f)) return 1;
    return std::clamp(f, 0.0, 1.0);
}

double Slider::valueAt(Point p) const {
    double w = bounds().width();
    // On a track 200 points wide from 0 to 10, a point 50 points in gives f = 0.25 and the value
    // 2.5. Points beyond the ends stick to them.
    double f = w > 0 ? std::clamp((p.x - bounds().minX()) / w, 0.0, 1.0) : 0;
    return min_ + (max_ - min_) * f;
}

void Slider::trackStart(Point p) {
    setHighlighted(true);
    setValue(valueAt(p));
    if (isContinuous()) sendAction();
}

void Slider::trackMove(Point p, bool) {
    setValue(valueAt(p));
    if (isContinuous()) sendAction();
}

void Slider::trackEnd(Point p, bool) {
    // The last value is stored before the action goes. Unlike a button, a slider sends even when
    // the release is outside its bounds, as a drag may end anywhere.
    setValue(valueAt(p));
    setHighlighted(false);
    sendAction();
}

} // namespace mw::ui
