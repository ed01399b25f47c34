/*
 * Answers questions about Thunderbolt networking by reading small sysfs attributes below one root
 * folder. The link count first looks at bus services and turns to network interface drivers only
 * when no service matched. The two interface queries check the name before building a path from
 * it, then parse one attribute. Nothing is cached, so each call sees the tree as it is then.
 */
#include "platform/link/thunderbolt.h"

#include "platform/link/net_link.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr unsigned kIffUp = 0x1;
constexpr unsigned kIffRunning = 0x40;

std::string root() {
    char buf[PATH_MAX];
    if (mw_link_platform_sysfs_root_get(buf, sizeof buf) != 0) return "/sys";
    return buf;
}

// A small attribute without its line end; false when it cannot be read.
bool read_text(const std::string &path, std::string *out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[64];
    ssize_t n;
    do {
        // One read of at most 63 bytes; a longer attribute is cut there.
        n = read(fd, buf, sizeof buf - 1);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n < 0) return false;
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r'))
        n--;
    out->assign(buf, static_cast<size_t>(n));
    return true;
}

bool usable_name(const char *name) {
    // The name becomes one path component, so a slash or a dot name would lead out of class/net.
    // strnlen bounds the scan when the terminator is missing.
    return name && *name && strnlen(name, MW_IF_NAME_MAX) < MW_IF_NAME_MAX && !strchr(name, '/') &&
           strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

// Calls fn(entry name) for each entry of a folder; -1 when it cannot be opened for another
// reason than being absent (no Thunderbolt bus at all is not a failure).
template <typename Fn> int each_entry(const std::string &dir, Fn fn) {
    DIR *d = opendir(dir.c_str());
    if (!d) return errno == ENOENT ? 0 : -1;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        fn(e->d_name);
    }
    closedir(d);
    return 0;
}

} // namespace

int mw_tb_xdomain_links(void) {
    std::string base = root();
    int services = 0;
    int rc = each_entry(base + "/bus/thunderbolt/devices", [&](const char *name) {
        std::string key;
        if (read_text(base + "/bus/thunderbolt/devices/" + name + "/key", &key) && key == "network")
            services++;
    });
    if (rc != 0) return -1;
    // The two counts are never added, as one link could show up in both.
    if (services > 0) return services;
    int interfaces = 0;
    rc = each_entry(base + "/class/net", [&](const char *name) {
        char target[PATH_MAX];
        std::string link = base + "/class/net/" + name + "/device/driver";
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        // An interface without a driver link, such as loopback, lands here and is not counted.
        if (n <= 0) return;
        target[n] = '\0';
        const char *slash = strrchr(target, '/');
        if (strcmp(slash ? slash + 1 : target, "thunderbolt-net") == 0) interfaces++;
    });
    return rc != 0 ? -1 : interfaces;
}

int mw_if_media_active(const char *ifname) {
    if (!usable_name(ifname)) return -1;
    std::string carrier;
    if (!read_text(root() + "/class/net/" + ifname + "/carrier", &carrier)) return -1;
    if (carrier == "1") return 1;
    if (carrier == "0") return 0;
    return -1;
}

bool mw_if_up_and_running(const char *ifname) {
    if (!usable_name(ifname)) return false;
    std::string text;
    if (!read_text(root() + "/class/net/" + ifname + "/flags", &text) || text.empty()) return false;
    char *end = nullptr;
    // Base 16 accepts the 0x prefix: "0x1043" has both bits and gives true, "0x1003" lacks 0x40
    // and gives false.
    unsigned long flags = strtoul(text.c_str(), &end, 16);
    if (!end || *end != '\0') return false;
    return (flags & kIffUp) && (flags & kIffRunning);
}
