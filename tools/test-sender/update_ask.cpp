/*
 * Asks a receiver over UDP to update itself and reports what it answered. from_profile takes the
 * port and key out of the profile's JSON into a Target, ask decodes that key again, sends signed
 * tokens and reads the replies, and answer_text turns the resulting code into words. Nothing is
 * kept between calls; the caller carries the Target and the code along.
 */
#include "tools/test-sender/update_ask.h"

#include "receiver/link/nudge_token.h"
#include "tests/support/macpeer/mac_nudge.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace update_ask {

namespace {

// Takes exactly two digits per key byte, in either case; "1f" gives 1 << 4 | 15 = 31. On false,
// out may hold the bytes decoded so far, so callers drop it.
bool hex_key(const std::string &hex, macpeer::Bytes *out) {
    if (hex.size() != 2 * MW_NUDGE_KEY_BYTES) return false;
    out->clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        auto digit = [](char c) {
            return c >= '0' && c <= '9'   ? c - '0'
                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
        };
        int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out->push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return true;
}

} // namespace

bool from_profile(const std::string &json, Target *out) {
    // With exceptions turned off, bad JSON gives a discarded value, which is not an object and so
    // fails the next test.
    nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
    if (!j.is_object()) return false;
    auto port = j.find("nudgePort");
    auto key = j.find("nudgeKey");
    if (port == j.end() || key == j.end() || !port->is_number_integer() || !key->is_string())
        return false;
    int p = port->get<int>();
    macpeer::Bytes k;
    if (p <= 0 || p > 65535 || !hex_key(key->get<std::string>(), &k)) return false;
    // Target is written only once both port and key have passed, so a false return leaves the
    // caller's values as they were.
    out->port = p;
    out->key_hex = key->get<std::string>();
    return true;
}

int ask(const std::string &host, const Target &t, uint64_t wall_ms) {
    macpeer::Bytes key;
    if (!hex_key(t.key_hex, &key)) return -1;
    addrinfo hints{}, *res = nullptr;
    hints.ai_socktype = SOCK_DGRAM;
    // Numeric only: no name lookup can delay the ask, and a host name makes it return -1.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    const std::string port = std::to_string(t.port);
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || !res) return -1;
    int fd = socket(res->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int code = -1;
    for (uint32_t attempt = 0; fd >= 0 && attempt < 3 && code < 0; attempt++) {
        // Each attempt signs a fresh token around its own id, and replies are read against that
        // id.
        const macpeer::Bytes id = macpeer::nudge_id(0x75706400u + attempt);
        const macpeer::Bytes token = macpeer::nudge_token(key, wall_ms, id, MW_NUDGE_FLAG_UPDATE);
        if (sendto(fd, token.data(), token.size(), 0, res->ai_addr, res->ai_addrlen) < 0) break;
        pollfd p{fd, POLLIN, 0};
        // A reply that is not valid leaves code at -1, so the wait goes on with a new 2 s; a valid
        // one ends both loops. With no replies, three attempts take about 6 s.
        while (code < 0 && poll(&p, 1, 2000) > 0) {
            uint8_t buf[128];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            macpeer::NudgeAnswer a =
                macpeer::read_nudge_answer(macpeer::Bytes(buf, buf + n), key, id);
            if (a.valid) code = a.code;
        }
    }
    if (fd >= 0) close(fd);
    freeaddrinfo(res);
    return code;
}

const char *answer_text(int code) {
    switch (code) {
    case MW_NUDGE_ANSWER_UPDATE_CHECKING:
        return "its feed is being checked";
    case MW_NUDGE_ANSWER_UPDATE_WAITING:
        return "it waits for the screen to be free";
    case MW_NUDGE_ANSWER_NO_UPDATER:
        return "this build has no updater";
    default:
        return "no answer";
    }
}

} // namespace update_ask
