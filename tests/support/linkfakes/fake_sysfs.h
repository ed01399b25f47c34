// A fake sysfs tree in a temporary folder, laid out as Linux lays out network interfaces and
// their USB devices, and a fake interface list and receive-buffer backend for the link layer.
// Both install themselves into the link layer for the life of the object.
#pragma once

#include "platform/link/net_link.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace linkfake {

struct UsbDevice {
    std::string vendor = "05ac";  // idVendor text as sysfs writes it; empty leaves the file out
    std::string product = "1905"; // idProduct text; empty leaves it out
    std::string name = "Mac";     // product text; empty leaves it out
};

class FakeSysfs {
  public:
    FakeSysfs();  // makes the tree and points the link layer at it
    ~FakeSysfs(); // puts "/sys" back and removes the tree
    FakeSysfs(const FakeSysfs &) = delete;
    FakeSysfs &operator=(const FakeSysfs &) = delete;

    const std::filesystem::path &root() const { return root_; }

    // An Ethernet interface on a USB device (interface folder below the device, a hub above).
    void add_usb_interface(const std::string &ifname, const UsbDevice &dev);
    // An Ethernet interface on a PCI device (no USB facts).
    void add_pci_ethernet(const std::string &ifname);
    // A Wi-Fi interface on a PCI device.
    void add_wifi(const std::string &ifname);
    // A virtual interface: no device link (bridges, veth, loopback).
    void add_virtual(const std::string &ifname);
    // An interface whose device link points outside the tree.
    void add_escaping(const std::string &ifname, const std::filesystem::path &outside);

  private:
    std::filesystem::path net_dir(const std::string &ifname, const std::string &type);
    void link_device(const std::string &ifname, const std::filesystem::path &device);
    std::filesystem::path root_;
    int next_port_ = 1;
};

// One interface address entry; address empty means an entry without an IPv4 address.
struct Iface {
    std::string name;
    std::string ipv4;
    unsigned index = 0;
    bool up = true;
    bool loopback = false;
    int family = 0; // 0: AF_INET when ipv4 is set, else AF_INET6
};

class FakeLinkBackend {
  public:
    FakeLinkBackend();
    ~FakeLinkBackend();
    FakeLinkBackend(const FakeLinkBackend &) = delete;
    FakeLinkBackend &operator=(const FakeLinkBackend &) = delete;

    // The interface list; `fail_list` makes it unavailable.
    void set_interfaces(std::vector<Iface> list);
    bool fail_list = false;

    // Receive-buffer sizes above this are refused with ENOBUFS; 0 accepts everything.
    int refuse_above = 0;
    bool fail_readback = false;
    std::vector<int> asked() const;

  private:
    static int list_cb(void *ctx, mw_if_list *out);
    static int set_cb(void *ctx, int fd, int bytes);
    static int get_cb(void *ctx, int fd);
    mutable std::mutex lock_;
    std::vector<Iface> list_;
    std::vector<int> asked_;
    int granted_ = -1;
};

} // namespace linkfake
