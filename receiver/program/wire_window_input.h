// The picture window's side of input forwarding for the program: its capture and key
// forwarding switches and its queue of keys typed into it. `display` is the window's mw_disp.
#pragma once

#include "receiver/input/local_keys.h"

void mw_picture_window_set_capture(void *display, bool on);
void mw_picture_window_set_forwarding(void *display, bool on);
int mw_picture_window_take_input(void *display, mw_local_key_event *out); // 1 while one came
