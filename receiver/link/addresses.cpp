/*
 * Picks one address or interface index out of the system's interface list for each kind of path.
 * Each public lookup reads its own list through read_list, walks it in the order given and stops
 * at the first entry that suits; only the bridge address lookups go on, to prefer a link-local
 * entry. Nothing is kept between calls, so two calls in a row can see different interfaces. A list
 * that can't be read gives the same result as one with no match.
 */
#include "receiver/link/addresses.h"

#include "platform/link/net_link.h"
#include "receiver/link/net_text.h"

#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

constexpr int kBridgeCollectMax = 16;

bool private_ipv4(in_addr a) {
    uint32_t h = ntohl(a.s_addr);
    unsigned o1 = h >> 24, o2 = (h >> 16) & 0xff;
    return o1 == 10 || (o1 == 172 && o2 >= 16 && o2 <= 31) || (o1 == 192 && o2 == 168);
}

// Interfaces that never carry a sender's local path.
bool skipped_for_private(const char *name) {
    return mw_net_has_prefix(name, "lo") || mw_net_has_prefix(name, "utun") ||
           mw_net_has_prefix(name, "awdl") || mw_net_has_prefix(name, "llw");
}

// The list is owned by the caller's pointer; entries picked from it are valid only while that
// pointer lives.
std::unique_ptr<mw_if_list> read_list() {
    auto list = std::make_unique<mw_if_list>();
    if (mw_if_list_read(list.get()) != 0) return nullptr;
    return list;
}

} // namespace

bool mw_net_is_bridge_name(const char *name) {
    if (!mw_net_has_prefix(name, "bridge")) return false;
    const char *p = name + 6;
    if (!*p) return false;
    unsigned value = 0;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<unsigned>(*p - '0');
        // Tested at each digit, so value never exceeds 989 and a long name can't wrap it back into
        // range. "bridge007" counts as 7 and passes; "bridge100" fails at its last digit.
        if (value >= 100) return false;
    }
    return true;
}

namespace {

// The bridge entry whose address is the bridge's: the first, replaced once by a link-local one
// when the first is routed (link-local is the cable's own address).
const mw_if_addr *bridge_entry(const mw_if_list &list) {
    const mw_if_addr *chosen = nullptr;
    bool replaced = false;
    int collected = 0;
    // Only IPv4 bridge entries count towards the limit of 16; other interfaces are passed over
    // freely.
    for (int i = 0; i < list.count && collected < kBridgeCollectMax; ++i) {
        const mw_if_addr &e = list.entry[i];
        if (e.family != AF_INET || !mw_net_is_bridge_name(e.name)) continue;
        ++collected;
        if (!chosen)
            chosen = &e;
        else if (!replaced && !mw_net_is_link_local(chosen->addr4) &&
                 mw_net_is_link_local(e.addr4)) {
            chosen = &e;
            replaced = true;
        }
    }
    return chosen;
}

} // namespace

int mw_net_bridge_addresses(char *buf, size_t size) {
    auto list = read_list();
    const mw_if_addr *chosen = list ? bridge_entry(*list) : nullptr;
    if (!chosen) return -1;
    return mw_net_ipv4_text(chosen->addr4, buf, size);
}

int mw_net_bridge_interface(char *ifname, size_t ifname_size, char *address, size_t address_size,
                            unsigned *ifindex) {
    auto list = read_list();
    const mw_if_addr *chosen = list ? bridge_entry(*list) : nullptr;
    // Index 0 names no interface, so an entry without an index is no use to a caller that binds to
    // it.
    if (!chosen || chosen->index == 0) return -1;
    if (ifname) {
        // The length is bounded by the array, in case a name fills it without a terminator.
        // Equality with ifname_size is refused too, since the terminator needs one more byte.
        size_t n = strnlen(chosen->name, sizeof chosen->name);
        if (n >= ifname_size) return -1;
        memcpy(ifname, chosen->name, n);
        ifname[n] = '\0';
    }
    // The name may already have been written when this fails, so outputs mean nothing after -1.
    if (address && mw_net_ipv4_text(chosen->addr4, address, address_size) != 0) return -1;
    if (ifindex) *ifindex = chosen->index;
    return 0;
}

// Takes the first IPv4 bridge entry without bridge_entry's preference for link-local, so with
// several bridges it can name another interface than mw_net_bridge_interface does.
unsigned mw_net_bridge_ifindex(void) {
    auto list = read_list();
    if (!list) return 0;
    for (int i = 0; i < list->count; ++i) {
        const mw_if_addr &e = list->entry[i];
        if (e.family == AF_INET && mw_net_is_bridge_name(e.name)) return e.index;
    }
    return 0;
}

unsigned mw_net_loopback_ifindex(void) {
    auto list = read_list();
    if (!list) return 0;
    for (int i = 0; i < list->count; ++i) {
        const mw_if_addr &e = list->entry[i];
        // Goes by the flag, not the name, and accepts an entry of any address family.
        if ((e.flags & MW_IF_LOOPBACK) && e.index != 0) return e.index;
    }
    return 0;
}

int mw_net_usb_ncm_address(char *buf, size_t size) {
    auto list = read_list();
    if (!list) return -1;
    for (int i = 0; i < list->count; ++i) {
        const mw_if_addr &e = list->entry[i];
        if (e.family != AF_INET) continue;
        // These are prefixes, so "en" covers "en5" as well as "enp3s0". A routed address on such
        // an interface is passed over by the link-local test.
        if (!mw_net_has_prefix(e.name, "en") && !mw_net_has_prefix(e.name, "eth")) continue;
        if (mw_net_is_link_local(e.addr4)) return mw_net_ipv4_text(e.addr4, buf, size);
    }
    return -1;
}

int mw_net_private_address(char *buf, size_t size, bool wifi) {
    auto list = read_list();
    if (!list) return -1;
    const int wanted = wifi ? MW_IF_KIND_WIFI : MW_IF_KIND_ETHERNET;
    for (int i = 0; i < list->count; ++i) {
        const mw_if_addr &e = list->entry[i];
        if (e.family != AF_INET || skipped_for_private(e.name)) continue;
        // The name can't tell Wi-Fi from Ethernet, as both may be "en" and a number, so the system
        // is asked for the kind.
        int kind = mw_if_system_kind(e.name);
        if (kind == MW_IF_KIND_UNLISTED) continue;
        if (kind == wanted && private_ipv4(e.addr4)) return mw_net_ipv4_text(e.addr4, buf, size);
    }
    return -1;
}

int mw_net_ethernet_address(char *buf, size_t size) {
    return mw_net_private_address(buf, size, false);
}

int mw_net_wifi_address(char *buf, size_t size) {
    return mw_net_private_address(buf, size, true);
}

int mw_net_lan_address(char *buf, size_t size) {
    // Any failure of the wired lookup moves on to Wi-Fi, which then writes the same buffer.
    if (mw_net_ethernet_address(buf, size) == 0) return 0;
    return mw_net_wifi_address(buf, size);
}
