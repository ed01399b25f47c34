// The correction app's windows in the look tool: the changed-terms window, About, the
// preferences with either pane, the setup window's two pages and the small first-run card.
#pragma once

#include "tools/ui-look/scenes.h"

namespace uilook {

std::vector<Scene> corvexWindowsScenes();

} // namespace uilook
