// Panel care: rests the built-in panel after long use. While the user works it counts the
// time the built-in screen is awake and in use; once enough is counted and the user has been
// away long enough it turns the backlight off, holds off display sleep and steps a full-screen
// window through white, red, green, blue and black, then leaves it black and lets the display
// sleep. Input, a hold-off, a session switch or a wake ends a rest and gives the brightness
// back.
//
// Counting runs on the main queue's clock (monotonic), so a wall clock set back never shrinks
// the count. Everything runs on the main thread except one background read of the display's
// sleep timeout.
#pragma once

#include "platform/defaults/defaults_store.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/window.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

struct mw_logind;

namespace corvex {

enum class PanelCarePhase {
    watching = 0,   // counting, no rest shown
    refreshing = 1, // the colour steps run
    dark = 2,       // the rest is over, the window stays black
};

struct PanelCareOptions {
    // Where the brightness to give back is kept ("careRestoreBacklight"); none: the app's own
    // domain in the standard store.
    std::optional<mw::DefaultsDomain> defaults;
    // The login manager for the display-sleep hold, other holds and session notices; null:
    // the process's one (mw_logind_current).
    mw_logind *logind = nullptr;
};

class PanelCare {
  public:
    using Phase = PanelCarePhase;

    // Gives back a brightness left by a rest that never stopped, starts reading the away time,
    // watches for a session switch and a wake, and starts the 2 s tick on the queue. Windows
    // go to `server`; both must outlive this object. Main thread.
    PanelCare(mw::ui::WindowServer &server, mw_main_queue *queue, PanelCareOptions options = {});
    ~PanelCare();
    PanelCare(const PanelCare &) = delete;
    PanelCare &operator=(const PanelCare &) = delete;

    // Set by the app: a rest may start (the settings' care switch).
    bool enabled = false;
    // While this answers true no rest starts and a running one ends.
    std::function<bool()> holdOff = [] { return false; };
    // Called after every phase change with the new phase.
    std::function<void(Phase)> onChange = [](Phase) {};

    Phase phase() const;
    // Whole minutes left of a running rest (at least 1); none unless refreshing.
    std::optional<int64_t> minutesLeft() const;
    // The away time in whole minutes (nearest, at least 1).
    int64_t awayMinutes() const;
    // Ends a rest and gives the brightness back; nothing while watching. The app calls it when
    // it terminates.
    void stop();

    // --- for tests and the menu's detail ---
    // One tick now, as the timer runs it.
    void tick();
    double onScreenSeconds() const;
    double awaySeconds() const;
    // The tick interval now in force (2.0 watching, 0.25 resting), seconds.
    double tickInterval() const;
    // How many reads of the away time have come back to the main thread.
    int awayReads() const;
    // The rest window while one shows (its colour is its background).
    const mw::ui::Window *restWindow() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

} // namespace corvex
