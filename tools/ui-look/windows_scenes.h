// The receiver's cards in the look tool, each shown on an offscreen window layer over a plain
// screen: the pairing card in its states, the permission alert and the setup card (which nothing
// in the receiver shows yet).
#pragma once

#include "tools/ui-look/scenes.h"

namespace uilook {

std::vector<Scene> windowsScenes();

} // namespace uilook
