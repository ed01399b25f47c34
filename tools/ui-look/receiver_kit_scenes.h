// The receiver's interface kit in the look tool: its controls, rows and groups and the
// preferences views, each laid out in a window on the offscreen window server.
#pragma once

#include "tools/ui-look/scenes.h"

namespace uilook {

std::vector<Scene> receiverKitScenes();

} // namespace uilook
