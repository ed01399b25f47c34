// The App's tray item over the platform's: the menu-bar icon drawn at 22 and 44 pixels in the
// desktop's text colour (half alpha while drawn disabled, sent again only when it changes), the
// clicks as the App's left and right clicks with their point as the panel's anchor, and the
// panel opened once at launch when no tray shows the item.
#pragma once

#include "main/app/app_ports.h"
#include "platform/tray/status_item.h"
#include "platform/ui/image.h"
#include "platform/ui/window.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvex {

// The icon's pixmaps for a tray: `image` (a template) in `colour` at each side in pixels.
std::vector<mw::TrayPixmap> trayIconPixmaps(const mw::ui::Image &image, mw::ui::Colour colour,
                                            bool appearsDisabled,
                                            const std::vector<int> &sides = {22, 44});

class TrayLink final : public StatusItemPort {
  public:
    // Both must outlive the link. The item's callbacks are the link's from now on.
    TrayLink(mw::StatusItem &item, const mw::ui::WindowServer &server);
    ~TrayLink() override;
    TrayLink(const TrayLink &) = delete;
    TrayLink &operator=(const TrayLink &) = delete;

    // The App's side: a click (true: right) and the panel with no tray to open it again.
    std::function<void(bool rightClick)> onClick = [](bool) {};
    std::function<void()> onNoHost = [] {};
    std::function<void(const std::string &)> log;

    // Acts on a host answer the item already had when the link was made (no session bus at
    // all is known at once): call it once the callbacks above are set.
    void checkHost();

    void setLook(bool resting, bool appearsDisabled) override;
    StatusAnchor anchor() const override;

  private:
    void hostChanged(bool available);

    mw::StatusItem &item_;
    const mw::ui::WindowServer &server_;
    std::optional<std::pair<bool, bool>> look_;
    mw::ui::Colour colour_;
    int clickX_ = 0, clickY_ = 0;
    bool toldNoHost_ = false;
};

} // namespace corvex
