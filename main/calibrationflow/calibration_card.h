// The calibration card's window and views: step, title, body, issue and preview over a row of
// three buttons (Cancel at the left, the secondary and primary at the right), 324 points wide
// inside unless the buttons need more. `show` fills, styles and sizes it; the flow places and
// moves it.
#pragma once

#include "main/calibrationflow/calibration_card_content.h"
#include "main/foundation/floating_card.h"
#include "main/foundation/graphite_controls.h"
#include "platform/ui/pop_up_button.h"
#include "platform/ui/text_field.h"

#include <functional>
#include <memory>

namespace corvex {

class CalibrationCard {
  public:
    static constexpr double contentWidth = 324;
    static constexpr double cardWidth = 360;
    static constexpr EdgeInsets insets{18, 18, 14, 18};
    static constexpr int level = 1001; // above the test screen, under the overlay

    enum class Button { primary, secondary, quiet };

    explicit CalibrationCard(mw::ui::WindowServer *server);

    // Runs for a press of one of the three buttons.
    std::function<void(Button)> onPress = [](Button) {};

    void show(const CardContent &content);
    // Lists the cameras just under the primary button; `chosen` gets the index of the one
    // picked. The photo item heads them, inert; without a camera it stands alone.
    void offerCameras(const std::vector<std::string> &names,
                      std::function<void(std::size_t)> chosen);
    const mw::ui::PopUpButton &cameraMenu() const { return *cameras_; }
    mw::ui::PopUpButton &cameraMenu() { return *cameras_; }

    FloatingCard &window() { return *card_; }
    const FloatingCard &window() const { return *card_; }
    // The width the texts wrap at and the buttons share.
    double width() const { return width_; }

    const mw::ui::TextField &stepLabel() const { return *step_; }
    const mw::ui::TextField &titleLabel() const { return *title_; }
    const mw::ui::TextField &bodyLabel() const { return *body_; }
    const mw::ui::TextField &issueLabel() const { return *issue_; }
    const mw::ui::View &preview() const { return *preview_; }
    GraphiteButton &button(Button which);
    // The space under each of step, title, body, issue and preview (0 when hidden).
    std::vector<double> spacings() const;

  private:
    class Column;

    std::shared_ptr<mw::ui::TextField> step_, title_, body_, issue_;
    mw::ui::ViewRef preview_;
    std::shared_ptr<GraphiteButton> primary_, secondary_, quiet_;
    std::shared_ptr<mw::ui::PopUpButton> cameras_;
    std::shared_ptr<Column> column_;
    std::unique_ptr<FloatingCard> card_;
    double width_ = contentWidth;
};

} // namespace corvex
