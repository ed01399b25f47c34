// The second listener, bound to the interface of a USB cable to a Mac, which follows the cable as
// it comes and goes; and the address report printed on standard output at start-up.
#pragma once

#include "receiver/session/receiver.h"

#include <cstdio>

#define MW_RECEIVER_PORT 54321

// 1 when the listener changed (closed, opened or failed to open), else 0.
int mw_usb_listener_follow(mw_receiver *r, unsigned short port);
// Fills the five address slots and prints the "MarlowaveReceiver: " lines to out.
void mw_address_report(char slots[5][64], int port, FILE *out);
