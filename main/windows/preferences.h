// The preferences: one titled window with two panes, General and Fine-tune, switched by
// toolbar tabs. The panes show the app's state (`update` with a `MenuState`) and report each
// choice through one `MenuActions` callback; the window remembers the last pane, fits its
// height to the pane on every change keeping its top-left corner, and never animates.
#pragma once

#include "main/foundation/floating_card.h"
#include "main/foundation/graphite_controls.h"
#include "main/foundation/grouped_rows.h"
#include "main/foundation/menu_state.h"
#include "main/windows/window_parts.h"
#include "platform/defaults/defaults_store.h"
#include "platform/ui/segmented_control.h"
#include "platform/ui/tab_controller.h"
#include "platform/ui/text_field.h"
#include "platform/ui/window.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvex {

std::optional<PreferencesPane> preferencesPaneFrom(int64_t value);

// How dates read in the panes: the user's locale through ICU unless a test sets its own.
struct PaneDates {
    std::function<std::string(Date)> dayMonth;     // "d MMM"
    std::function<std::string(Date)> dayLongMonth; // "d MMMM"
    std::function<std::string(Date)> shortTime;
    std::function<bool(Date, Date)> sameDay;
    static PaneDates localised();
};

// A pane's column: items top to bottom, each with its own space after it; hidden items take no
// room and every item is as wide as the column. 560 wide, 20 / 24 / 24 insets.
class PaneColumn : public mw::ui::View {
  public:
    PaneColumn();
    void add(mw::ui::ViewRef view, double spacingAfter);
    // A view (not in the column) placed 20 below the column, at its trailing edge.
    void setFooter(mw::ui::ViewRef view) { footer_ = std::move(view), addSubview(footer_); }
    mw::ui::Size fittingSize() override;
    mw::ui::Size fittingSizeForWidth(double) override { return fittingSize(); }
    void layout() override;

  private:
    double place(bool apply);
    struct Item {
        mw::ui::ViewRef view;
        double after;
    };
    std::vector<Item> items_;
    mw::ui::ViewRef footer_;
};

// The small tile at the start of the calibration row: the calibrate glyph on a rounded tile.
class CalibrationTile : public mw::ui::View {
  public:
    CalibrationTile();
    mw::ui::Size intrinsicContentSize() const override { return {28, 28}; }
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;
};

// A knob's value, right-aligned in a fixed 36-pt column of monospaced digits.
class Readout : public mw::ui::View {
  public:
    Readout();
    const std::string &text() const { return text_; }
    void setText(std::string text);
    mw::ui::Size intrinsicContentSize() const override { return {36, 16}; }
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;

  private:
    std::string text_;
};

class GeneralPane {
  public:
    GeneralPane();
    MenuActions actions;
    std::function<Date()> now = [] { return Date::now(); };
    PaneDates dates = PaneDates::localised();

    const std::shared_ptr<PaneColumn> &view();
    void update(const MenuState &state);
    std::string lastCheckedText(const std::optional<Date> &lastChecked) const;

    std::shared_ptr<mw::ui::TextField> receiverNotice;
    std::shared_ptr<GraphiteSwitch> login, care, automaticUpdates;
    std::shared_ptr<GraphiteButton> checkNow;
    std::shared_ptr<mw::ui::TextField> versionLabel, lastCheckedLabel;
    std::shared_ptr<RowSection> loginSection, careSection, updatesSection;

  private:
    std::shared_ptr<PaneColumn> view_;
};

class FineTunePane {
  public:
    FineTunePane();
    MenuActions actions;
    PaneDates dates = PaneDates::localised();

    const std::shared_ptr<PaneColumn> &view();
    void update(const MenuState &state);
    // A slider moved: its readout follows and setKnob goes with the value.
    void slid(size_t index);

    std::shared_ptr<mw::ui::TextField> receiverNotice, calibrationLine;
    std::shared_ptr<GraphiteButton> calibrate, reset;
    std::shared_ptr<mw::ui::SegmentedControl> testScreen;
    std::vector<std::shared_ptr<GraphiteSlider>> sliders;
    std::vector<std::shared_ptr<Readout>> readouts;
    std::shared_ptr<RowSection> firstSection, edgesSection, colourSection;

  private:
    std::shared_ptr<PaneColumn> view_;
};

class PreferencesWindow : public mw::ui::WindowDelegate {
  public:
    // Its controls' callbacks hold it by address: it stays where it was made.
    PreferencesWindow(const PreferencesWindow &) = delete;
    PreferencesWindow &operator=(const PreferencesWindow &) = delete;
    static constexpr std::string_view paneKey = "preferencesPane";
    static constexpr std::string_view autosaveName = "CorVexPreferences";

    PreferencesWindow(mw::DefaultsDomain defaults, mw::ui::WindowServer *server);
    ~PreferencesWindow() override;

    MenuActions actions;
    std::function<void()> onClose = [] {};
    std::function<void(mw::ui::Window &)> presentWindow = [](mw::ui::Window &w) {
        w.makeKeyAndOrderFront();
    };

    void show(std::optional<PreferencesPane> pane = std::nullopt);
    void update(const MenuState &state);
    void raiseAboveOverlay(bool above);
    void close();
    bool isKey() const;
    bool isVisible() const;

    mw::ui::Window *window() const { return window_.get(); }
    mw::ui::TabViewController &tabs() const;
    GeneralPane &general() { return general_; }
    FineTunePane &fineTune() { return fineTune_; }
    void fitToPane();
    // Stores the frame under the autosave name as it closes.
    void windowWillClose(mw::ui::Window &) override;
    static std::string frameKey();

  private:
    class Tabs;
    void build();
    void selected(int index);
    void saveFrame();
    void restoreFrame();

    mw::DefaultsDomain defaults_;
    mw::ui::WindowServer *server_;
    std::unique_ptr<Tabs> tabs_;
    GeneralPane general_;
    FineTunePane fineTune_;
    std::unique_ptr<mw::ui::Window> window_;
    std::optional<ThemedBackground> background_; // goes before the window
};

} // namespace corvex
