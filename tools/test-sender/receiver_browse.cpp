/*
 * Turns the records of a DNS-SD browse into receivers with usable IPv4 addresses. receivers()
 * merges records by name and port and passes each address text through add(), which drops bad and
 * repeated ones. printable() stands apart and cleans names for display.
 */
#include "tools/test-sender/receiver_browse.h"

#include <algorithm>
#include <arpa/inet.h>

namespace sender_browse {

namespace {

// A unicast IPv4 literal: "any" would connect to this host, and broadcast, multicast and the
// reserved block above them reach no single receiver.
bool ipv4(const std::string &text) {
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    const uint32_t host = ntohl(a.s_addr);
    return host != INADDR_ANY && host < 0xE0000000u;
}

// A repeated address keeps its first place, so the order of the calls is the order of preference.
void add(std::vector<std::string> &to, const std::string &address) {
    if (ipv4(address) && std::find(to.begin(), to.end(), address) == to.end())
        to.push_back(address);
}

} // namespace

std::string txt_value(const std::vector<uint8_t> &txt, const std::string &key) {
    // With the "=" in the prefix, "ip" does not match an entry such as "ipx=1".
    const std::string prefix = key + "=";
    for (const std::string &entry : mw_dnssd_txt_entries(txt.data(), txt.size()))
        if (entry.compare(0, prefix.size(), prefix) == 0) return entry.substr(prefix.size());
    return {};
}

std::string printable(const std::string &text) {
    std::string out;
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char lead = p[i];
        if (lead < 0x80) {
            if (lead >= 0x20 && lead != 0x7F) out += static_cast<char>(lead);
            ++i;
            continue;
        }
        // A whole, shortest-form UTF-8 sequence past the C1 controls is kept; anything else,
        // byte by byte, is dropped.
        const size_t len = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
        // Leads above 0xF4 got length 3 from the chain above and are refused here. The length test
        // must come before the loop below reads the following bytes.
        if (len == 0 || lead > 0xF4 || n - i < len) {
            ++i;
            continue;
        }
        // Keeps the lead's payload bits: C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
        uint32_t cp = lead & (0x7F >> len);
        bool whole = true;
        for (size_t k = 1; k < len; ++k) {
            whole = whole && (p[i + k] & 0xC0) == 0x80;
            cp = cp << 6 | (p[i + k] & 0x3F);
        }
        const uint32_t least = len == 2 ? 0xA0 : len == 3 ? 0x800 : 0x10000;
        if (!whole || cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            // Only the lead is skipped, so the text after a broken sequence survives: E2 41 42
            // leaves "AB".
            ++i;
            continue;
        }
        out.append(text, i, len);
        i += len;
    }
    return out;
}

std::vector<Receiver> receivers(const std::vector<mw_dnssd_found> &found, const std::string &name) {
    std::vector<Receiver> out;
    for (const mw_dnssd_found &f : found) {
        // rfind() from position 0 tests the prefix only, so a type with a trailing domain matches
        // too.
        if (f.type.rfind(kServiceType, 0) != 0 || (!name.empty() && f.name != name)) continue;
        auto it = std::find_if(out.begin(), out.end(), [&](const Receiver &r) {
            return r.name == f.name && r.port == f.port;
        });
        if (it == out.end()) it = out.insert(out.end(), Receiver{f.name, f.port, {}});
        for (const char *key : {"ip", "tbIP", "usbIP", "netIP", "ethernetIP", "wifiIP"})
            add(it->addresses, txt_value(f.txt, key));
        add(it->addresses, f.address);
    }
    // Done last, because a later record of the same receiver may still bring its first address.
    out.erase(std::remove_if(out.begin(), out.end(),
                             [](const Receiver &r) { return r.addresses.empty() || !r.port; }),
              out.end());
    return out;
}

} // namespace sender_browse
