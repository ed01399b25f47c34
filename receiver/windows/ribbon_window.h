// The ribbon alone: while System Settings is open for a permission the Mac asked for and the
// picture has not stepped aside, the ribbon shows at the top of the screen in a clear window
// that the pointer passes through. Its leave orders the window out once it has played, unless
// the ribbon came back meanwhile. Main thread.
#pragma once

#include "receiver/windows/ribbon.h"

#include <cstdint>
#include <memory>
#include <string>

namespace mw::ui {
class Application;
class Window;
} // namespace mw::ui

struct mw_ribbon_alone {
    mw::ui::Application *app = nullptr; // its server shows the window, its timers order it out
    std::unique_ptr<mw::ui::Window> window;
    mw::ui::LayerRef root;
    std::unique_ptr<IMStepAsideRibbon> ribbon;
    std::string key; // title, detail and screen the ribbon was built for
    bool shown = false;
    uint32_t generation = 0;
    int timer = 0;
    uint32_t builds = 0; // how many times the ribbon was built

    mw_ribbon_alone();
    ~mw_ribbon_alone();
    mw_ribbon_alone(const mw_ribbon_alone &) = delete;
    mw_ribbon_alone &operator=(const mw_ribbon_alone &) = delete;
};

// Shows (up) or hides the ribbon; nothing when it already is so. The core calls it at most
// every 250 ms.
void mw_ribbon_update(mw_ribbon_alone *r, bool up);
