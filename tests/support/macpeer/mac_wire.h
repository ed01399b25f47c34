// Wire helpers of the Mac peer: packets (4-byte big-endian length counting the type byte, the
// type, the payload), a deframer for the byte stream, the hello, and the negotiation hash,
// written here on their own so that the receiver's versions are checked against them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace macpeer {

using Bytes = std::vector<uint8_t>;

struct Packet {
    uint8_t type = 0;
    Bytes payload;
    std::string text() const { return std::string(payload.begin(), payload.end()); }
};

Bytes frame(uint8_t type, const uint8_t *payload, size_t len);
// The same into out, whose memory is kept from call to call.
void frame_into(uint8_t type, const uint8_t *payload, size_t len, Bytes &out);
Bytes frame(uint8_t type, const Bytes &payload);
Bytes frame(uint8_t type, const std::string &payload);

void put_be16(Bytes &out, uint16_t v);
void put_be32(Bytes &out, uint32_t v);
void put_be64(Bytes &out, uint64_t v);
uint16_t get_be16(const uint8_t *p);
uint32_t get_be32(const uint8_t *p);
uint64_t get_be64(const uint8_t *p);

// Cuts whole packets out of a byte stream. A length field of 0 or above 0x4000000 is an error.
class Deframer {
  public:
    void push(const uint8_t *bytes, size_t len);
    // The next whole packet; false when none is complete yet (or after an error).
    bool next(Packet &out);
    bool bad() const { return bad_; }
    size_t pending() const { return buf_.size(); }

  private:
    Bytes buf_;
    bool bad_ = false;
};

// The Mac's hello: the sender's name and the pairing fields (pairing 2, AES wanted or not),
// plus any extra members given as raw JSON text (",\"codec\":\"hevc\"").
std::string hello_text(const std::string &sender_name, bool want_aes,
                       const std::string &extra = "");

// SHA-256("Marlowave negotiation 2" | len(hello) | hello | len(profile) | profile).
Bytes negotiation_hash(const std::string &hello, const std::string &profile);

// The string value of a top-level member of a flat JSON text; empty when missing.
std::string json_string_member(const std::string &text, const std::string &name);

} // namespace macpeer
