/*
 * Builds the trackpad request from a comma-separated option and names the packet types to print.
 */
#include "tools/test-sender/sender_devices.h"

#include <vector>

namespace sender_devices {

std::string trackpad_request(const std::string &option) {
    if (option.empty()) return "";
    // Refusing these characters lets the parts go into the JSON unescaped.
    for (unsigned char c : option)
        if (c == '"' || c == '\\' || c < 0x20) return "";
    std::vector<std::string> parts{""};
    for (char c : option) {
        // Only the first two commas split: "a,b,c,d" gives "a", "b" and "c,d".
        if (c == ',' && parts.size() < 3)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    if (parts[0].empty()) return "";
    std::string json = "{\"v\":1,\"seq\":1,\"op\":\"" + parts[0] + "\"";
    if (parts.size() > 1) json += ",\"address\":\"" + parts[1] + "\"";
    if (parts.size() > 2) json += ",\"method\":\"" + parts[2] + "\"";
    return json + "}";
}

const char *printed_as(uint8_t type, bool devices) {
    if (type == 0x4C) return "trackpad";
    if (devices && type == 0x57) return "disks";
    if (devices && type == 0x58) return "camera state";
    return nullptr;
}

} // namespace sender_devices
