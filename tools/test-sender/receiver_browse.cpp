#include "tools/test-sender/receiver_browse.h"

#include <algorithm>
#include <arpa/inet.h>

namespace sender_browse {

namespace {

bool ipv4(const std::string &text) {
    in_addr a{};
    return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

void add(std::vector<std::string> &to, const std::string &address) {
    if (ipv4(address) && std::find(to.begin(), to.end(), address) == to.end())
        to.push_back(address);
}

} // namespace

std::string txt_value(const std::vector<uint8_t> &txt, const std::string &key) {
    const std::string prefix = key + "=";
    for (const std::string &entry : mw_dnssd_txt_entries(txt.data(), txt.size()))
        if (entry.compare(0, prefix.size(), prefix) == 0) return entry.substr(prefix.size());
    return {};
}

std::vector<Receiver> receivers(const std::vector<mw_dnssd_found> &found, const std::string &name) {
    std::vector<Receiver> out;
    for (const mw_dnssd_found &f : found) {
        if (f.type.rfind(kServiceType, 0) != 0 || (!name.empty() && f.name != name)) continue;
        auto it = std::find_if(out.begin(), out.end(), [&](const Receiver &r) {
            return r.name == f.name && r.port == f.port;
        });
        if (it == out.end()) it = out.insert(out.end(), Receiver{f.name, f.port, {}});
        for (const char *key : {"ip", "tbIP", "usbIP", "netIP", "ethernetIP", "wifiIP"})
            add(it->addresses, txt_value(f.txt, key));
        add(it->addresses, f.address);
    }
    out.erase(std::remove_if(out.begin(), out.end(),
                             [](const Receiver &r) { return r.addresses.empty() || !r.port; }),
              out.end());
    return out;
}

} // namespace sender_browse
