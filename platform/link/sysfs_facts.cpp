// Interface kinds and USB device facts from sysfs.
#include "platform/link/net_link.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex g_root_lock;
std::string g_root = "/sys";

std::string sysfs_root() {
    std::lock_guard<std::mutex> hold(g_root_lock);
    return g_root;
}

// Interface names come from the system, but they end up in paths: no separators, no dots.
bool usable_ifname(const char *name) {
    if (!name || !*name) return false;
    size_t n = strnlen(name, MW_IF_NAME_MAX);
    if (n >= MW_IF_NAME_MAX) return false;
    if (strchr(name, '/')) return false;
    return strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Reads a small attribute file into buf (zero-terminated, line end removed).
bool read_attr(const std::string &path, char *buf, size_t size) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n;
    do {
        n = read(fd, buf, size - 1);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n < 0) return false;
    buf[n] = '\0';
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r'))
        buf[--n] = '\0';
    return true;
}

// sysfs ids are bare hex digits ("05ac"); anything else is not a number.
bool parse_hex_id(const char *text, int32_t *out) {
    if (!*text) return false;
    uint64_t value = 0;
    for (const char *p = text; *p; ++p) {
        int d;
        if (*p >= '0' && *p <= '9')
            d = *p - '0';
        else if (*p >= 'a' && *p <= 'f')
            d = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F')
            d = *p - 'A' + 10;
        else
            return false;
        value = value * 16 + static_cast<uint64_t>(d);
        if (value > INT32_MAX) return false;
    }
    *out = static_cast<int32_t>(value);
    return true;
}

std::string real_path(const std::string &path) {
    char buf[PATH_MAX];
    if (!realpath(path.c_str(), buf)) return {};
    return buf;
}

} // namespace

void mw_link_platform_sysfs_root(const char *root) {
    std::lock_guard<std::mutex> hold(g_root_lock);
    g_root = (root && *root) ? root : "/sys";
}

int mw_link_platform_sysfs_root_get(char *buf, size_t size) {
    std::string root = sysfs_root();
    if (!buf || root.size() >= size) return -1;
    memcpy(buf, root.c_str(), root.size() + 1);
    return 0;
}

int mw_if_system_kind(const char *name) {
    if (!usable_ifname(name)) return MW_IF_KIND_UNLISTED;
    std::string dir = sysfs_root() + "/class/net/" + name;
    if (!exists(dir)) return MW_IF_KIND_UNLISTED;
    if (exists(dir + "/wireless") || exists(dir + "/phy80211")) return MW_IF_KIND_WIFI;
    char type[16];
    if (read_attr(dir + "/type", type, sizeof type) && strcmp(type, "1") == 0 &&
        exists(dir + "/device"))
        return MW_IF_KIND_ETHERNET;
    return MW_IF_KIND_OTHER;
}

int mw_usb_facts_of_interface(const char *name, mw_usb_facts *out) {
    if (!out) return -1;
    memset(out, 0, sizeof *out);
    if (!usable_ifname(name)) return -1;
    std::string root = real_path(sysfs_root());
    if (root.empty()) return -1;
    std::string dir = real_path(sysfs_root() + "/class/net/" + name + "/device");
    // The search never leaves the tree it was pointed at.
    if (dir.empty() || dir.compare(0, root.size() + 1, root + "/") != 0) return -1;

    // The nearest device holding a fact decides it, even when its value is not a number.
    bool seen_vendor = false, seen_product = false;
    char text[MW_USB_NAME_MAX];
    while (dir.size() > root.size()) {
        if (!seen_vendor && read_attr(dir + "/idVendor", text, sizeof text)) {
            seen_vendor = true;
            out->has_vendor = parse_hex_id(text, &out->vendor) ? 1 : 0;
        }
        if (!seen_product && read_attr(dir + "/idProduct", text, sizeof text)) {
            seen_product = true;
            out->has_product = parse_hex_id(text, &out->product) ? 1 : 0;
        }
        if (!out->has_name && read_attr(dir + "/product", out->name, sizeof out->name))
            out->has_name = 1;
        if (seen_vendor && seen_product && out->has_name) break;
        dir.erase(dir.rfind('/'));
    }
    return 0;
}
