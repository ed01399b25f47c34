/*
 * Keeps the listening sockets in step with the network interfaces as they come, change and go. The
 * bridge and USB listeners share one routine, follow, which works on pointers into the receiver
 * record; the remaining interfaces have a table of slots matched by interface index. The follow
 * calls compare what is open with what is there now, so they are meant to be repeated, and they
 * return 1 when something changed. The address report stands apart and only looks up and prints
 * addresses.
 */
#include "receiver/program/usb_listener.h"

#include "platform/link/net_link.h"
#include "receiver/base/time_stamp.h"
#include "receiver/link/addresses.h"
#include "receiver/link/link_kind.h"
#include "receiver/link/listen.h"
#include "receiver/link/usb_link.h"

#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One listener tied to the interface of a cable, and the words its lines use.
struct CableListener {
    // The pointers lead into the receiver record, so the state outlives this struct, which is
    // built anew for each call. A negative *fd means no listener is open.
    int *fd;
    unsigned *ifindex;
    char *address;
    size_t address_size;
    char *ifname;
    size_t ifname_size;
    const char *closed;  // "[net] %s <closed> (%s %s)"
    const char *opened;  // "[net] %s <opened>: %s %s"
    const char *refused; // "[net] %s <refused> (%s %s)"
};

// Does not touch the descriptor: the caller closes it first, or knows that none is open.
void forget(const CableListener &l) {
    *l.ifindex = 0;
    l.address[0] = 0;
    l.ifname[0] = 0;
}

// Opens, keeps, moves or closes the listener as the cable's interface is found or not. A
// socket that cannot be tied to the interface is not kept: it would take connections from
// every interface.
int follow(const CableListener &l, bool found, const char *name, const char *address,
           unsigned index, unsigned short port) {
    // An open listener is kept only when both index and address are the same. A cable that comes
    // back with the same address but another index is closed and opened anew, as is one whose
    // address changed.
    if (found) {
        if (*l.fd < 0) {
            forget(l);
        } else if (*l.ifindex == index && strcmp(l.address, address) == 0) {
            return 0;
        }
    } else if (*l.fd < 0) {
        return 0;
    }
    if (*l.fd >= 0) {
        close(*l.fd);
        *l.fd = -1;
        // Logged before forget, which empties the name and address printed here.
        fprintf(stderr, "[net] %s %s (%s %s)\n", mw_main_time_stamp(), l.closed, l.ifname,
                l.address);
        forget(l);
        // The interface is gone, so closing was the whole change. Otherwise it goes on to open a
        // listener for the new index or address.
        if (!found) return 1;
    }
    int fd = mw_net_listen_addr(port, index, address);
    if (fd >= 0 && !mw_net_tied_to(fd, index)) {
        close(fd);
        fd = -1;
    }
    if (fd >= 0) {
        *l.fd = fd;
        *l.ifindex = index;
        snprintf(l.address, l.address_size, "%s", address);
        snprintf(l.ifname, l.ifname_size, "%s", name);
        fprintf(stderr, "[net] %s %s: %s %s\n", mw_main_time_stamp(), l.opened, name, address);
    } else {
        fprintf(stderr, "[net] %s %s (%s %s)\n", mw_main_time_stamp(), l.refused, name, address);
    }
    // A failed opening also returns 1. It leaves *l.fd at -1, so the next call that finds the
    // interface tries again and logs again.
    return 1;
}

} // namespace

int mw_usb_listener_follow(mw_receiver *r, unsigned short port) {
    if (!r->usb_link_on) return 0;
    char name[16] = {}, address[64] = {};
    unsigned index = 0;
    bool found = mw_usb_find_mac_interface(name, sizeof name, address, sizeof address, &index) == 0;
    CableListener l{&r->usb_listen_fd,
                    &r->usb_ifindex,
                    r->usb_address,
                    sizeof r->usb_address,
                    r->usb_ifname,
                    sizeof r->usb_ifname,
                    "USB cable listener closed",
                    "listening on the USB cable to a Mac too",
                    "could not listen on the USB cable"};
    return follow(l, found, name, address, index, port);
}

int mw_bridge_listener_follow(mw_receiver *r, unsigned short port) {
    if (r->listen_any) return 0;
    char name[16] = {}, address[64] = {};
    unsigned index = 0;
    bool found = mw_net_bridge_interface(name, sizeof name, address, sizeof address, &index) == 0;
    CableListener l{&r->bridge_listen_fd,
                    &r->bridge_listen_ifindex,
                    r->bridge_listen_address,
                    sizeof r->bridge_listen_address,
                    r->bridge_listen_ifname,
                    sizeof r->bridge_listen_ifname,
                    "Thunderbolt bridge listener closed",
                    "listening on the Thunderbolt bridge",
                    "could not listen on the Thunderbolt bridge"};
    return follow(l, found, name, address, index, port);
}

