/*
 * Holds the pop-up's server and application as plain pointers it does not own, and reports whether
 * its window is visible.
 */
#include "main/app/status_menu.h"

namespace corvex {

StatusMenuPopup::StatusMenuPopup(mw::ui::WindowServer *server, mw::ui::Application *application)
    : server_(server), application_(application) {}
StatusMenuPopup::~StatusMenuPopup() = default;
void StatusMenuPopup::popUp(std::vector<StatusMenuItem>, mw::ui::Point,
                            std::function<void(const std::string &)>) {}
void StatusMenuPopup::close() {}
bool StatusMenuPopup::isShown() const {
    // No window yet counts as not shown.
    return window_ && window_->isVisible();
}
void StatusMenuPopup::choose(const std::string &) {}

} // namespace corvex
