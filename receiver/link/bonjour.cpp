/*
 * Builds the TXT records that describe the receiver and registers its service with the DNS-SD
 * daemon. mw_bonjour_publish is the way in: it withdraws the old records, chooses address and
 * interfaces from the inputs, and calls mw_bonjour_register for each record, which builds the text
 * and hands it over. Both TXT builders append through mw_bonjour_txt_put, where an unchanged
 * length means the entry was left out. The flag for the missing-daemon message is shared by all
 * registrations without a lock, which fits use from one thread.
 */
#include "receiver/link/bonjour.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kEntryMax = 255; // one length byte
constexpr size_t kAddrMax = 45;   // IPv6 text before a scope

bool has(const char *s) {
    return s && s[0];
}

// The "no daemon" line once until a registration works again.
bool g_no_daemon_said = false;

} // namespace

// inet_pton takes no scope, so "fe80::1%en0" is cut at the "%" and only "fe80::1" is parsed. The
// scope must be non-empty and hold no second "%", but is not looked up. An IPv4 address with a
// scope fails both parses.
bool mw_net_is_ip_literal(const char *text) {
    if (!has(text)) return false;
    in_addr v4;
    if (inet_pton(AF_INET, text, &v4) == 1) return true;
    const char *pct = strchr(text, '%');
    size_t len = pct ? static_cast<size_t>(pct - text) : strlen(text);
    if (pct && (pct == text || pct[1] == 0 || strchr(pct + 1, '%'))) return false;
    if (len == 0 || len > kAddrMax) return false;
    char addr[kAddrMax + 1];
    memcpy(addr, text, len);
    addr[len] = 0;
    in6_addr v6;
    return inet_pton(AF_INET6, addr, &v6) == 1;
}

size_t mw_bonjour_txt_put(uint8_t *buf, size_t used, size_t capacity, const char *key,
                          const char *value) {
    if (!buf || !has(key) || !value) return used;
    size_t k = strlen(key), v = strlen(value);
    size_t n = k + 1 + v;
    // used is compared with capacity first because the subtraction is unsigned and would wrap. The
    // extra 1 is the length byte.
    if (n > kEntryMax || used > capacity || capacity - used < n + 1) return used;
    // The length byte counts key, "=" and value but not itself: "os" with "14" is stored as 5 and
    // then "os=14", and used grows by 6.
    buf[used] = static_cast<uint8_t>(n);
    memcpy(buf + used + 1, key, k);
    buf[used + 1 + k] = '=';
    memcpy(buf + used + 2 + k, value, v);
    return used + 1 + n;
}

size_t mw_bonjour_txt_build(const mw_bonjour_inputs *in, const char *address, bool full,
                            uint8_t *buf, size_t capacity) {
    size_t n = 0;
    auto put = [&](const char *key, const char *value) {
        // An entry that doesn't fit leaves n as it was, so later, shorter ones may still go in.
        n = mw_bonjour_txt_put(buf, n, capacity, key, value);
    };
    // Addresses that are empty, null or malformed drop the whole key, while put with an empty text
    // keeps the key with nothing after "=".
    auto put_ip = [&](const char *key, const char *value) {
        if (mw_net_is_ip_literal(value)) put(key, value);
    };
    put("name", in->name ? in->name : "");
    put("displayUUID", in->display_uuid ? in->display_uuid : "");
    if (has(in->computer) && strlen(in->computer) < 128) put("computer", in->computer);
    put("ip", address ? address : "");
    put_ip("tbIP", in->bridge);
    // A full record belongs to one interface and names the USB address only while its listener is
    // open. The other form serves all interfaces and lists each known address for the sender to
    // choose from.
    if (full) {
        if (in->usb_link && in->usb_listener_open) put_ip("usbIP", in->usb_address);
    } else {
        put_ip("usbIP", in->usb_ncm);
        put_ip("netIP", in->lan);
        put_ip("ethernetIP", in->ethernet);
        put_ip("wifiIP", in->wifi);
    }
    put("panel", in->panel ? in->panel : "");
    put("version", MW_BONJOUR_VERSION);
    if (has(in->model)) put("model", in->model);
    if (has(in->os)) put("os", in->os);
    put("supportsHEVCDecode", in->hevc_decode ? "1" : "0");
    put("supportsRawNV12", "1");
    if (in->tile_presenter) put("tileProtocol", "1");
    // Both sizes are needed; if either is unknown, neither key appears.
    if (in->panel_width && in->panel_height) {
        char w[16], h[16];
        snprintf(w, sizeof w, "%u", in->panel_width);
        snprintf(h, sizeof h, "%u", in->panel_height);
        put("panelWidth", w);
        put("panelHeight", h);
    }
    return n;
}

