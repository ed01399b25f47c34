// The receiver's addresses on each kind of path, found afresh in the interface list at every
// call: the Thunderbolt bridge, the direct USB-NCM link, Ethernet and Wi-Fi. IPv4 only.
// Address functions return 0 with the dotted text in buf, or -1 (none, or it does not fit).
#pragma once

#include <cstddef>

// "bridge" and one or more digits whose value is below 100 (leading zeros allowed).
bool mw_net_is_bridge_name(const char *name);

int mw_net_bridge_addresses(char *buf, size_t size);
// The interface that holds that address: its name, the address and its index, into the outputs
// that are given. -1 when there is none (or no index) or an output is too small.
int mw_net_bridge_interface(char *ifname, size_t ifname_size, char *address, size_t address_size,
                            unsigned *ifindex);
// Index of the first bridge interface with an IPv4 address; 0 when none.
unsigned mw_net_bridge_ifindex(void);
// Index of the loopback interface; 0 when none is listed.
unsigned mw_net_loopback_ifindex(void);
// The first link-local (169.254/16) address on an "en…" or "eth…" interface.
int mw_net_usb_ncm_address(char *buf, size_t size);
// The first private address (10/8, 172.16/12, 192.168/16) on a Wi-Fi interface (wifi set) or
// an Ethernet interface (wifi clear), as the system's interface list names their kinds.
int mw_net_private_address(char *buf, size_t size, bool wifi);
int mw_net_ethernet_address(char *buf, size_t size);
int mw_net_wifi_address(char *buf, size_t size);
// The Ethernet address, else the Wi-Fi address.
int mw_net_lan_address(char *buf, size_t size);
