// A device's identity outside the stack: the modalias' vendor and product, and whether the same
// product is plugged in by USB.
#include "platform/bluetooth/bluetooth.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>

namespace {

// Four hex digits after the letter at *p: the value, else -1.
int hex4(const char *&p, char letter) {
    if (*p != letter && *p != letter - 'a' + 'A') return -1;
    ++p;
    int v = 0;
    for (int i = 0; i < 4; ++i, ++p) {
        const char c = *p;
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return -1;
        v = v * 16 + d;
    }
    return v;
}

// A sysfs attribute of four hex digits; -1 when it cannot be read.
int read_id(const std::string &path) {
    FILE *f = fopen(path.c_str(), "re");
    if (!f) return -1;
    char text[16] = "";
    const bool ok = fgets(text, sizeof text, f) != nullptr;
    fclose(f);
    if (!ok) return -1;
    char *end = nullptr;
    const unsigned long v = strtoul(text, &end, 16);
    if (end == text || v > 0xFFFF) return -1;
    return static_cast<int>(v);
}

} // namespace

int mw_bluetooth_modalias(const char *modalias, int *source, uint16_t *vendor, uint16_t *product) {
    if (!modalias) return -1;
    int src;
    const char *p;
    if (strncmp(modalias, "bluetooth:", 10) == 0) {
        src = 1;
        p = modalias + 10;
    } else if (strncmp(modalias, "usb:", 4) == 0) {
        src = 2;
        p = modalias + 4;
    } else {
        return -1;
    }
    const int v = hex4(p, 'v');
    if (v < 0) return -1;
    const int pr = hex4(p, 'p');
    if (pr < 0) return -1;
    if (source) *source = src;
    if (vendor) *vendor = static_cast<uint16_t>(v);
    if (product) *product = static_cast<uint16_t>(pr);
    return 0;
}

int mw_bluetooth_usb_present(const char *root, uint16_t vendor, uint16_t product) {
    const std::string base = std::string(root ? root : "/sys") + "/bus/usb/devices";
    DIR *dir = opendir(base.c_str());
    if (!dir) return 0;
    int found = 0;
    // A bound on the entries looked at, so a strange tree cannot hold the worker.
    for (int n = 0; n < 4096 && !found; ++n) {
        const dirent *e = readdir(dir);
        if (!e) break;
        if (e->d_name[0] == '.') continue;
        const std::string dev = base + "/" + e->d_name;
        found = read_id(dev + "/idVendor") == vendor && read_id(dev + "/idProduct") == product;
    }
    closedir(dir);
    return found;
}
