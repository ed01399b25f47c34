// What a window manager sends when its close button is clicked: WM_PROTOCOLS with
// WM_DELETE_WINDOW, to one X window.
#pragma once

#include <string>

namespace mwtest {

// False when the display could not be opened.
bool askToClose(const std::string &display, unsigned long xWindow);

} // namespace mwtest
