// Link kinds: what carries a connection (the Thunderbolt bridge, a USB cable to a Mac, or any
// other path), which kinds are accepted, which link the next session should take, socket
// buffers by kind and the order of preference among the links the receiver lists.
#pragma once

#include <cstddef>

typedef int mw_link_kind;
enum {
    MW_LINK_KIND_OTHER = 0,
    MW_LINK_KIND_THUNDERBOLT = 1,
    MW_LINK_KIND_USB = 2,
};

// One path the receiver lists.
struct mw_link {
    char ifname[16];
    mw_link_kind kind;
    int usable;
    char address[64];
};

// The kind of the path through an interface: a bridge is the Thunderbolt cable, an interface
// whose USB device is a Mac the USB cable; anything else (or no name) is other.
mw_link_kind mw_link_kind_of_interface(const char *name);
// The kind of a connected socket from the interface it is tied to, which for a connection taken
// on a listener tied to one interface is the interface it came in on. A socket tied to none (the
// any-network listener's) is other, whatever address it was sent to. The local address text (or
// "?") goes to buf.
mw_link_kind mw_link_kind_of_socket(int fd, char *buf, size_t size);
// "Thunderbolt", "USB" or "other".
const char *mw_link_kind_name(mw_link_kind kind);
bool mw_link_kind_accepted(mw_link_kind kind, bool restricted);
// From USB to Thunderbolt when one is available and USB measured above 12 ms; else unchanged.
mw_link_kind mw_link_next_kind(mw_link_kind current, bool thunderbolt_available, double usb_ms);
// Send and receive buffers: 8 MiB on USB, 4 MiB otherwise. 0 or -1.
int mw_link_set_socket_buffers(int fd, mw_link_kind kind);
// Index of the best usable link of a known kind (Thunderbolt, USB, then other; ties by the
// byte-wise smaller interface name), or -1.
int mw_link_pick_best(const mw_link *links, int count);
// Repeats the choice among the links not yet chosen and not `leave_out`; the number written.
int mw_link_order(const mw_link *links, int count, int leave_out, int *out, int max);
