/*
 * Scans a folder of HID device entries and reduces its pointing devices to two product IDs packed
 * into one 64-bit value. The entry name gives bus, vendor and product; the uevent text and the
 * relative-axis masks then decide between trackpad, mouse and neither. Accepted devices are folded
 * into one accumulator per kind, and the pair is packed when the folder is done. Nothing is kept
 * between calls.
 */
#include "receiver/input/device_census.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>

namespace {

constexpr unsigned kBusUsb = 0x0003, kBusBluetooth = 0x0005;
constexpr unsigned kApple = 1452, kAppleBluetooth = 76;

// Reads at most 511 bytes. A file that cannot be opened gives the same empty string as an empty
// one, so callers handle both alike.
std::string read_small(const std::string &path) {
    FILE *f = fopen(path.c_str(), "r");
    if (!f) return {};
    char buf[512];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    return buf;
}

bool contains_trackpad(std::string name) {
    for (char &ch : name)
        ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    return name.find("trackpad") != std::string::npos;
}

// The HID name from the device's uevent ("HID_NAME=...").
std::string hid_name(const std::string &dev) {
    std::string ev = read_small(dev + "/uevent");
    size_t at = ev.find("HID_NAME=");
    if (at == std::string::npos) return {};
    size_t end = ev.find('\n', at);
    return ev.substr(at + 9, end == std::string::npos ? end : end - at - 9);
}

// Whether one of the device's input nodes has relative X and Y (bits 0 and 1 of the last word
// of its "rel" capability mask).
bool has_rel_xy(const std::string &dev) {
    std::string input = dev + "/input";
    DIR *d = opendir(input.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent *e = readdir(d)) {
        if (strncmp(e->d_name, "input", 5) != 0) continue;
        std::string rel = read_small(input + "/" + e->d_name + "/capabilities/rel");
        size_t last = rel.find_last_not_of(" \n");
        if (last == std::string::npos) continue;
        size_t start = rel.find_last_of(' ', last);
        // For "1 103\n" the last word starts after the space and is "103"; 0x103 has bits 0 and 1
        // set, so the node has both axes.
        std::string word = rel.substr(start == std::string::npos ? 0 : start + 1,
                                      last - (start == std::string::npos ? 0 : start + 1) + 1);
        unsigned long bits = strtoul(word.c_str(), nullptr, 16);
        if ((bits & 3) == 3) found = true;
    }
    closedir(d);
    return found;
}

// Folds the IDs of one kind. Products 5 and 5 give 5; 5 and 6 give 0, and that 0 stays whatever
// follows. A non-Apple device is added as 0, so it also cancels an Apple one.
struct kind_id {
    bool seen = false;
    uint32_t id = 0;
    void add(uint32_t v) {
        if (!seen) id = v;
        else if (id != v) id = 0;
        seen = true;
    }
};

} // namespace

uint64_t mw_input_hid_census(const char *root) {
    if (!root) root = MW_HID_DEVICES_ROOT;
    DIR *d = opendir(root);
    if (!d) return 0;
    kind_id mouse, trackpad;
    while (dirent *e = readdir(d)) {
        unsigned bus = 0, vendor = 0, product = 0, index = 0;
        char tail = 0;
        // The fifth conversion catches a name that goes on after the index: it makes the result 5,
        // and the entry is skipped, as are "." and "..".
        if (sscanf(e->d_name, "%4x:%4x:%4x.%4x%c", &bus, &vendor, &product, &index, &tail) != 4)
            continue;
        if (bus != kBusUsb && bus != kBusBluetooth) continue;
        std::string dev = std::string(root) + "/" + e->d_name;
        bool pad = contains_trackpad(hid_name(dev));
        if (!pad && !has_rel_xy(dev)) continue;
        // Vendor 76 counts as Apple on Bluetooth only, because USB numbers its vendors separately.
        bool apple = vendor == kApple || (bus == kBusBluetooth && vendor == kAppleBluetooth);
        (pad ? trackpad : mouse).add(apple ? product : 0);
    }
    closedir(d);
    return static_cast<uint64_t>(trackpad.id) << 32 | mouse.id;
}
