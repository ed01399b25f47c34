// The tray item's context menu: what it offers (a pure list, from the correction's state and
// whether the receiver's picture covers the screen) and the pop-up that shows it as a column of
// menu rows, dimming and ignoring the disabled ones, and closing on Escape, on a choice or when
// the app loses the focus. The app binds the action ids to its own actions.
#pragma once

#include "main/app/menu_row.h"
#include "main/foundation/floating_card.h"
#include "main/foundation/words.h"
#include "platform/ui/application.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvex {

namespace StatusMenuAction {
inline constexpr std::string_view toggleEnabled = "toggleEnabled";
inline constexpr std::string_view calibrateFromMenu = "calibrateFromMenu";
inline constexpr std::string_view preferencesFromMenu = "preferencesFromMenu";
inline constexpr std::string_view showAbout = "showAbout";
inline constexpr std::string_view terminate = "terminate:";
} // namespace StatusMenuAction

struct StatusMenuItem {
    bool separator = false;
    std::optional<Words::Key> titleKey; // none for separators and the settings title
    std::string title;
    std::string action;
    std::string keyEquivalent; // "," or "q" with Command; empty: none
    bool enabled = true;

    static StatusMenuItem makeSeparator() { return StatusMenuItem{true, {}, {}, {}, {}, false}; }
    // The key equivalent as the row shows it ("⌘," "⌘Q"); empty when none.
    std::string hint() const;
    bool operator==(const StatusMenuItem &) const = default;
};

// The menu's items in order; the settings title for this system.
std::vector<StatusMenuItem> makeStatusMenu(bool enabled, bool receiverCovers);
std::vector<StatusMenuItem> makeStatusMenu(bool enabled, bool receiverCovers, bool macOS13OrLater);

class StatusMenuPopup {
  public:
    static constexpr double width = 220;
    static constexpr double padding = 5;

    // With `application`, its resign-active notice closes the pop-up and pointer moves give
    // the rows their hover.
    explicit StatusMenuPopup(mw::ui::WindowServer *server,
                             mw::ui::Application *application = nullptr);
    ~StatusMenuPopup();
    StatusMenuPopup(const StatusMenuPopup &) = delete;
    StatusMenuPopup &operator=(const StatusMenuPopup &) = delete;

    // Shows the items for a click at `anchor` (window-server points), placed as the panel is,
    // and makes the pop-up key. Choosing an enabled row closes it and then calls `chosen` with
    // the row's action; closing otherwise calls nothing. A pop-up already shown is replaced.
    void popUp(std::vector<StatusMenuItem> items, mw::ui::Point anchor,
               std::function<void(const std::string &action)> chosen);
    void close();
    bool isShown() const;

    FloatingCard *window() const { return window_.get(); }
    // The rows shown, one per item that is not a separator, in order.
    const std::vector<std::shared_ptr<MenuRow>> &rows() const { return rows_; }

  private:
    void choose(const std::string &action);

    mw::ui::WindowServer *server_;
    mw::ui::Application *application_;
    std::unique_ptr<FloatingCard> window_;
    std::vector<std::shared_ptr<MenuRow>> rows_;
    std::function<void(const std::string &)> chosen_;
    int observer_ = 0;
    int monitor_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace corvex
