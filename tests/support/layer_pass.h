// The receiver's loop pass over the picture window and the window layer, and waits on what
// crosses the X server, for tests under a private Xvfb: everything there is asynchronous, so a
// test passes (or pumps SDL) until its condition holds or a generous real-time limit passes.
#pragma once

#include "receiver/display/picture_window.h"
#include "receiver/uikit/host/window_layer.h"

#include <SDL.h>

#include <chrono>
#include <functional>
#include <thread>

namespace mwtest {

// One pass as the receiver makes it: the picture's poll, its picture, the layer. Without a
// compositor X keeps no pixels for the picture, so it is painted (red) every pass.
inline void layer_pass(mw_disp *d, mw_uikit_host *host) {
    mw_disp_poll_events(d);
    mw_disp_fill(d, 1, 0, 0);
    mw_uikit_host_pump(host);
}

// Passes until `ok` or `seconds` of real time.
inline bool layer_pass_until(mw_disp *d, mw_uikit_host *host, const std::function<bool()> &ok,
                             int seconds = 3) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    do {
        layer_pass(d, host);
        if (ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

// Pumps SDL's events until `ok` or 2 s of real time (before the layer exists).
inline bool sdl_settle(const std::function<bool()> &ok) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
        SDL_PumpEvents();
        if (ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ok();
}

} // namespace mwtest
