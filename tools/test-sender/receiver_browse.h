// Finding the receiver by the service it publishes instead of by its address: the records a
// browse found, grouped into receivers, each with the addresses to try, best first.
#pragma once

#include "platform/dnssd/dnssd.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sender_browse {

// The service every receiver publishes.
constexpr const char *kServiceType = "_marlowave._tcp";

struct Receiver {
    std::string name;
    uint16_t port = 0;
    std::vector<std::string> addresses; // IPv4 texts, best first
};

// The value of a TXT entry "key=value"; empty when there is none.
std::string txt_value(const std::vector<uint8_t> &txt, const std::string &key);

// `text` without control characters (C0, DEL, C1) or broken UTF-8, for showing a name from the
// network on a terminal without the escape sequences it may carry.
std::string printable(const std::string &text);

// The receivers among the records, in the order found, one for each name and port (called
// `name` when it is not empty). Their addresses: the record's "ip" first (the path the receiver
// keeps for the next session), then "tbIP", "usbIP", "netIP", "ethernetIP" and "wifiIP", then
// the address its host resolved to; each once. The texts come from the network, so only IPv4
// unicast literals are kept (not 0.0.0.0, nor multicast, reserved or broadcast from 224.0.0.0
// up): nothing here is looked up as a host name. A receiver with no address left is left out.
std::vector<Receiver> receivers(const std::vector<mw_dnssd_found> &found, const std::string &name);

} // namespace sender_browse
