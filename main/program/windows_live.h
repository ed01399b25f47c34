// The app's windows behind the ports the app reaches them through: preferences, the first-run
// card, the terms check and its window, About, and whether the receiver is installed.
#pragma once

#include "main/app/app_neighbours.h"
#include "platform/defaults/defaults_store.h"
#include "platform/ui/window.h"

namespace corvex {

// `server` and `defaults` (the app's own domain) outlive the neighbours.
void fillWindowNeighbours(AppNeighbours &neighbours, mw::ui::WindowServer &server,
                          const mw::DefaultsDomain &defaults);

} // namespace corvex
