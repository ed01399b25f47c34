/*
 * Reads and sets the platform's one backlight; the display number serves only to turn away 0,
 * which names no display.
 */
#include "main/app/panel_care_backlight.h"

#include "platform/screen/backlight.h"

#include <algorithm>
#include <cmath>

namespace corvex::Backlight {

std::optional<std::uint32_t> displayID(const mw::ui::Screen &screen) {
    if (screen.displayID == 0) return std::nullopt;
    return screen.displayID;
}

// One panel has a backlight: the platform's device stands for every display number.
std::optional<float> brightness(std::uint32_t display) {
    if (display == 0) return std::nullopt;
    const double level = mw_backlight_get();
    // Written as a negation so that NaN is turned away along with negative answers.
    if (!(level >= 0)) return std::nullopt;
    return static_cast<float>(std::min(1.0, level));
}

void setBrightness(std::uint32_t display, float value) {
    // clamp would pass NaN through, so it is caught here.
    if (display == 0 || !std::isfinite(value)) return;
    mw_backlight_set(std::clamp(static_cast<double>(value), 0.0, 1.0));
}

} // namespace corvex::Backlight
