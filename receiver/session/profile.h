// The receiver's display profile (packet 0x11): what this iMac's panel is and what the receiver
// offers, one JSON object in a 4096-byte buffer, keys in a fixed order.
#pragma once

#include "receiver/session/receiver.h"

#include <cstdarg>
#include <cstddef>

#define MW_PROFILE_MAX 4096

// A bounded text: once an append does not fit, len becomes -1 and later appends do nothing.
struct mw_buf {
    char *data;
    size_t capacity;
    long len;
};
void mw_buf_appendf(mw_buf *b, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// The "input-gain" support file's gain (0.1 to 2), 1.0 when it is missing or unreadable.
double mw_input_gain_switch(void);

// Builds the profile text; its length, or -1 when the display cannot be read, the panel has no
// size or the text overflows. The nudge key is in it: hand it only to the secure session.
long mw_main_build_display_profile(mw_receiver *r, char *buf, size_t size);
// Builds, adds the pairing fields and sends. Nothing is sent (and nothing logged) when it cannot
// be built; a failure to add the fields or to send marks the connection broken.
void mw_main_send_display_profile(mw_receiver *r);
