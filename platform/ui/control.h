// Controls: target and action, enabled, highlighted while pressed, states, key equivalents,
// mouse tracking and keyboard focus. `Button` (push, toggle and switch types) and `Slider` (a
// horizontal value between a minimum and a maximum) build on it; their looks are their
// subclasses' drawing.
#pragma once

#include "platform/ui/event.h"
#include "platform/ui/view.h"

#include <functional>
#include <string>

namespace mw::ui {

enum class ControlState { off = 0, on = 1, mixed = -1 };

class Control : public View {
  public:
    // The target and action in one: called with the control that sent it.
    using Action = std::function<void(Control &)>;

    explicit Control(const Rect &frame, std::string name = {});

    void setAction(Action action) { action_ = std::move(action); }
    bool hasAction() const { return static_cast<bool>(action_); }
    // Sends the action (when there is one and the control is enabled); true when sent.
    virtual bool sendAction();

    bool isEnabled() const { return enabled_; }
    void setEnabled(bool on);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool on);
    // Sends the action on every drag, not only when the mouse goes up.
    bool isContinuous() const { return continuous_; }
    void setContinuous(bool on) { continuous_ = on; }

    // A key (its characters, with these modifiers) that clicks the control.
    void setKeyEquivalent(std::string characters, uint32_t modifiers = 0);
    const std::string &keyEquivalent() const { return keyEquivalent_; }

    // As a click from a person, without the mouse.
    virtual void performClick();

    bool acceptsFirstResponder() const override { return enabled_; }
    void mouseDown(const Event &event) override;
    void mouseDragged(const Event &event) override;
    void mouseUp(const Event &event) override;
    void keyDown(const Event &event) override;
    bool performKeyEquivalent(const Event &event) override;

  protected:
    // Tracking hooks: the mouse went down, moved while down, came up; points in own space.
    virtual void trackStart(Point) { setHighlighted(true); }
    virtual void trackMove(Point p, bool inside) {
        (void)p;
        setHighlighted(inside);
    }
    virtual void trackEnd(Point p, bool inside);
    Point local(const Event &event) const;

  private:
    Action action_;
    bool enabled_ = true;
    bool highlighted_ = false;
    bool continuous_ = false;
    bool tracking_ = false;
    std::string keyEquivalent_;
    uint32_t keyModifiers_ = 0;
};

class Button : public Control {
  public:
    enum class Type { momentaryPushIn = 7, toggle = 2, switchButton = 3 };

    explicit Button(const Rect &frame, std::string name = {});

    Type buttonType() const { return type_; }
    void setButtonType(Type t) { type_ = t; }
    const std::string &title() const { return title_; }
    virtual void setTitle(std::string title);
    bool isBordered() const { return bordered_; }
    void setBordered(bool on) { bordered_ = on; }
    ControlState state() const { return state_; }
    virtual void setState(ControlState s);

    // Toggling types change state before the action goes.
    void performClick() override;

  protected:
    void trackEnd(Point p, bool inside) override;
    // Off or mixed becomes on, on becomes off.
    void toggle();

  private:
    Type type_ = Type::momentaryPushIn;
    std::string title_;
    bool bordered_ = true;
    ControlState state_ = ControlState::off;
};

class Slider : public Control {
  public:
    explicit Slider(const Rect &frame, std::string name = {});

    double value() const { return value_; }
    void setValue(double v);
    double minValue() const { return min_; }
    void setMinValue(double v);
    double maxValue() const { return max_; }
    void setMaxValue(double v);
    // The knob's place along the track, 0 … 1 (0 when the range is empty).
    double fraction() const;
    // The value a point along the track stands for (subclasses say where the track is).
    virtual double valueAt(Point local) const;

  protected:
    void trackStart(Point p) override;
    void trackMove(Point p, bool inside) override;
    void trackEnd(Point p, bool inside) override;

  private:
    double value_ = 0;
    double min_ = 0;
    double max_ = 1;
};

} // namespace mw::ui