size_t mw_bonjour_find_txt(const char *computer, const char *model, uint8_t *buf,
                           size_t capacity) {
    // Written by hand: a fixed entry, or a computer or model entry kept by the rules, that does
    // not fit fails the whole record.
    size_t n = 0;
    // Gives 1 when added, 0 when left out by rule and -1 when there is no room. The last makes the
    // caller return 0 for the whole record.
    auto entry = [&](const char *key, const char *value, size_t limit) -> int {
        if (!has(value) || strlen(value) >= limit) return 0; // left out
        size_t len = strlen(key) + 1 + strlen(value);
        if (len >= 256) return 0;
        size_t next = mw_bonjour_txt_put(buf, n, capacity, key, value);
        // The length checks above have ruled out an oversized entry, so an unchanged length can
        // only mean a full buffer. The model limit fits this: "model=" and 249 characters make
        // exactly 255.
        if (next == n) return -1;
        n = next;
        return 1;
    };
    if (entry("txtvers", "1", 256) < 0) return 0;
    if (entry("computer", computer, 128) < 0) return 0;
    if (entry("model", model, 250) < 0) return 0;
    if (entry("version", MW_BONJOUR_VERSION, 256) < 0) return 0;
    return n;
}

int mw_bonjour_register(mw_dnssd_ref **out, unsigned ifindex, const mw_bonjour_inputs *in,
                        const char *address, bool full, uint16_t port) {
    *out = nullptr;
    // An empty address is allowed and is published as an empty "ip"; other text must be an IP
    // literal.
    if (has(address) && !mw_net_is_ip_literal(address)) return -1;
    uint8_t txt[MW_BONJOUR_TXT_MAX];
    size_t len = mw_bonjour_txt_build(in, address, full, txt, sizeof txt);
    mw_dnssd_service svc{ifindex, in->name, MW_BONJOUR_TYPE, "local.", port, txt, len};
    int rc = mw_dnssd_register(&svc, out);
    if (rc == MW_DNSSD_NO_DAEMON) {
        // Publishing may be repeated while the daemon is away, so the message appears once and is
        // armed again by the next success.
        if (!g_no_daemon_said)
            fprintf(stderr, "[bonjour] no mDNS daemon (avahi-daemon): not advertising; senders "
                            "need the address\n");
        g_no_daemon_said = true;
        return -1;
    }
    if (rc != MW_DNSSD_OK) {
        fprintf(stderr, "[bonjour] unable to publish receiver service: %d\n", rc);
        mw_bonjour_release(out);
        return -1;
    }
    g_no_daemon_said = false;
    return 0;
}

void mw_bonjour_release(mw_dnssd_ref **ref) {
    if (!ref || !*ref) return;
    mw_dnssd_release(*ref);
    *ref = nullptr;
}

void mw_bonjour_records_withdraw(mw_bonjour_records *recs) {
    mw_bonjour_release(&recs->main_ref);
    mw_bonjour_release(&recs->usb_ref);
}

void mw_bonjour_publish(mw_bonjour_records *recs, const mw_bonjour_inputs *in, uint16_t port) {
    // Comes before any early return, so records that no longer apply disappear even if nothing
    // replaces them. It also frees the old references, which mw_bonjour_register would overwrite
    // with null.
    mw_bonjour_records_withdraw(recs);
    // Without listen-any the bridge address is preferred, and primary stands in when there is
    // none.
    const char *address = !in->listen_any && has(in->bridge) ? in->bridge : in->primary;
    if (!address) address = "";
    bool a = mw_net_is_ip_literal(address);
    // Index 0 asks DNS-SD for all interfaces, which is what listen-any wants. Otherwise 0 means
    // there is no bridge.
    unsigned bridge = in->listen_any ? 0 : in->bridge_ifindex;
    unsigned usb = 0;
    // An empty USB address doesn't prevent the record; only a non-empty one that isn't an IP
    // literal does.
    if (!in->listen_any && in->usb_link && in->usb_listener_open &&
        !(has(in->usb_address) && !mw_net_is_ip_literal(in->usb_address)))
        usb = in->usb_ifindex;
    if (!a && !usb) return;
    if (!bridge && !in->listen_any && !usb) {
        fprintf(stderr, "[bonjour] no Thunderbolt bridge%s: not advertising\n",
                in->usb_link ? " or USB cable to a Mac" : "");
        return;
    }
    bool full = !in->listen_any;
    // With no bridge but a USB index of 9, the main record is skipped, as index 0 would advertise
    // it everywhere, and only the USB record goes out.
    if (a && (in->listen_any || bridge))
        mw_bonjour_register(&recs->main_ref, bridge, in, address, full, port);
    // Registered whatever became of the main record, so one failure doesn't hold back the other.
    if (usb) mw_bonjour_register(&recs->usb_ref, usb, in, in->usb_address, full, port);
}
