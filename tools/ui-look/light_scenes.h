// The receiver's light in the look tool: relights at a chosen time (the layer form, over a test
// picture), the wisp at each growth stage and the brightness panel.
#pragma once

#include "tools/ui-look/scenes.h"

namespace uilook {

std::vector<Scene> lightScenes();

} // namespace uilook
