// Text helpers the core uses for its status lines: a localised text copied into a buffer, the
// text lookup with "%{name}" placeholders, and the "mode requested" line.
#pragma once

#include "receiver/base/lang.h"

#include <stddef.h>
#include <stdint.h>

// The localised text of key, or empty; nothing for a zero size.
void mw_tr_copy(char *buf, size_t size, const char *key);
// The core's lookup with placeholders, as it is.
char *mw_tr_fill(char *buf, size_t size, const char *key, const mw_lang_pair *pairs, size_t count);
// The line for the mode the Mac asked for; only for a width and height of at least 1. A null
// codec is absent; an empty one is given but says nothing.
void mw_status_mode_requested(char *buf, size_t size, uint32_t width, uint32_t height,
                              const char *source, const char *preset, const char *codec);
