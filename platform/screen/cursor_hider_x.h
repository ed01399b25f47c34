// Hides the system cursor until the pointer next moves: a connection of its own hides it
// (XFixes) and a thread waits on that connection for a raw motion (XInput 2) or a changed
// pointer position, then shows it again. Hiding again starts over.
#pragma once

// 0, or -1 without a display or XFixes.
int mw_screen_x_hide_until_moves(void);
// Whether a hide is waiting for the pointer to move (tests).
bool mw_screen_x_hidden_until_moves(void);
