// The cable listeners, each tied to its interface so that only a connection that came in on the
// cable is taken as one from the cable: the Thunderbolt bridge's and the USB cable's, each
// following its interface as it comes, changes and goes; and the address report printed on
// standard output at start-up.
#pragma once

#include "receiver/session/receiver.h"

#include <cstdio>

#define MW_RECEIVER_PORT 54321

// 1 when the listener changed (closed, opened or failed to open), else 0.
int mw_usb_listener_follow(mw_receiver *r, unsigned short port);
// The same for the Thunderbolt bridge (none with listen-any, whose listener takes everything).
int mw_bridge_listener_follow(mw_receiver *r, unsigned short port);
// Both; 1 when either changed.
int mw_cable_listeners_follow(mw_receiver *r, unsigned short port);
// Listeners tied to every other up interface with an IPv4 address (at most eight): the
// connections that come in there are judged by that interface, so off-cable ones are refused
// with the off-cable line rather than by the kernel without a word (and a USB cable to a Mac is
// still taken with the USB link switched off). None with listen-any. 1 when any changed.
int mw_other_listeners_follow(mw_receiver *r, unsigned short port);
void mw_other_listeners_close(mw_receiver *r);
// Fills the five address slots and prints the "MarlowaveReceiver: " lines to out.
void mw_address_report(char slots[5][64], int port, FILE *out);
