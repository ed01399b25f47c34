// The app's own pieces that others build beside it, as the App sees them: the tray item, the
// menu panel with its context menu, and panel care. Each has an adapter over the real thing
// (status_item.h, the panel's and care's own folders) and a recording double in tests.
#pragma once

#include "main/app/status_menu.h"
#include "main/foundation/menu_state.h"
#include "platform/ui/geometry.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvex {

// Where the panel hangs from: the tray's click point in window-server points (y-up), or the
// corner it stands for.
using StatusAnchor = mw::ui::Point;

class StatusItemPort {
  public:
    virtual ~StatusItemPort() = default;
    // The resting image while panel care refreshes, else the plain one; drawn disabled while
    // the correction is off.
    virtual void setLook(bool resting, bool appearsDisabled) = 0;
    // Whether the item has a place on screen to stand for the panel's button.
    virtual bool hasButton() const { return true; }
    // The last click point, or the corner default.
    virtual StatusAnchor anchor() const = 0;
};

class MenuPanelPort {
  public:
    virtual ~MenuPanelPort() = default;
    virtual void setActions(const MenuActions &actions) = 0;
    virtual void update(const MenuState &state) = 0;
    virtual bool isShown() const = 0;
    virtual void show(const StatusAnchor &anchor) = 0;
    // Closes a shown panel, else shows it.
    virtual void toggle(const StatusAnchor &anchor) = 0;
    virtual void close() = 0;
    virtual void setLevel(int level) = 0;
    // The context menu at the click point; a choice calls `chosen` with the row's action.
    virtual void popUpStatusMenu(std::vector<StatusMenuItem> items, const StatusAnchor &anchor,
                                 std::function<void(const std::string &action)> chosen) = 0;
};

class PanelCarePort {
  public:
    virtual ~PanelCarePort() = default;
    // Answers true while the rest must wait (the receiver covers, a calibration or a test
    // screen shows).
    virtual void setHoldOff(std::function<bool()> holdOff) = 0;
    virtual void setOnChange(std::function<void()> onChange) = 0;
    virtual void setEnabled(bool enabled) = 0;
    // The rest runs and the screen is being refreshed.
    virtual bool refreshing() const = 0;
    virtual std::optional<int64_t> minutesLeft() const = 0;
    virtual int64_t awayMinutes() const = 0;
    // Brings the brightness back and ends the holds.
    virtual void stop() = 0;
};

} // namespace corvex
