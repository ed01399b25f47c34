// The X clipboard (the "CLIPBOARD" selection, the one Ctrl-C and Ctrl-V use) read over a
// connection of its own: owner changes come as XFixes selection events and count as changes;
// a read converts the selection to UTF8_STRING (else STRING) into a property of a hidden
// window, large texts in increments, and never waits longer than its time limit for the owner.
#pragma once

#include "platform/pasteboard/clipboard_text.h"

#include <cstddef>
#include <cstdint>

struct mw_clipboard_x;

// Null when the display cannot be opened or has no XFixes (display_name null: $DISPLAY).
// timeout_ms bounds each read (0: 100 ms: it runs on the main loop).
mw_clipboard_x *mw_clipboard_x_open(const char *display_name, int timeout_ms);
void mw_clipboard_x_close(mw_clipboard_x *x);

// Owner changes seen so far (the events waiting on the connection are taken first).
long mw_clipboard_x_change_count(mw_clipboard_x *x);
// As mw_clipboard_read; a clipboard without an owner reads as "".
int mw_clipboard_x_read(mw_clipboard_x *x, char *buf, size_t size, size_t *len);

// The backend table over x.
mw_clipboard_backend mw_clipboard_x_backend(mw_clipboard_x *x);
