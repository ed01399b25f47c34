/*
 * Writes and reads the big-endian packet stream, and builds the hello text and the hash that binds
 * it to the profile. Framing writes a length, a type and a payload; the deframer collects stream
 * bytes in any split and cuts the same packets out again. Once it meets an impossible length it
 * stays in error, since the next packet's start can no longer be found.
 */
#include "tests/support/macpeer/mac_wire.h"

#include "receiver/link/sha256.h"

#include <cstring>

namespace macpeer {

namespace {
// Four length bytes and the type byte, the least a packet can have.
constexpr size_t kHeader = 5;
constexpr uint32_t kLengthMax = 0x4000000;
} // namespace

void put_be16(Bytes &out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void put_be32(Bytes &out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<uint8_t>(v >> s));
}

void put_be64(Bytes &out, uint64_t v) {
    for (int s = 56; s >= 0; s -= 8)
        out.push_back(static_cast<uint8_t>(v >> s));
}

uint16_t get_be16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t get_be32(const uint8_t *p) {
    // Each byte is widened before its shift: as a plain int, a first byte of 0x80 or more would
    // not fit after moving 24 places.
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

uint64_t get_be64(const uint8_t *p) {
    return uint64_t{get_be32(p)} << 32 | get_be32(p + 4);
}

Bytes frame(uint8_t type, const uint8_t *payload, size_t len) {
    Bytes out;
    frame_into(type, payload, len, out);
    return out;
}

void frame_into(uint8_t type, const uint8_t *payload, size_t len, Bytes &out) {
    out.clear();
    out.reserve(kHeader + len);
    // The length counts the type byte but not itself: a 3-byte payload gives 4, and 8 bytes in
    // all.
    put_be32(out, static_cast<uint32_t>(len + 1));
    out.push_back(type);
    if (len) out.insert(out.end(), payload, payload + len);
}

Bytes frame(uint8_t type, const Bytes &payload) {
    return frame(type, payload.data(), payload.size());
}

Bytes frame(uint8_t type, const std::string &payload) {
    return frame(type, reinterpret_cast<const uint8_t *>(payload.data()), payload.size());
}

void Deframer::push(const uint8_t *bytes, size_t len) {
    buf_.insert(buf_.end(), bytes, bytes + len);
}

bool Deframer::next(Packet &out) {
    if (bad_ || buf_.size() < kHeader) return false;
    uint32_t len = get_be32(buf_.data());
    if (len == 0 || len > kLengthMax) {
        bad_ = true;
        return false;
    }
    // At least 5 bytes are held here, so the subtraction cannot wrap.
    if (buf_.size() - 4 < len) return false;
    out.type = buf_[4];
    // A length of 4 takes bytes 5 to 7 as the payload; a length of 1 gives an empty one.
    out.payload.assign(buf_.begin() + kHeader, buf_.begin() + 4 + len);
    // Bytes of later packets stay, so call again until it returns false.
    buf_.erase(buf_.begin(), buf_.begin() + 4 + len);
    return true;
}

std::string hello_text(const std::string &sender_name, bool want_aes, const std::string &extra) {
    return "{\"senderName\":\"" + sender_name +
           "\",\"pairing\":2,\"pairingAES\":" + (want_aes ? "1" : "0") + extra + "}";
}

Bytes negotiation_hash(const std::string &hello, const std::string &profile) {
    static const char kLabel[] = "Marlowave negotiation 2";
    // The array's closing zero is left out, so 23 label bytes are hashed.
    Bytes msg(kLabel, kLabel + sizeof kLabel - 1);
    // The length before each text fixes where it ends; without it "ab" + "c" and "a" + "bc" would
    // hash alike.
    put_be32(msg, static_cast<uint32_t>(hello.size()));
    msg.insert(msg.end(), hello.begin(), hello.end());
    put_be32(msg, static_cast<uint32_t>(profile.size()));
    msg.insert(msg.end(), profile.begin(), profile.end());
    Bytes out(MW_SHA256_BYTES);
    mw_sha256(msg.data(), msg.size(), out.data());
    return out;
}

std::string json_string_member(const std::string &text, const std::string &name) {
    // The pattern includes the colon and the opening quote, so it finds only string values written
    // without spaces around the colon.
    std::string key = "\"" + name + "\":\"";
    size_t at = text.find(key);
    if (at == std::string::npos) return {};
    size_t from = at + key.size();
    size_t to = text.find('"', from);
    if (to == std::string::npos) return {};
    return text.substr(from, to - from);
}

} // namespace macpeer
