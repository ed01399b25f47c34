// Holding the whole screen in one colour for a while (the display fade reservation): a window of
// this process over the whole screen, placed past any window manager (override-redirect), on an X
// connection of its own. Filling maps it and clearing unmaps it, each synced with the server
// before the call returns. Never gamma ramps: those outlive a crash, a window does not (the
// server takes it away with the process's connection).
//
// A reservation lasts its seconds at most: a thread of its own takes the window away then, even
// when the thread that reserved never comes back. Releasing ends the window, the connection and
// the thread. A hold is used by one thread at a time; its thread and that one share it safely.
#pragma once

#include <cstdint>

struct mw_screen_fade;

// A reservation for at most `seconds` on the X display named by DISPLAY; null without one.
mw_screen_fade *mw_screen_fade_reserve(double seconds);
// The screen in 0xRRGGBB, on top of every window. 0, or -1 when the reservation is over or the
// window could not be shown.
int mw_screen_fade_fill(mw_screen_fade *f, uint32_t colour);
// The screen shown again. 0 (also when nothing was shown), -1 for no hold.
int mw_screen_fade_clear(mw_screen_fade *f);
// Whether the colour is on the screen now (0 after the reservation ran out).
int mw_screen_fade_shown(mw_screen_fade *f);
// Ends the reservation (the screen shown again first); null is fine.
void mw_screen_fade_release(mw_screen_fade *f);
