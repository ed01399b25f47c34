// Network interfaces and link facts: the interface address list, the system's own kind of each
// interface (Ethernet, Wi-Fi, other), the USB device behind an interface, binding a socket to
// one interface, and the socket receive-buffer size as the kernel granted it.
//
// The interface list comes from getifaddrs; the kinds and USB facts from sysfs, read under a
// root folder (normally "/sys") that tests point at a fake tree. The interface list and the
// receive-buffer calls go through a backend that tests may replace. All functions may be
// called from any thread.
#pragma once

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

#define MW_IF_NAME_MAX 16 // 15 characters and a zero byte, as the kernel's own limit
#define MW_IF_LIST_MAX 128
#define MW_USB_NAME_MAX 256

constexpr unsigned MW_IF_UP = 1u;
constexpr unsigned MW_IF_LOOPBACK = 2u;

// One entry of the interface address list.
struct mw_if_addr {
    char name[MW_IF_NAME_MAX];
    unsigned index; // interface index, 0 when it cannot be had
    unsigned flags; // MW_IF_UP, MW_IF_LOOPBACK
    int family;     // AF_INET, AF_INET6, AF_PACKET or 0 for an entry without an address
    in_addr addr4;  // the address when family is AF_INET (network byte order)
};

struct mw_if_list {
    int count;
    mw_if_addr
        entry[MW_IF_LIST_MAX]; // in the system's order; the rest of a longer list is left out
};

// The interface address list; 0 or -1 when the system cannot give it.
int mw_if_list_read(mw_if_list *out);

// The system's kind of an interface, as its network-interface list sees it.
enum {
    MW_IF_KIND_UNLISTED = -1, // no such interface in the system's list
    MW_IF_KIND_OTHER = 0,     // listed, neither Ethernet nor Wi-Fi (bridges, tunnels, loopback)
    MW_IF_KIND_ETHERNET = 1,  // Ethernet with a device behind it
    MW_IF_KIND_WIFI = 2,      // IEEE 802.11
};
int mw_if_system_kind(const char *name);

// What the USB device behind an interface says of itself, searched from the interface's
// device up through its parents; each fact comes from the nearest device that has it.
struct mw_usb_facts {
    int has_vendor; // idVendor was found and is a hex number
    int32_t vendor;
    int has_product; // idProduct was found and is a hex number
    int32_t product;
    int has_name; // product was found; name holds it without its line end (UTF-8)
    char name[MW_USB_NAME_MAX];
};
// 0 with facts filled (some may be missing) when the interface has a device; -1 when there is
// no such interface or it has no device (virtual interfaces).
int mw_usb_facts_of_interface(const char *name, mw_usb_facts *out);

// Ties the socket to one interface (SO_BINDTODEVICE by the index's name). 0 or -1 with errno.
int mw_sock_bind_ifindex(int fd, unsigned index);
// The index of the interface a socket is tied to (a connection accepted on a tied listener is
// tied to the listener's interface, the one it came in on); 0 when it is tied to none.
// 0, or -1 with errno and *index 0.
int mw_sock_bound_ifindex(int fd, unsigned *index);

// Asks for a receive buffer of `bytes`. 0 or -1 with errno.
int mw_sock_set_rcvbuf(int fd, int bytes);
// The receive buffer the kernel granted, comparable with what was asked; -1 with errno.
// Linux books twice the asked size (half of it for its own overhead) and caps the request at
// net.core.rmem_max, so the read-back value is halved here.
int mw_sock_rcvbuf(int fd);

// Backend: the interface list and the receive-buffer calls. A member left null keeps the
// real system call.
struct mw_link_platform_ops {
    int (*if_list)(void *ctx, mw_if_list *out);
    int (*set_rcvbuf)(void *ctx, int fd, int bytes);
    int (*get_rcvbuf)(void *ctx, int fd);
};
// Installs a backend; null puts the real one back.
void mw_link_platform_use(const mw_link_platform_ops *ops, void *ctx);
// Root of the sysfs tree the kinds and USB facts are read from; null puts "/sys" back.
void mw_link_platform_sysfs_root(const char *root);
// The root in use, for the other readers of the same tree. 0, or -1 when it does not fit.
int mw_link_platform_sysfs_root_get(char *buf, size_t size);
