/*
 * Classifies the path under a connection or interface and ranks the listed links. A socket is
 * traced to the interface it is tied to, that index is looked up in the interface list, and the
 * name found there decides the kind. Failed steps on this path end in MW_LINK_KIND_OTHER, which a
 * restricted receiver does not accept. Choosing one link and ordering several share one selection
 * routine, so the two agree on preference.
 */
#include "receiver/link/link_kind.h"

#include "platform/link/net_link.h"
#include "receiver/link/addresses.h"
#include "receiver/link/net_text.h"
#include "receiver/link/usb_link.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

constexpr int kUsbBuffer = 8388608;
constexpr int kOtherBuffer = 4194304;
constexpr double kUsbSlowMs = 12.0;

// Lower is better; pick compares these ranks before it looks at names.
int rank_of(mw_link_kind kind) {
    if (kind == MW_LINK_KIND_THUNDERBOLT) return 0;
    if (kind == MW_LINK_KIND_USB) return 1;
    return 2;
}

// Chooses among the links whose `taken` entry is false.
int pick(const mw_link *links, int count, const bool *taken) {
    int best = -1;
    for (int i = 0; i < count; ++i) {
        const mw_link &l = links[i];
        // Links of kind OTHER are passed over like unusable ones, so a list holding nothing else
        // yields -1.
        if (taken[i] || !l.usable || l.kind == MW_LINK_KIND_OTHER) continue;
        if (best < 0) {
            best = i;
            continue;
        }
        const mw_link &b = links[best];
        int ra = rank_of(l.kind), rb = rank_of(b.kind);
        // Rank decides first, so a usable bridge0 on Thunderbolt (0) beats en5 on USB (1). Equal
        // ranks compare bytes, not numbers: en10 comes before en5 because '1' is below '5'. The
        // bound keeps the comparison inside the 16-byte field.
        if (ra < rb || (ra == rb && strncmp(l.ifname, b.ifname, sizeof l.ifname) < 0)) best = i;
    }
    return best;
}

} // namespace

mw_link_kind mw_link_kind_of_interface(const char *name) {
    if (!name || !name[0]) return MW_LINK_KIND_OTHER;
    if (mw_net_is_bridge_name(name)) return MW_LINK_KIND_THUNDERBOLT;
    int32_t vendor = 0, product = 0;
    char product_name[MW_USB_NAME_MAX];
    if (mw_usb_device_of_interface(name, &vendor, &product, product_name, sizeof product_name) ==
            0 &&
        mw_usb_facts_are_mac(vendor, product, product_name))
        return MW_LINK_KIND_USB;
    return MW_LINK_KIND_OTHER;
}

mw_link_kind mw_link_kind_of_socket(int fd, char *buf, size_t size) {
    // Written first so that the early return below still leaves readable text in buf.
    if (buf && size >= 2) memcpy(buf, "?", 2);
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len) != 0 || ss.ss_family != AF_INET)
        return MW_LINK_KIND_OTHER;
    in_addr local = reinterpret_cast<const sockaddr_in *>(&ss)->sin_addr;
    if (buf) mw_net_ipv4_text(local, buf, size);
    // The address the peer wrote to says nothing of where it is: a machine on the local network
    // may send to the bridge's address. Only the interface the connection is tied to counts,
    // named as the interface list names it.
    unsigned tied = 0;
    if (mw_sock_bound_ifindex(fd, &tied) != 0 || tied == 0) return MW_LINK_KIND_OTHER;
    auto list = std::make_unique<mw_if_list>();
    if (mw_if_list_read(list.get()) != 0) return MW_LINK_KIND_OTHER;
    for (int i = 0; i < list->count; ++i)
        if (list->entry[i].index == tied) return mw_link_kind_of_interface(list->entry[i].name);
    return MW_LINK_KIND_OTHER;
}

const char *mw_link_kind_name(mw_link_kind kind) {
    if (kind == MW_LINK_KIND_THUNDERBOLT) return "Thunderbolt";
    if (kind == MW_LINK_KIND_USB) return "USB";
    return "other";
}

bool mw_link_kind_accepted(mw_link_kind kind, bool restricted) {
    return !restricted || kind == MW_LINK_KIND_THUNDERBOLT || kind == MW_LINK_KIND_USB;
}

mw_link_kind mw_link_next_kind(mw_link_kind current, bool thunderbolt_available, double usb_ms) {
    if (current != MW_LINK_KIND_USB) return current;
    // The limit itself does not switch: 12.0 stays on USB, 12.1 moves. An infinite reading would
    // pass the comparison, so it is ruled out separately.
    if (thunderbolt_available && std::isfinite(usb_ms) && usb_ms > kUsbSlowMs)
        return MW_LINK_KIND_THUNDERBOLT;
    return MW_LINK_KIND_USB;
}

int mw_link_set_socket_buffers(int fd, mw_link_kind kind) {
    if (fd < 0) return -1;
    int bytes = kind == MW_LINK_KIND_USB ? kUsbBuffer : kOtherBuffer;
    // The two sizes are set in turn; if the second fails, -1 is returned with the send buffer
    // already changed.
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) != 0) return -1;
    return mw_sock_set_rcvbuf(fd, bytes) == 0 ? 0 : -1;
}

int mw_link_pick_best(const mw_link *links, int count) {
    if (!links || count <= 0) return -1;
    // make_unique zeroes the array, so no link starts out as taken.
    auto taken = std::make_unique<bool[]>(static_cast<size_t>(count));
    return pick(links, count, taken.get());
}

int mw_link_order(const mw_link *links, int count, int leave_out, int *out, int max) {
    if (!links || count <= 0 || !out || max <= 0) return 0;
    auto taken = std::make_unique<bool[]>(static_cast<size_t>(count));
    // An index outside the list, such as -1, leaves nothing out.
    if (leave_out >= 0 && leave_out < count) taken[leave_out] = true;
    int written = 0;
    while (written < max) {
        int i = pick(links, count, taken.get());
        if (i < 0) break;
        // Marking the winner makes the next round find the runner-up; without it the same index
        // would fill out.
        taken[i] = true;
        out[written++] = i;
    }
    return written;
}
