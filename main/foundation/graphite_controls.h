// The app's own controls, drawn in code in the theme's colours: an on/off switch, a push
// button in three styles and four sizes, and a horizontal slider. Target and action, state,
// focus and tracking come from the UI layer's controls; these only draw. A disabled control
// draws at 40 % opacity; "dark" is the effective appearance's best match being dark aqua.
#pragma once

#include "platform/ui/control.h"
#include "platform/ui/font.h"
#include "platform/ui/image.h"

#include <memory>
#include <optional>
#include <string>

namespace corvex {

// True when the view's effective appearance best matches dark aqua.
bool isDark(const mw::ui::View &view);

class GraphiteSwitch : public mw::ui::Button {
  public:
    explicit GraphiteSwitch(const mw::ui::Rect &frame = mw::ui::Rect::make(0, 0, 32, 19));

    bool isOn() const { return state() == mw::ui::ControlState::on; }
    void setOn(bool on);
    void setState(mw::ui::ControlState s) override;
    bool accessibilityPerformPress();

    mw::ui::Size intrinsicContentSize() const override { return {32, 19}; }
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;

  protected:
    // No pressed look.
    void trackStart(mw::ui::Point) override {}
    void trackMove(mw::ui::Point, bool) override {}
};

class GraphiteButton : public mw::ui::Button {
  public:
    enum class Style { primary, secondary, ghost };
    enum class Metrics { regular, panel, large, setup };
    struct MetricValues {
        double height, cornerRadius, sideInset, widthAllowance;
        double fontSize;
        int fontWeight;
    };
    static const MetricValues &values(Metrics m);
    static mw::ui::Font font(Metrics m);

    GraphiteButton(std::string title = {}, Style style = Style::primary,
                   Metrics metrics = Metrics::regular,
                   std::optional<mw::ui::Image> leadingImage = std::nullopt,
                   Action action = nullptr);

    Style style() const { return style_; }
    void setStyle(Style s);
    Metrics metrics() const { return metrics_; }
    void setMetrics(Metrics m);
    bool isInsideSetup() const { return insideSetup_; }
    void setInsideSetup(bool on);
    const std::optional<mw::ui::Image> &leadingImage() const { return leadingImage_; }
    void setLeadingImage(std::optional<mw::ui::Image> image);

    mw::ui::Size intrinsicContentSize() const override;
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;
    // Where the content (image, gap, title) starts, in the button's flipped space.
    double contentX() const;
    // The text colour in force.
    mw::ui::Colour textColour() const;

  private:
    Style style_;
    Metrics metrics_;
    bool insideSetup_ = false;
    std::optional<mw::ui::Image> leadingImage_;
};

// The slider's look and geometry, from the control's bounds.
class GraphiteSliderCell {
  public:
    static mw::ui::Rect barRect(const mw::ui::Rect &bounds);
    static mw::ui::Rect knobRect(const mw::ui::Rect &bounds, double fraction);
    static void drawBar(mw::ui::Canvas &canvas, const mw::ui::Rect &bounds, double fraction,
                        mw::ui::Appearance appearance);
    static void drawKnob(mw::ui::Canvas &canvas, const mw::ui::Rect &knob, bool flipped);
};

class GraphiteSlider : public mw::ui::Slider {
  public:
    GraphiteSlider(double value = 0, double minimum = 0, double maximum = 1,
                   Action action = nullptr);

    mw::ui::Size intrinsicContentSize() const override { return {noIntrinsicMetric, 18}; }
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;
    double valueAt(mw::ui::Point local) const override;
};

} // namespace corvex
