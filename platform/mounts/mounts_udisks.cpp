// The desktop's "do not show" hint of a block device: UDisks2's Block.HintIgnore, asked on the
// system bus (DBUS_SYSTEM_BUS_ADDRESS honoured) over a connection of the call's own, bounded
// by one second, so a bus or daemon that does not answer costs at most that.
#include "platform/mounts/mounts.h"

#include "platform/bus/bus_open.h"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr uint64_t kCallTimeoutUs = 1000000;

// UDisks names a block device's object after the device node's name, every byte other than a
// letter, a digit or "_" written as "_xx" ("dm-0" is "dm_2d0").
bool object_path(const char *source, std::string *out) {
    char *real = realpath(source, nullptr);
    const std::string node = real ? real : source;
    free(real);
    if (node.compare(0, 5, "/dev/") != 0) return false;
    const size_t slash = node.rfind('/');
    const std::string name = node.substr(slash + 1);
    if (name.empty()) return false;
    *out = "/org/freedesktop/UDisks2/block_devices/";
    static const char kHex[] = "0123456789abcdef";
    for (unsigned char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '_') {
            *out += static_cast<char>(c);
        } else {
            *out += '_';
            *out += kHex[c >> 4];
            *out += kHex[c & 15];
        }
    }
    return true;
}

} // namespace

int mw_mounts_udisks_hint_ignore(const char *source) {
    std::string path;
    if (!source || !object_path(source, &path)) return -1;
    sd_bus *bus = nullptr;
    if (mw_bus_open_system(&bus, kCallTimeoutUs) < 0) return -1;
    sd_bus_error err = SD_BUS_ERROR_NULL;
    int hint = 0;
    // A reply of another type fails the read, and counts as not known.
    const int r = sd_bus_get_property_trivial(bus, "org.freedesktop.UDisks2", path.c_str(),
                                              "org.freedesktop.UDisks2.Block", "HintIgnore", &err,
                                              'b', &hint);
    sd_bus_error_free(&err);
    sd_bus_flush_close_unref(bus);
    if (r < 0) return -1;
    return hint ? 1 : 0;
}
