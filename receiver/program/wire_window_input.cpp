/*
 * Hands three input calls to the picture window behind an untyped pointer. With a null display the
 * two switches do nothing and the key queue answers 0, as if empty.
 */
#include "receiver/program/wire_window_input.h"

#include "receiver/display/picture_window.h"
#include "receiver/display/window_events.h"

void mw_picture_window_set_capture(void *display, bool on) {
    if (display) mw_disp_set_input_capture(static_cast<mw_disp *>(display), on ? 1 : 0);
}

void mw_picture_window_set_forwarding(void *display, bool on) {
    if (display) mw_disp_set_window_forwarding(static_cast<mw_disp *>(display), on ? 1 : 0);
}

int mw_picture_window_take_input(void *display, mw_local_key_event *out) {
    return display ? mw_disp_take_input(static_cast<mw_disp *>(display), out) : 0;
}
