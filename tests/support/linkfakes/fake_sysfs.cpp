/*
 * Stands in for the system side of the link layer: a folder tree that replaces sysfs, and
 * callbacks that replace the interface list and the receive-buffer calls. FakeSysfs points the
 * link layer at its tree when constructed, and its add functions then create the interface folder
 * and, where there is a device, the link to it. FakeLinkBackend registers itself as the callback
 * context and answers from values the test sets. Both undo their registration in the destructor,
 * so they must outlive the code under test.
 */
#include "tests/support/linkfakes/fake_sysfs.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/socket.h>

namespace fs = std::filesystem;

namespace linkfake {

namespace {

void put(const fs::path &file, const std::string &text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

} // namespace

FakeSysfs::FakeSysfs() {
    std::string tmpl = (fs::temp_directory_path() / "mw-sysfs-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so tmpl holds the real folder name afterwards.
    if (!mkdtemp(tmpl.data())) abort();
    root_ = tmpl;
    fs::create_directories(root_ / "class" / "net");
    fs::create_directories(root_ / "devices");
    mw_link_platform_sysfs_root(root_.c_str());
}

FakeSysfs::~FakeSysfs() {
    // The link layer is turned away from the tree before the tree goes. The error code keeps a
    // failed removal from throwing out of the destructor.
    mw_link_platform_sysfs_root(nullptr);
    std::error_code ec;
    fs::remove_all(root_, ec);
}

fs::path FakeSysfs::net_dir(const std::string &ifname, const std::string &type) {
    fs::path dir = root_ / "class" / "net" / ifname;
    fs::create_directories(dir);
    put(dir / "type", type + "\n");
    return dir;
}

// The interface folder must already exist, so callers run net_dir first. The link is relative, as
// in sysfs, and for eth0 starts with ../../../devices, so it resolves inside the tree. A second
// device link for the same name throws.
void FakeSysfs::link_device(const std::string &ifname, const fs::path &device) {
    fs::create_directories(device);
    fs::path link = root_ / "class" / "net" / ifname / "device";
    fs::create_symlink(fs::relative(device, link.parent_path()), link);
}

void FakeSysfs::add_usb_interface(const std::string &ifname, const UsbDevice &dev) {
    int port = next_port_++;
    // A root hub above the device carries facts of its own, which must not be taken.
    fs::path hub = root_ / "devices" / "pci0000:00" / "0000:00:14.0" / "usb1";
    put(hub / "idVendor", "1d6b\n");
    put(hub / "idProduct", "0002\n");
    put(hub / "product", "xHCI Host Controller\n");
    // The first port gives device 1-1 with interface folder 1-1:1.0. The link goes to the
    // interface folder, so a reader has to climb one level to find the USB facts.
    std::string devname = "1-" + std::to_string(port);
    fs::path device = hub / devname;
    fs::create_directories(device);
    if (!dev.vendor.empty()) put(device / "idVendor", dev.vendor + "\n");
    if (!dev.product.empty()) put(device / "idProduct", dev.product + "\n");
    if (!dev.name.empty()) put(device / "product", dev.name + "\n");
    net_dir(ifname, "1");
    link_device(ifname, device / (devname + ":1.0"));
}

void FakeSysfs::add_pci_ethernet(const std::string &ifname) {
    // The counter is shared by the USB, PCI and Wi-Fi functions, so no two interfaces get the same
    // device folder.
    fs::path device =
        root_ / "devices" / "pci0000:00" / ("0000:00:1f." + std::to_string(next_port_++));
    put(device / "vendor", "0x8086\n");
    put(device / "device", "0x15b8\n");
    net_dir(ifname, "1");
    link_device(ifname, device);
}

void FakeSysfs::add_wifi(const std::string &ifname) {
    fs::path device =
        root_ / "devices" / "pci0000:00" / ("0000:02:00." + std::to_string(next_port_++));
    put(device / "vendor", "0x14e4\n");
    fs::path dir = net_dir(ifname, "1");
    // The type file reads 1 for all the interfaces made here; this folder is what marks the Wi-Fi
    // one.
    fs::create_directories(dir / "wireless");
    link_device(ifname, device);
}

void FakeSysfs::add_virtual(const std::string &ifname) {
    net_dir(ifname, "1");
}

void FakeSysfs::add_escaping(const std::string &ifname, const fs::path &outside) {
    net_dir(ifname, "1");
    // The target is used exactly as given and is not created, so it should be an absolute path.
    fs::create_symlink(outside, root_ / "class" / "net" / ifname / "device");
}

FakeLinkBackend::FakeLinkBackend() {
    // The table is static, so it stays valid for as long as the link layer holds its address.
    static const mw_link_platform_ops ops = {&FakeLinkBackend::list_cb, &FakeLinkBackend::set_cb,
                                             &FakeLinkBackend::get_cb};
    mw_link_platform_use(&ops, this);
}

FakeLinkBackend::~FakeLinkBackend() {
    mw_link_platform_use(nullptr, nullptr);
}

void FakeLinkBackend::set_interfaces(std::vector<Iface> list) {
    std::lock_guard<std::mutex> hold(lock_);
    list_ = std::move(list);
}

std::vector<int> FakeLinkBackend::asked() const {
    std::lock_guard<std::mutex> hold(lock_);
    return asked_;
}

int FakeLinkBackend::list_cb(void *ctx, mw_if_list *out) {
    auto *self = static_cast<FakeLinkBackend *>(ctx);
    std::lock_guard<std::mutex> hold(self->lock_);
    if (self->fail_list) return -1;
    unsigned next_index = 1;
    for (const Iface &i : self->list_) {
        if (out->count >= MW_IF_LIST_MAX) break;
        mw_if_addr &e = out->entry[out->count++];
        memset(&e, 0, sizeof e);
        snprintf(e.name, sizeof e.name, "%s", i.name.c_str());
        // An entry without an index takes the previous one plus 1: indexes 0, 7, 0 come out as 1,
        // 7, 8.
        e.index = i.index ? i.index : next_index;
        next_index = e.index + 1;
        e.flags = (i.up ? MW_IF_UP : 0u) | (i.loopback ? MW_IF_LOOPBACK : 0u);
        e.family = i.family ? i.family : (i.ipv4.empty() ? AF_INET6 : AF_INET);
        // A malformed address is a mistake in the test, so it stops the program. This includes
        // family AF_INET with an empty ipv4.
        if (e.family == AF_INET && inet_pton(AF_INET, i.ipv4.c_str(), &e.addr4) != 1) abort();
    }
    return 0;
}

int FakeLinkBackend::set_cb(void *ctx, int, int bytes) {
    auto *self = static_cast<FakeLinkBackend *>(ctx);
    std::lock_guard<std::mutex> hold(self->lock_);
    // Recorded before the refusal check, so asked also shows refused sizes. With refuse_above at
    // 1000, a request for 4000 fails and leaves granted_ alone, while 500 is granted.
    self->asked_.push_back(bytes);
    if (self->refuse_above > 0 && bytes > self->refuse_above) {
        errno = ENOBUFS;
        return -1;
    }
    self->granted_ = bytes;
    return 0;
}

int FakeLinkBackend::get_cb(void *ctx, int) {
    auto *self = static_cast<FakeLinkBackend *>(ctx);
    std::lock_guard<std::mutex> hold(self->lock_);
    if (self->fail_readback) {
        errno = EBADF;
        return -1;
    }
    return self->granted_;
}

} // namespace linkfake
