// The resolved DNS-SD records a browse hands the test sender, on any bytes. The input is a list
// of records: a flags byte (bit 0: ask for the first record's name), then the service name,
// host, address and TXT record, each as a length byte and its bytes, and the port (2 bytes).
//
// Checked besides memory safety: every address the sender would try is an IPv4 unicast
// literal, listed once, and a name cleaned for the terminal holds no control character.
#include "platform/dnssd/dnssd.h"
#include "tools/test-sender/receiver_browse.h"

#include <arpa/inet.h>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

struct Reader {
    const uint8_t *data;
    size_t size, at = 0;
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    std::string text() {
        size_t n = byte();
        if (n > size - at) n = size - at;
        std::string s(reinterpret_cast<const char *>(data + at), n);
        at += n;
        return s;
    }
};

void check_printable(const std::string &s) {
    for (unsigned char c : s)
        require(c >= 0x20 && c != 0x7f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Reader in{data, size};
    const uint8_t flags = in.byte();
    std::vector<mw_dnssd_found> found;
    while (in.more() && found.size() < 16) {
        mw_dnssd_found f{};
        f.ifindex = 1;
        f.name = in.text();
        f.type = sender_browse::kServiceType;
        f.domain = "local";
        f.host = in.text();
        f.address = in.text();
        f.port = static_cast<uint16_t>(in.byte() << 8 | in.byte());
        const std::string txt = in.text();
        f.txt.assign(txt.begin(), txt.end());
        for (const std::string &entry : mw_dnssd_txt_entries(f.txt.data(), f.txt.size()))
            require(entry.size() < 256);
        for (const char *key : {"ip", "tbIP", "usbIP", "netIP", "ethernetIP", "wifiIP", "name"})
            require(sender_browse::txt_value(f.txt, key).size() < 256);
        check_printable(sender_browse::printable(f.name));
        found.push_back(std::move(f));
    }
    const std::string wanted = (flags & 1) && !found.empty() ? found[0].name : std::string();
    for (const sender_browse::Receiver &r : sender_browse::receivers(found, wanted)) {
        require(!r.addresses.empty());
        if (!wanted.empty()) require(r.name == wanted);
        std::set<std::string> seen;
        for (const std::string &a : r.addresses) {
            require(seen.insert(a).second);
            in_addr addr{};
            require(inet_pton(AF_INET, a.c_str(), &addr) == 1);
            const uint32_t host = ntohl(addr.s_addr);
            require(host != 0 && host < 0xE0000000u);
        }
    }
    return 0;
}
