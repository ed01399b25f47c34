// The app's windows behind the ports the app reaches them through: preferences, the terms
// check and its window, About, and whether the receiver is installed. The first-run card is
// not among them yet, so the app opens its menu panel instead.
#pragma once

#include "main/app/app_neighbours.h"
#include "platform/defaults/defaults_store.h"
#include "platform/ui/window.h"

namespace corvex {

// `server` and `defaults` (the app's own domain) outlive the neighbours.
void fillWindowNeighbours(AppNeighbours &neighbours, mw::ui::WindowServer &server,
                          const mw::DefaultsDomain &defaults);

} // namespace corvex
