// The window layer (receiver/uikit/host) as the program's service: made beside the picture
// window, whose poll hands it its events, pumped by the loop, gone before the window.
#pragma once

#include "platform/clock/clock.h"

// The members of mw_program_ops; `display` is the picture window's mw_disp, `layer` the
// mw_uikit_host. Create logs why and answers null when the layer cannot be made.
void *mw_window_layer_create(void *display, const mw_clock *clock, void *ctx);
int mw_window_layer_pump(void *layer, void *ctx);
void mw_window_layer_destroy(void *layer, void *display, void *ctx);
