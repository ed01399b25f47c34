// Doubles for the App's tests: the windows, the updater and the calibration flow behind
// AppNeighbours, and the tray item, panel and panel care behind the App's own ports. Each one
// writes a line for every call into one shared log, so a test reads what happened in order.
#pragma once

#include "main/app/app.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace appfakes {

using Calls = std::shared_ptr<std::vector<std::string>>;

// How many logged lines begin with `prefix`.
int count(const Calls &calls, const std::string &prefix);

class RecordingPreferences final : public corvex::PreferencesPort {
  public:
    explicit RecordingPreferences(Calls calls) : calls_(std::move(calls)) {}
    void setActions(const corvex::MenuActions &actions) override;
    void setOnClose(std::function<void()> onClose) override;
    void show(std::optional<corvex::PreferencesPane> pane) override;
    void update(const corvex::MenuState &state) override;
    bool isVisible() const override { return visible; }
    void close() override;
    void raiseAboveOverlay(bool above) override;

    bool visible = false;
    bool raised = false;
    corvex::MenuActions actions;
    std::function<void()> onClose;
    std::optional<corvex::MenuState> state;

  private:
    Calls calls_;
};

class RecordingFirstRunCard final : public corvex::FirstRunCardPort {
  public:
    RecordingFirstRunCard(Calls calls, corvex::FirstRunCardRequest request)
        : request(std::move(request)), calls_(std::move(calls)) {}
    void show() override;
    void hide() override;

    corvex::FirstRunCardRequest request;
    bool shown = false;

  private:
    Calls calls_;
};

class RecordingFlow final : public corvex::CalibrationFlowPort {
  public:
    RecordingFlow(Calls calls, corvex::FlowSettingsCallbacks settings)
        : settings(std::move(settings)), calls_(std::move(calls)) {}
    void start() override;
    // Ends as a flow does: onFinish.
    void close() override;

    corvex::FlowSettingsCallbacks settings;

  private:
    Calls calls_;
};

class RecordingUpdater final : public corvex::UpdaterPort {
  public:
    explicit RecordingUpdater(Calls calls) : calls_(std::move(calls)) {}
    void start() override;
    void setPanelShowsOffers(bool shows) override;
    corvex::UpdateStatus status() const override { return current; }
    void setChanged(std::function<void()> c) override { changed = std::move(c); }
    void setAutomatic(bool automatic) override;
    void checkForUpdates() override;
    void installUpdate() override;

    corvex::UpdateStatus current;
    std::function<void()> changed;

  private:
    Calls calls_;
};

// What the doubles answer and the latest ones made; `make()` fills an AppNeighbours whose
// makers hand out doubles and keep a pointer to the latest (valid while the App keeps it).
struct RecordingNeighbours {
    Calls calls = std::make_shared<std::vector<std::string>>();
    bool withPreferences = true;
    bool withFirstRunCard = true;
    bool withTerms = true;
    bool withAbout = true;
    bool withFlow = true;
    bool receiverInstalled = false;
    bool termsOwed = false;
    std::shared_ptr<RecordingUpdater> updater = std::make_shared<RecordingUpdater>(calls);

    RecordingPreferences *preferences = nullptr;
    RecordingFirstRunCard *card = nullptr;
    RecordingFlow *flow = nullptr;
    std::function<void()> termsAccept, termsQuit;

    corvex::AppNeighbours make();
};

class RecordingStatusItem final : public corvex::StatusItemPort {
  public:
    explicit RecordingStatusItem(Calls calls) : calls_(std::move(calls)) {}
    void setLook(bool resting, bool appearsDisabled) override;
    bool hasButton() const override { return button; }
    corvex::StatusAnchor anchor() const override { return corvex::StatusAnchor{}; }

    bool button = true;
    bool resting = false;
    bool disabled = false;

  private:
    Calls calls_;
};

class RecordingPanel final : public corvex::MenuPanelPort {
  public:
    explicit RecordingPanel(Calls calls) : calls_(std::move(calls)) {}
    void setActions(const corvex::MenuActions &a) override { actions = a; }
    void update(const corvex::MenuState &s) override;
    bool isShown() const override { return shown; }
    void show(const corvex::StatusAnchor &anchor) override;
    void toggle(const corvex::StatusAnchor &anchor) override;
    void close() override;
    void setLevel(int l) override { level = l; }
    void popUpStatusMenu(std::vector<corvex::StatusMenuItem> items,
                         const corvex::StatusAnchor &anchor,
                         std::function<void(const std::string &)> chosen) override;
    // Chooses the row at `index` as a click would.
    void choose(size_t index) { chosen(menu.at(index).action); }

    bool shown = false;
    int level = 101;
    corvex::MenuActions actions;
    std::optional<corvex::MenuState> state;
    std::vector<corvex::StatusMenuItem> menu;
    std::function<void(const std::string &)> chosen;

  private:
    Calls calls_;
};

class RecordingCare final : public corvex::PanelCarePort {
  public:
    explicit RecordingCare(Calls calls) : calls_(std::move(calls)) {}
    void setHoldOff(std::function<bool()> h) override { holdOff = std::move(h); }
    void setOnChange(std::function<void()> c) override { onChange = std::move(c); }
    void setEnabled(bool on) override { enabled = on; }
    bool refreshing() const override { return resting; }
    std::optional<int64_t> minutesLeft() const override { return left; }
    int64_t awayMinutes() const override { return away; }
    void stop() override;

    std::function<bool()> holdOff;
    std::function<void()> onChange;
    bool enabled = false;
    bool resting = false;
    std::optional<int64_t> left;
    int64_t away = 10;

  private:
    Calls calls_;
};

} // namespace appfakes
