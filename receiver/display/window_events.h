// The picture window's events: quit, Esc held for 2 s, window and input events, the ready
// window's install button, and, while window forwarding is on, key presses turned into Mac key
// codes for the local input queue. Main thread.
#pragma once

#include "receiver/display/disp.h"

// The window layer beside the picture window shares SDL's one queue: the poll hands each event
// to the tap first and leaves the ones it takes. Null removes the tap.
void mw_disp_set_event_tap(mw_disp *d, mw_disp_event_tap_fn tap, void *ctx);
// Pumps SDL's events; 1 once quitting is asked.
int mw_disp_poll_events(mw_disp *d);
// Takes the next local input event; 0 when none.
int mw_disp_take_input(mw_disp *d, mw_local_key_event *out);
// Handles one event as the pump does (for events that did not come from SDL's queue).
void mw_disp_handle_event(mw_disp *d, const union SDL_Event *e);
// Mac key code of an SDL scan code, -1 for none.
int mw_mac_key_code(int scancode);
