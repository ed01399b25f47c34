// The receiver's ready window card in the look tool: light or dark, one to three status lines,
// updating and with the install button; and the standby scene the card sits in, at a chosen
// time: the ready window, its answer to a changed line, the dark fill and its hold.
#pragma once

#include "tools/ui-look/scenes.h"

namespace uilook {

std::vector<Scene> readyScenes();

} // namespace uilook
