// What panel care asks of the machine: the idle time, whether the display sleeps, whether
// something else keeps it awake, the display-sleep hold of a rest, the cursor, and the
// display's own sleep time. Through the platform layers, so their models stand in for tests.
#pragma once

#include <optional>

struct mw_logind;

namespace corvex {

class PanelCareSystem {
  public:
    // null: the process's login manager, looked up at each use.
    explicit PanelCareSystem(mw_logind *logind = nullptr);
    ~PanelCareSystem(); // lets go of a hold still kept
    PanelCareSystem(const PanelCareSystem &) = delete;
    PanelCareSystem &operator=(const PanelCareSystem &) = delete;

    mw_logind *logind() const;

    // Seconds since the last input of any kind: the X display's, else the console's; none when
    // neither knows.
    std::optional<double> idleSeconds() const;
    // The display is powered down.
    bool displayAsleep() const;
    // Another process blocks idleness (an "idle" block inhibitor).
    bool otherDisplaySleepHold() const;
    // Keeps the display from sleeping: an "idle" block inhibitor and the screen saver
    // suspended. Asking again while held does nothing. Whether any part took hold.
    bool holdDisplaySleep();
    void releaseDisplaySleep();
    bool holding() const { return holdFd_ >= 0 || saverSuspended_; }
    void hideCursorUntilMouseMoves();
    // Minutes of idleness after which the display sleeps, rounded up; 0 never; none unknown.
    // Any thread.
    static std::optional<double> displaySleepMinutes();

  private:
    mw_logind *logind_;
    int holdFd_ = -1;
    bool saverSuspended_ = false;
};

} // namespace corvex
