// The correction app's kit in the look tool: controls, row groups and the floating card, each
// laid out in windows on the offscreen window server and composed as the desktop would show
// them.
#pragma once

#include "tools/ui-look/scenes.h"

namespace uilook {

std::vector<Scene> kitScenes();

} // namespace uilook
