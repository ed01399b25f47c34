// What the app reaches through others' code: the windows, the updater and the calibration flow.
// The program fills these in; each one left empty has a quiet answer (no card, so the panel
// opens; terms never owed; the default update status; no flow, so a calibration cannot start).
#pragma once

#include "main/correction/settings.h"
#include "main/foundation/menu_state.h"
#include "main/foundation/motion_values.h"
#include "platform/ui/window.h"

#include <functional>
#include <memory>
#include <optional>

namespace corvex {

// The app's settings as a running calibration reads, writes and animates them.
struct FlowSettingsCallbacks {
    std::function<Settings()> read;
    std::function<void(const Settings &)> write;
    // Fades the overlay from the look of the given settings to the current ones; may be empty.
    std::function<void(const Settings &, const CorVexTiming &)> fade;
    std::function<void(const Settings &, const CorVexTiming &)> settle;
};

class CalibrationFlowPort {
  public:
    virtual ~CalibrationFlowPort() = default;
    virtual void start() = 0;
    // Ends it early, as Escape or a screen change does; onFinish still runs.
    virtual void close() = 0;
    std::function<void()> onFinish = [] {};
};

class PreferencesPort {
  public:
    virtual ~PreferencesPort() = default;
    virtual void setActions(const MenuActions &actions) = 0;
    virtual void setOnClose(std::function<void()> onClose) = 0;
    // None: the pane stored under "preferencesPane".
    virtual void show(std::optional<PreferencesPane> pane) = 0;
    virtual void update(const MenuState &state) = 0;
    virtual bool isVisible() const = 0;
    virtual void close() = 0;
    virtual void raiseAboveOverlay(bool above) = 0;
};

enum class FirstRunOffer { calibrate, notNeeded };

struct FirstRunCardActions {
    std::function<void()> calibrate = [] {};
    std::function<void()> dismiss = [] {};
    std::function<void()> done = [] {};
    std::function<void()> acceptTerms = [] {};
    std::function<void(bool)> setLogin = [](bool) {};
    std::function<void(bool)> setCare = [](bool) {};
};

struct FirstRunCardRequest {
    FirstRunOffer offer = FirstRunOffer::calibrate;
    mw::ui::Screen screen;
    bool receiverAppInstalled = false;
    bool correctionOn = false;
    int page = 0;
    FirstRunCardActions actions;
};

class FirstRunCardPort {
  public:
    virtual ~FirstRunCardPort() = default;
    virtual void show() = 0; // fits, centres, activates the app and shows the card
    virtual void hide() = 0;
};

// A window that stays until the user accepts the changed terms or quits.
class TermsChangedPort {
  public:
    virtual ~TermsChangedPort() = default;
    // Fits, centres on the screen given, brings the window to the front and makes it key.
    virtual void present(const std::optional<mw::ui::Screen> &screen) = 0;
};

class AboutPort {
  public:
    virtual ~AboutPort() = default;
    virtual void show() = 0;
};

class UpdaterPort {
  public:
    virtual ~UpdaterPort() = default;
    virtual void start() = 0;
    virtual void setPanelShowsOffers(bool shows) = 0;
    virtual UpdateStatus status() const = 0;
    virtual void setChanged(std::function<void()> changed) = 0;
    virtual void setAutomatic(bool automatic) = 0;
    virtual void checkForUpdates() = 0;
    virtual void installUpdate() = 0;
};

struct AppNeighbours {
    std::function<std::unique_ptr<PreferencesPort>()> makePreferences;
    std::function<std::unique_ptr<FirstRunCardPort>(FirstRunCardRequest)> makeFirstRunCard;
    std::function<bool()> receiverAppInstalled;
    // Terms: whether a stored older version must be accepted again (receiverNotInstalled is the
    // flag that allows asking at all), the storing of the current version now, and the
    // changed-terms window (none when the revision has no change text).
    std::function<bool(const mw::DefaultsDomain &defaults, bool receiverNotInstalled)>
        termsNeedAcceptance;
    std::function<void(const mw::DefaultsDomain &defaults)> acceptTerms;
    std::function<std::unique_ptr<TermsChangedPort>(std::function<void()> onAccept,
                                                    std::function<void()> onQuit)>
        makeTermsChanged;
    std::function<std::unique_ptr<AboutPort>()> makeAbout;
    std::shared_ptr<UpdaterPort> updater;
    std::function<std::unique_ptr<CalibrationFlowPort>(const mw::ui::Screen &screen,
                                                       FlowSettingsCallbacks settings)>
        makeCalibrationFlow;
};

} // namespace corvex
