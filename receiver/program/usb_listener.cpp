#include "receiver/program/usb_listener.h"

#include "receiver/base/time_stamp.h"
#include "receiver/link/addresses.h"
#include "receiver/link/listen.h"
#include "receiver/link/usb_link.h"

#include <cstring>
#include <unistd.h>

int mw_usb_listener_follow(mw_receiver *r, unsigned short port) {
    if (!r->usb_link_on) return 0;
    char name[16] = {}, address[64] = {};
    unsigned index = 0;
    bool found = mw_usb_find_mac_interface(name, sizeof name, address, sizeof address, &index) == 0;
    if (found) {
        if (r->usb_listen_fd < 0) {
            r->usb_ifindex = 0;
            r->usb_address[0] = 0;
            r->usb_ifname[0] = 0;
        } else if (r->usb_ifindex == index && strcmp(r->usb_address, address) == 0) {
            return 0;
        }
    } else if (r->usb_listen_fd < 0) {
        return 0;
    }
    if (r->usb_listen_fd >= 0) {
        close(r->usb_listen_fd);
        r->usb_listen_fd = -1;
        fprintf(stderr, "[net] %s USB cable listener closed (%s %s)\n", mw_main_time_stamp(),
                r->usb_ifname, r->usb_address);
        r->usb_ifindex = 0;
        r->usb_address[0] = 0;
        r->usb_ifname[0] = 0;
        if (!found) return 1;
    }
    int fd = mw_net_listen_addr(port, index, address);
    if (fd >= 0) {
        r->usb_listen_fd = fd;
        r->usb_ifindex = index;
        snprintf(r->usb_address, sizeof r->usb_address, "%s", address);
        snprintf(r->usb_ifname, sizeof r->usb_ifname, "%s", name);
        fprintf(stderr, "[net] %s listening on the USB cable to a Mac too: %s %s\n",
                mw_main_time_stamp(), name, address);
    } else {
        fprintf(stderr, "[net] %s could not listen on the USB cable (%s %s)\n",
                mw_main_time_stamp(), name, address);
    }
    return 1;
}

void mw_address_report(char slots[5][64], int port, FILE *out) {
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
    for (int i = 0; i < 5; i++) {
        if (slots[i][0])
            fprintf(out, "MarlowaveReceiver: %s IP = %s\n", kNames[i], slots[i]);
        else if (i < 3)
            fprintf(out, "MarlowaveReceiver: warning, %s\n", kMissing[i]);
    }
    fprintf(out, "MarlowaveReceiver: listening on TCP port %d\n", port);
    fflush(out);
}
