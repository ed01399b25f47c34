// The receiver's ready window card in the look tool: light or dark, one to three status lines,
// updating and with the install button.
#pragma once

#include "tools/ui-look/scenes.h"

namespace uilook {

std::vector<Scene> readyScenes();

} // namespace uilook
