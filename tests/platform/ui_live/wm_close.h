// What a person and a window manager do to a live window from outside: the close button's
// WM_PROTOCOLS with WM_DELETE_WINDOW, and the pointer moved over it.
#pragma once

#include <string>

namespace mwtest {

// False when the display could not be opened.
bool askToClose(const std::string &display, unsigned long xWindow);
// Moves the pointer to a point of the window (its top-left corner the origin).
bool movePointer(const std::string &display, unsigned long xWindow, int x, int y);

} // namespace mwtest
