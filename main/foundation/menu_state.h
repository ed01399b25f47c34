// What the menu panel, the preferences and the first-run card show, as one plain value the app
// builds afresh on every refresh, and the callbacks through which they answer.
#pragma once

#include "main/correction/date.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvex {

enum class PreferencesPane { general, fineTune };

struct MenuState {
    enum class Status { correcting, resting, paused, off };

    bool enabled = true;
    Status status = Status::correcting;
    bool displayAffected = true;
    bool calibrated = false;
    std::optional<Date> calibratedAt;
    std::string calibrationDetail;
    bool care = false;
    std::optional<int64_t> careMinutesLeft; // a rest runs now
    int64_t awayMinutes = 10;
    bool login = false;
    int64_t testScreen = 0; // 0 none, 1 white, 2 grey, 3 black
    std::vector<double> knobs;
    bool warmthEnabled = false;
    std::optional<std::string> updateReady;
    bool updatesShown = false;
    bool updatesAutomatic = true;
    std::string version;
    std::optional<Date> lastChecked;
    bool holdsBlack = false;
    bool offersCapture = false;

    bool notPaused() const { return status != Status::paused; }
    bool operator==(const MenuState &) const = default;
};

// Every callback does nothing until the app fills it in.
struct MenuActions {
    std::function<void(bool)> setEnabled = [](bool) {};
    std::function<void()> calibrate = [] {};
    std::function<void(bool)> setCare = [](bool) {};
    std::function<void(bool)> setLogin = [](bool) {};
    std::function<void(int64_t, double)> setKnob = [](int64_t, double) {};
    std::function<void(int64_t)> showTestScreen = [](int64_t) {};
    std::function<void()> reset = [] {};
    // None: the pane shown last.
    std::function<void(std::optional<PreferencesPane>)> openPreferences =
        [](std::optional<PreferencesPane>) {};
    std::function<void()> installUpdate = [] {};
    std::function<void(bool)> setAutomaticUpdates = [](bool) {};
    std::function<void()> checkForUpdates = [] {};
    std::function<void()> askScreenCapture = [] {};
};

// The updater's status as the app last read it.
struct UpdateStatus {
    bool shown = false;
    bool automatic = true;
    std::string version;
    std::optional<Date> lastChecked;
    std::optional<std::string> ready; // the version of an update ready to install

    bool operator==(const UpdateStatus &) const = default;
};

} // namespace corvex
