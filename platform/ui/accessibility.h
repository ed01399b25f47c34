// The desktop's accessibility switches that the interface honours.
#pragma once

#include <optional>

namespace mw::ui {

// Whether motion should be reduced, read afresh on every call: a test's override first, then
// `MW_UI_REDUCE_MOTION` ("1"/"0", "yes"/"no", "true"/"false", "on"/"off"), then GNOME's
// "enable-animations" (off means reduce), else false.
bool reduceMotion();
// Tests and the app's own switch; none goes back to the desktop.
void setReduceMotionOverride(std::optional<bool> reduce);

} // namespace mw::ui
