// Where a probe draws and reads: a window server with its application (timers on the media
// clock), the capture entry looked up for the run, and the way time passes while the probe waits
// for the screen to settle. The live stage is the X display's; tests build one on the model
// compositor with a virtual clock.
#pragma once

#include "platform/screencapture/window_list_image.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"

#include <functional>
#include <memory>

namespace corvex {

struct ProbeStage {
    mw::ui::WindowServer &server;
    mw::ui::Application &app;
    mw_window_list_image capture;
    // Lets up to `seconds` pass on the media clock (the live stage sleeps; a test moves its
    // virtual clock).
    std::function<void(double seconds)> wait;
};

inline constexpr double kProbeSettleTime = 0.25;

// Turns the loop for `seconds` on the media clock: a 0.05 s timer keeps it turning, each turn
// fires the due timers and pumps the server (events, then pixels, synced with X).
void settle(ProbeStage &stage, double seconds = kProbeSettleTime);

// Runs `body` on the live window server (an empty screen list when no display opens) with the
// capture entry looked up once for the process; returns what it returns.
int runOnLiveStage(const std::function<int(ProbeStage &)> &body);

} // namespace corvex
