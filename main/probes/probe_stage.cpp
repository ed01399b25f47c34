#include "main/probes/probe_stage.h"

#include "platform/ui/animation.h"
#include "platform/ui/offscreen_server.h"
#include "platform/ui/sdl_server.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace corvex {

using namespace mw::ui;

void settle(ProbeStage &stage, double seconds) {
    const double deadline = mediaTime() + seconds;
    const int timer = stage.app.addTimer(0.05, 0.05, [] {});
    for (;;) {
        stage.app.runOnce();
        const double left = deadline - mediaTime();
        if (!(left > 1e-9)) break;
        double step = left;
        if (auto next = stage.app.timeUntilNextTimer(); next && *next > 1e-9)
            step = std::min(step, *next);
        stage.wait(step);
    }
    stage.app.invalidateTimer(timer);
    // The pixels drawn last reach the screen before anything is captured.
    stage.server.pump();
}

namespace {

// The process's one capture entry, looked up on first use.
const mw_window_list_image &processCaptureEntry() {
    static const mw_window_list_image entry = mw_window_list_image_lookup(nullptr);
    return entry;
}

void sleepFor(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(seconds, 0.05)));
}

} // namespace

int runOnLiveStage(const std::function<int(ProbeStage &)> &body) {
    auto live = std::make_unique<SdlWindowServer>();
    if (live->ok()) {
        Application app(*live);
        ProbeStage stage{*live, app, processCaptureEntry(), sleepFor};
        return body(stage);
    }
    // No display: nothing to show on and nothing to read, so every sample is missing.
    live.reset();
    OffscreenWindowServer none;
    none.setScreens({});
    Application app(none);
    ProbeStage stage{none, app, mw_window_list_image{}, sleepFor};
    return body(stage);
}

} // namespace corvex
