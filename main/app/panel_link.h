// The App's menu panel and context menu over the real ones.
#pragma once

#include "main/app/app_ports.h"
#include "main/app/menu_panel.h"
#include "main/app/status_menu.h"

#include <memory>

namespace corvex {

// Owns the menu panel and the status menu and passes each MenuPanelPort call on to one of them, so
// code that knows only the port can drive both.
class PanelLink final : public MenuPanelPort {
  public:
    PanelLink(mw::ui::WindowServer *server, MenuPanelServices services,
              mw::ui::Application *application)
        : panel_(server, std::move(services)), menu_(server, application) {}

    void setActions(const MenuActions &actions) override { panel_.actions = actions; }
    void update(const MenuState &state) override { panel_.update(state); }
    bool isShown() const override { return panel_.isShown(); }
    void show(const StatusAnchor &anchor) override { panel_.show(anchor); }
    void toggle(const StatusAnchor &anchor) override { panel_.toggle(anchor); }
    void close() override { panel_.close(); }
    void setLevel(int level) override {
        // Without a window the level is dropped here, not kept for a window made later.
        if (panel_.window()) panel_.window()->setLevel(level);
    }
    void popUpStatusMenu(std::vector<StatusMenuItem> items, const StatusAnchor &anchor,
                         std::function<void(const std::string &)> chosen) override {
        menu_.popUp(std::move(items), anchor, std::move(chosen));
    }

    // Gives direct access to the panel behind the port; the reference, like the one from menu(),
    // is good only while this link lives.
    MenuPanel &panel() { return panel_; }
    StatusMenuPopup &menu() { return menu_; }

  private:
    MenuPanel panel_;
    StatusMenuPopup menu_;
};

} // namespace corvex
