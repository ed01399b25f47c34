// Bonjour publication: the receiver service "_marlowave._tcp" on port 54321 with its TXT record,
// bound to the Thunderbolt bridge and, while the USB-cable listener is open, to that cable's
// interface (one record on every interface in listen-any mode); and the nudge service's short
// TXT record. Registrations go through platform/dnssd. Main thread only.
#pragma once

#include "platform/dnssd/dnssd.h"

#include <cstddef>
#include <cstdint>

#define MW_BONJOUR_TYPE "_marlowave._tcp"
#define MW_BONJOUR_VERSION "1.0.2"
#define MW_BONJOUR_TXT_MAX 1024

// What the TXT record and the choice of records are made of (texts empty when unknown).
struct mw_bonjour_inputs {
    const char *name;         // "Marlowave <host>"
    const char *display_uuid; // the display UUID
    const char *computer;     // the computer name
    bool listen_any;
    const char *primary;   // the address of the link that carries the next session
    const char *bridge;    // Thunderbolt bridge, USB-NCM, local network, Ethernet, Wi-Fi
    const char *usb_ncm;
    const char *lan;
    const char *ethernet;
    const char *wifi;
    bool usb_link;          // the USB link is enabled
    bool usb_listener_open; // its listener is open
    unsigned usb_ifindex;
    const char *usb_address; // the USB listener's address
    unsigned bridge_ifindex; // the first bridge interface with an IPv4 address (0 none)
    const char *panel;
    const char *model;
    const char *os;
    bool hevc_decode;
    bool tile_presenter;
    uint32_t panel_width, panel_height; // 0: unknown
};

// The two registrations of the receiver service.
struct mw_bonjour_records {
    mw_dnssd_ref *main_ref;
    mw_dnssd_ref *usb_ref;
};

// An IPv4 text, or an IPv6 text optionally followed by "%" and a scope.
bool mw_net_is_ip_literal(const char *text);
// Appends "key=value" when it fits (and is shorter than 256 bytes); the new length.
size_t mw_bonjour_txt_put(uint8_t *buf, size_t used, size_t capacity, const char *key,
                          const char *value);
// The receiver service's TXT record for one record; its length (0 when nothing fits).
size_t mw_bonjour_txt_build(const mw_bonjour_inputs *in, const char *address, bool full,
                            uint8_t *buf, size_t capacity);
// The nudge service's TXT record ("txtvers", "computer", "model", "version"); 0 when the
// buffer is too small for them.
size_t mw_bonjour_find_txt(const char *computer, const char *model, uint8_t *buf,
                           size_t capacity);

// Registers one record; 0, or -1 (nothing kept).
int mw_bonjour_register(mw_dnssd_ref **out, unsigned ifindex, const mw_bonjour_inputs *in,
                        const char *address, bool full, uint16_t port);
// Releases a registration and clears the reference.
void mw_bonjour_release(mw_dnssd_ref **ref);
// Withdraws both records and publishes again from the inputs.
void mw_bonjour_publish(mw_bonjour_records *recs, const mw_bonjour_inputs *in, uint16_t port);
// Withdraws both records.
void mw_bonjour_records_withdraw(mw_bonjour_records *recs);
