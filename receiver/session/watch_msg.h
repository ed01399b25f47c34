// Watching on the iMac: the receiver's reply to the Mac and whether a session may watch. The
// message itself is the input service's.
#pragma once

#include "receiver/input/watch_codec.h"

struct mw_receiver;

// Frames and sends a reply (0x3D) while a connection is open; the send result, -1 without one.
int mw_watch_send(mw_receiver *r, const uint8_t msg[MW_WATCH_MSG_BYTES]);
bool mw_watch_allowed(int enabled, int hello_value);
