// The built-in panel's brightness, through the platform's backlight. Without a backlight
// device every call does nothing or answers none, and a rest leaves the brightness alone.
#pragma once

#include "platform/ui/window.h"

#include <cstdint>
#include <optional>

namespace corvex::Backlight {

// The screen's display number; none when it names no display.
std::optional<std::uint32_t> displayID(const mw::ui::Screen &screen);
// 0 to 1; none without a device, when it cannot be read, or for display 0.
std::optional<float> brightness(std::uint32_t display);
// Clamped into 0 to 1 (not finite: nothing); does nothing without a device.
void setBrightness(std::uint32_t display, float value);

} // namespace corvex::Backlight