// Works in three passes: gather the wanted interface indexes, close the slots whose interface is
// no longer wanted, then open a listener for each wanted one that has none.
int mw_other_listeners_follow(mw_receiver *r, unsigned short port) {
    if (r->listen_any) return 0;
    // The names array points into this list, so it has to live until the last log line below.
    auto list = std::make_unique<mw_if_list>();
    // When the list cannot be read, the open listeners stay as they are instead of being taken for
    // unwanted.
    if (mw_if_list_read(list.get()) != 0) return 0;
    // The up interfaces with an IPv4 address that no listener of their own follows, each once:
    // the bridges are the bridge listener's, the USB cables to a Mac the USB listener's while
    // the USB link is on (with it off such a cable is still taken, as a USB cable, here).
    unsigned wanted[MW_OTHER_LISTENERS] = {};
    const char *names[MW_OTHER_LISTENERS] = {};
    int count = 0;
    // Stops once the table is full; interfaces later in the list then get no listener.
    for (int i = 0; i < list->count && count < MW_OTHER_LISTENERS; ++i) {
        const mw_if_addr &e = list->entry[i];
        if (e.family != AF_INET || e.index == 0 || !(e.flags & MW_IF_UP) ||
            (e.flags & MW_IF_LOOPBACK))
            continue;
        mw_link_kind kind = mw_link_kind_of_interface(e.name);
        if (kind == MW_LINK_KIND_THUNDERBOLT || (kind == MW_LINK_KIND_USB && r->usb_link_on))
            continue;
        // An interface with two IPv4 addresses has two entries with one index. One listener covers
        // both, because it is opened by index and not by address.
        bool seen = false;
        for (int j = 0; j < count && !seen; ++j)
            seen = wanted[j] == e.index;
        if (seen) continue;
        wanted[count] = e.index;
        names[count++] = e.name;
    }
    // Closing comes before opening, so a slot freed here can be used again in the same call.
    int changed = 0;
    for (int k = 0; k < MW_OTHER_LISTENERS; ++k) {
        if (r->other_listen_fd[k] < 0) continue;
        bool keep = false;
        for (int j = 0; j < count && !keep; ++j)
            keep = wanted[j] == r->other_ifindex[k];
        if (keep) continue;
        close(r->other_listen_fd[k]);
        r->other_listen_fd[k] = -1;
        r->other_ifindex[k] = 0;
        changed = 1;
    }
    for (int j = 0; j < count; ++j) {
        // With slot 0 open on index 4, the other slots free and 4 and 7 wanted, index 4 is found
        // open and skipped, and index 7 goes into slot 1.
        int free_slot = -1;
        bool open = false;
        for (int k = 0; k < MW_OTHER_LISTENERS; ++k) {
            if (r->other_listen_fd[k] >= 0 && r->other_ifindex[k] == wanted[j]) open = true;
            if (r->other_listen_fd[k] < 0 && free_slot < 0) free_slot = k;
        }
        if (open || free_slot < 0) continue;
        // Quiet when it fails: the kernel then refuses what comes in there, only without a line.
        int fd = mw_net_listen_quiet(port, wanted[j]);
        // The slot stays free and the result is not marked as changed, so the next call tries this
        // interface again.
        if (fd < 0) continue;
        r->other_listen_fd[free_slot] = fd;
        r->other_ifindex[free_slot] = wanted[j];
        fprintf(stderr, "[net] %s listening on %s too (refused there unless it is a cable)\n",
                mw_main_time_stamp(), names[j]);
        changed = 1;
    }
    return changed;
}

void mw_other_listeners_close(mw_receiver *r) {
    // Each slot ends at -1 and index 0, the state the follow call treats as free, so a second call
    // closes nothing.
    for (int k = 0; k < MW_OTHER_LISTENERS; ++k) {
        if (r->other_listen_fd[k] >= 0) close(r->other_listen_fd[k]);
        r->other_listen_fd[k] = -1;
        r->other_ifindex[k] = 0;
    }
}

int mw_cable_listeners_follow(mw_receiver *r, unsigned short port) {
    // Both calls are made before the results are joined. Writing them straight into the || would
    // skip the USB listener whenever the bridge one had changed.
    int bridge = mw_bridge_listener_follow(r, port);
    int usb = mw_usb_listener_follow(r, port);
    return bridge || usb ? 1 : 0;
}

void mw_address_report(char slots[5][64], int port, FILE *out) {
    // Cleared first, so a lookup that writes nothing leaves an empty string, which the loop below
    // reads as no address.
    memset(slots, 0, 5 * 64);
    mw_net_bridge_addresses(slots[0], 64);
    mw_net_usb_ncm_address(slots[1], 64);
    mw_net_lan_address(slots[2], 64);
    mw_net_ethernet_address(slots[3], 64);
    mw_net_wifi_address(slots[4], 64);
    static const char *const kNames[5] = {"Thunderbolt Bridge", "Direct USB-NCM", "Local network",
                                          "Ethernet", "Wi-Fi"};
    static const char *const kMissing[3] = {"no bridge IP detected (169.254.x.x)",
                                            "no direct USB-NCM/link-local IP detected",
                                            "no LAN IP detected (RFC1918 IPv4)"};
    // Slots and kNames share their order. Only the first three have a warning; a missing Ethernet
    // or Wi-Fi address prints nothing.
    for (int i = 0; i < 5; i++) {
        if (slots[i][0])
            fprintf(out, "MarlowaveReceiver: %s IP = %s\n", kNames[i], slots[i]);
        else if (i < 3)
            fprintf(out, "MarlowaveReceiver: warning, %s\n", kMissing[i]);
    }
    fprintf(out, "MarlowaveReceiver: listening on TCP port %d\n", port);
    // Standard output to a pipe or file is buffered, so without the flush these lines could appear
    // much later.
    fflush(out);
}
