// The USB cable to a Mac: the "usb-link" switch, the USB device behind a network interface and
// the interface of a USB cable to a Mac. Nothing is cached: a cable plugged in or pulled shows
// at the next call.
#pragma once

#include <cstddef>
#include <cstdint>

#define MW_USB_VENDOR_APPLE 1452
#define MW_USB_PRODUCT_MAC_NCM 6405

// On only when the first word (at most 15 characters, any case) is "1", "on", "true" or "yes"
// and nothing but white space follows it. Empty text is off.
bool mw_switch_word_on(const char *text);
// MW_RECEIVER_USB_LINK when it exists (even empty), else the "usb-link" file, else on.
bool mw_usb_link_switch(void);
// The switch, and off whenever the caller listens on any interface.
bool mw_usb_link_enabled(bool listen_any);

// The USB device behind an interface: vendor and product ids and the product name (UTF-8, cut
// to name_size at a character boundary). -1 with zeros and an empty name when no vendor id is
// found. Any output may be null.
int mw_usb_device_of_interface(const char *ifname, int32_t *vendor, int32_t *product, char *name,
                               size_t name_size);
// Whether these facts describe a Mac at the other end of a USB cable.
bool mw_usb_facts_are_mac(int32_t vendor, int32_t product, const char *name);
// The first up, non-loopback "en…" interface (not a bridge) with an IPv4 address whose USB
// device is a Mac. Writes the outputs that are given; -1 when none or an output is too small.
int mw_usb_find_mac_interface(char *ifname, size_t ifname_size, char *address, size_t address_size,
                              unsigned *ifindex);
