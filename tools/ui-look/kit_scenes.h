// The correction app's kit in the look tool: controls, row groups and the floating card, each
// laid out in windows on the offscreen window server and composed as the desktop would show
// them.
#pragma once

#include "tools/ui-look/scenes.h"

namespace uilook {

std::vector<Scene> kitScenes();

// The calibration card as the flow makes it (a floating card 360 pt wide, insets 18 and 14 at
// the bottom, fitted with its bottom edge kept) with its caption, title, body and button, its
// bottom-left corner at `origin`, composed with its shadow over `desktop` in a scene of `size`.
mw::ui::LayerRef calibrationCardDesktop(const SceneOptions &o, mw::ui::Size size,
                                        mw::ui::Point origin, mw::ui::Colour desktop);

} // namespace uilook
