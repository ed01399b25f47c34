// Presses anywhere on the desktop while the menu panel shows, so a click into another app
// closes it. Read from the raw input tap (platform/input) and only listened to: every press
// still reaches whatever it was meant for.
#pragma once

#include "platform/ui/geometry.h"

#include <functional>
#include <memory>

struct mw_main_queue;

namespace corvex {

class OutsideClicks {
  public:
    // A press of button 1 or 3 at a point on the desktop (window-server points, y-up), on the
    // main thread.
    using Handler = std::function<void(mw::ui::Point)>;
    // Starts a watch for the panel; none when no watch can run.
    using Start = std::function<std::unique_ptr<OutsideClicks>(Handler)>;

    virtual ~OutsideClicks() = default;

    // The live watch on $DISPLAY: the tap's thread hands each press to `queue`'s thread, where
    // `handler` runs unless the watch has ended meanwhile. `rootTop` turns the root's y-down
    // pixels into y-up points (the first screen's top). None, logged, when the tap cannot start.
    static std::unique_ptr<OutsideClicks> startRawTap(mw_main_queue *queue, double rootTop,
                                                      Handler handler);
};

} // namespace corvex
