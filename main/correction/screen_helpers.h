// Which screen is the machine's own panel, a screen's display ID, and a plain full-screen
// window at a chosen level for the overlay, the test screen, panel care and the probes.
#pragma once

#include "platform/ui/window.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace corvex {

// The screen names a display (ID not 0) and that display is the built-in panel.
bool isBuiltIn(const mw::ui::Screen &screen);
// None when the screen names no display.
std::optional<std::uint32_t> displayID(const mw::ui::Screen &screen);
// The first built-in screen, else the first screen; none without screens.
std::optional<mw::ui::Screen> builtInScreen(std::span<const mw::ui::Screen> screens);

// A borderless window over the screen's frame at `level`, on every space, stationary, out of
// window cycling, beside full-screen apps, kept when closed, without shadow. The caller gives it
// content, opacity, colour and mouse handling.
std::unique_ptr<mw::ui::Window> makeScreenWindow(mw::ui::WindowServer &server,
                                                 const mw::ui::Screen &screen, int level);

} // namespace corvex
