#include "main/app/menu_panel.h"

#include <chrono>
#include <limits>

namespace corvex {

MenuPanel::MenuPanel(mw::ui::WindowServer *server, MenuPanelServices services)
    : server_(server), services_(std::move(services)),
      closedAt_(-std::numeric_limits<double>::infinity()) {}
MenuPanel::~MenuPanel() = default;
void MenuPanel::update(const MenuState &state) {
    state_ = state;
}
void MenuPanel::toggle(mw::ui::Point) {}
void MenuPanel::show(mw::ui::Point) {}
void MenuPanel::close() {}
bool MenuPanel::isShown() const {
    return card_ && card_->isVisible();
}
void MenuPanel::enabledChanged() {}
void MenuPanel::careChanged() {}
void MenuPanel::installReadyUpdate() {}
void MenuPanel::calibrate() {}
void MenuPanel::capturePressed() {}
void MenuPanel::windowDidResignKey() {}
void MenuPanel::build() {}
void MenuPanel::refit() {}
double MenuPanel::now() const {
    return 0;
}
void MenuPanel::outsidePress(mw::ui::Point) {}

} // namespace corvex
