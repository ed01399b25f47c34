// The receiver app as the correction app recognises it: by its bundle identifier, and by a
// window of it that covers a screen (then the receiver shows a Mac's picture there and the
// correction steps aside).
#pragma once

#include "platform/ui/window.h"

#include <optional>
#include <set>
#include <string>

namespace corvex::ReceiverIdentity {

const std::set<std::string> &bundleIdentifiers();
// Exactly one of the identifiers (letter case counts); false for none.
bool contains(const std::optional<std::string> &bundleID);

// Whether a window on screen, at least as wide and as tall as the screen, belongs to a running
// receiver. Where the window lies is not compared: one that large covers a screen wherever it
// is. False when the window list cannot be read.
bool coversScreen(const mw::ui::Screen &screen);

} // namespace corvex::ReceiverIdentity
