// Until the menu-bar shell exists, `corvex` without an option runs this driver: it does with the
// overlay what the shell will do and nothing more. It reads the settings as the shell would on
// its first start and the route from the stored native-black verdict, builds the overlay on the
// built-in screen (the tint never allowed), shows the correction or stops it, looks once a second
// whether the receiver's picture covers the screen or the settings or screens changed, and ends
// cleanly on SIGINT or SIGTERM.
#pragma once

#include "main/correction/native_black_verdict.h"
#include "main/correction/overlay.h"
#include "main/correction/settings.h"

#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvex {

class OverlayDriver {
  public:
    // What the driver asks of the system; `live` gives the real answers.
    struct Hooks {
        std::function<std::optional<Settings>()> loadSettings;
        std::function<std::optional<std::string>()> model;
        std::function<NativeBlack::MacKey()> macKey;
        std::function<std::optional<NativeBlack::Verdict>()> verdict;
        std::function<bool(const mw::ui::Screen &)> coversScreen;
        // The Night Shift gains now (used only when warmth is on).
        std::function<std::optional<NightShiftGains>()> gains;
        OverlayEnvironment environment;
        std::function<void(const std::string &)> log;
        // A probe child runs: the overlay stays away so it measures the bare screen.
        std::function<bool()> probing;
        // The end of a refresh in which the receiver does not cover and no probe runs.
        std::function<void()> refreshed;
    };

    OverlayDriver(mw::ui::WindowServer &server, Hooks hooks);
    ~OverlayDriver();
    OverlayDriver(const OverlayDriver &) = delete;
    OverlayDriver &operator=(const OverlayDriver &) = delete;

    // Replaces the overlay: the old one stops, the route is chosen again (logged when it
    // changed), a new one covers the built-in screen (none without screens), then a refresh.
    void applyOverlay();
    // Shows the correction (update) while it is on, the receiver does not cover the screen and
    // no probe runs; otherwise stops it.
    void refresh();
    // The once-a-second look: settings, screens and the receiver's window.
    void tick();
    // Stops the overlay for good.
    void stop();

    Overlay *overlay() const { return overlay_.get(); }
    const Settings &settings() const { return settings_; }
    bool receiverCovers() const { return receiverCovers_; }

  private:
    Settings loadSettings() const;
    void showOrStop();
    void log(const std::string &line) const;

    mw::ui::WindowServer &server_;
    Hooks hooks_;
    Settings settings_;
    std::unique_ptr<Overlay> overlay_;
    std::vector<mw::ui::Screen> screens_;
    std::optional<std::string> loggedRoute_;
    bool receiverCovers_ = false;
    bool loggedKeepBlackUnavailable_ = false;
};

// The program: the live window server, the driver and its loop until SIGINT or SIGTERM (exit
// status 0); 1 when there is no display to show on.
int runOverlayDriver();

} // namespace corvex
