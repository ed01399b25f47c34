// The panel that drops down from the tray item: a 300 pt card with the correction's switch and
// status, the calibration block, the screen rest, a ready update, the screen-recording ask and
// three menu rows (Fine-tune…, Settings…, Quit). The app hands it a fresh `MenuState` on every
// refresh and hears back through `actions`.
//
// The panel closes on a second toggle, on a press outside it (the outside-click watch), when
// the app loses the focus, when another of the app's windows takes a click, on the calibrate
// and capture buttons and on the rows. A toggle within 0.3 s of a close does nothing, so the
// click that closed it from outside does not open it again. Main thread only.
#pragma once

#include "main/app/block_view.h"
#include "main/app/glyph_tile.h"
#include "main/app/menu_row.h"
#include "main/app/outside_clicks.h"
#include "main/app/panel_window.h"
#include "main/app/round_toggle.h"
#include "main/app/status_dot.h"
#include "main/foundation/graphite_controls.h"
#include "main/foundation/menu_state.h"
#include "platform/ui/application.h"
#include "platform/ui/text_field.h"

#include <functional>
#include <memory>
#include <optional>

namespace corvex {

class PanelColumn;

struct MenuPanelServices {
    // Seconds on a monotonic clock, for the 0.3 s after a close; default: the steady clock.
    std::function<double()> now;
    // The Quit row; default: nothing.
    std::function<void()> terminate;
    // Its resign-active notice closes the panel; clicks on its other windows close it; pointer
    // moves give the rows their hover. None: none of these.
    mw::ui::Application *application = nullptr;
    // Watches for presses outside while the panel shows; none: no watch.
    OutsideClicks::Start outsideClicks;
    // Which texts the screen-recording ask uses; default: this system's answer.
    std::function<bool()> macOS13OrLater;
};

class MenuPanel {
  public:
    static constexpr double width = 300;
    static constexpr double toggleQuiet = 0.3; // seconds after a close

    explicit MenuPanel(mw::ui::WindowServer *server, MenuPanelServices services = {});
    ~MenuPanel();
    MenuPanel(const MenuPanel &) = delete;
    MenuPanel &operator=(const MenuPanel &) = delete;

    MenuActions actions;
    std::function<void()> onClose = [] {};

    // Stores the state and brings every view in line; a shown panel keeps its top edge.
    void update(const MenuState &state);
    // The tray item's click at `anchor` (window-server points): closes a shown panel, else
    // shows it there unless it closed less than 0.3 s ago.
    void toggle(mw::ui::Point anchor);
    // Places the panel for a click at `anchor`, makes it key and starts the outside watch.
    void show(mw::ui::Point anchor);
    void close();
    bool isShown() const;
    const MenuState &state() const { return state_; }
    PanelWindow *window() const { return card_.get(); }

    // What the controls and the window send.
    void enabledChanged();
    void careChanged();
    void installReadyUpdate();
    void calibrate();
    void capturePressed();
    void windowDidResignKey();

    // The views, for the app's tests and hints.
    struct Views {
        std::shared_ptr<GraphiteSwitch> enabledSwitch;
        std::shared_ptr<StatusDot> dot;
        std::shared_ptr<mw::ui::TextField> statusLine;
        std::shared_ptr<BlockView> calibrationBlock;
        std::shared_ptr<GlyphTile> calibrationTile;
        std::shared_ptr<mw::ui::TextField> calibrationTitle;
        std::shared_ptr<mw::ui::TextField> calibrationDetail;
        std::shared_ptr<mw::ui::TextField> roughDetail;
        std::shared_ptr<GraphiteButton> calibrateAgain;
        std::shared_ptr<GraphiteButton> calibrateFirst;
        mw::ui::ViewRef careRow;
        std::shared_ptr<RoundToggle> careToggle;
        std::shared_ptr<mw::ui::TextField> careTitle;
        std::shared_ptr<mw::ui::TextField> careNote;
        std::shared_ptr<MenuRow> fineTuneRow;
        std::shared_ptr<MenuRow> preferencesRow;
        std::shared_ptr<MenuRow> quitRow;
        std::shared_ptr<BlockView> updateBlock;
        std::shared_ptr<mw::ui::TextField> updateTitle;
        std::shared_ptr<mw::ui::TextField> updateDetail;
        std::shared_ptr<GraphiteButton> installUpdate;
        std::shared_ptr<BlockView> captureBlock;
        std::shared_ptr<mw::ui::TextField> captureTitle;
        std::shared_ptr<mw::ui::TextField> captureDetail;
        std::shared_ptr<GraphiteButton> captureButton;
    };
    const Views &views() const { return v_; }
    // When the panel last closed (seconds on the services' clock); minus infinity at first.
    double closedAt() const { return closedAt_; }

  private:
    void build();
    void refit();
    double now() const;
    void outsidePress(mw::ui::Point p);

    mw::ui::WindowServer *server_;
    MenuPanelServices services_;
    Views v_;
    std::shared_ptr<PanelColumn> stack_;
    std::unique_ptr<PanelWindow> card_;
    std::unique_ptr<OutsideClicks> outsideClicks_;
    double closedAt_;
    MenuState state_;
    int observer_ = 0;
    int monitor_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace corvex
