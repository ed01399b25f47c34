// The Mac's side of the UDP lane: cursor datagrams, clock probes and their replies, and the
// sealed form ("MWE1") both ways once the connection is secure. The sealing is written here on
// the pairing engine's AEAD, apart from the receiver's own lane code.
#pragma once

#include "tests/support/macpeer/mac_wire.h"

#include <cstdint>

namespace macpeer {

struct CursorSample {
    int kind = 1; // 1, 2 or 3
    uint32_t sequence = 1;
    uint16_t x = 0, y = 0, width = 1440, height = 900;
    bool visible = true;
    uint8_t state = 0;
    uint16_t generation = 0;
    uint64_t sent_at = 0;
    uint64_t sample_time = 0;
};

Bytes cursor_datagram(const CursorSample &s);
Bytes clock_probe(uint64_t data8, uint32_t data4);

struct ProbeReply {
    uint64_t data8 = 0;
    uint32_t data4 = 0;
    uint64_t t2 = 0, t3 = 0;
};
// Reads an "MWT2" reply; false when it is not one.
bool read_probe_reply(const Bytes &d, ProbeReply *out);

class LaneSocket {
  public:
    LaneSocket(); // an IPv4 UDP socket on an ephemeral port of 127.0.0.1
    ~LaneSocket();
    LaneSocket(const LaneSocket &) = delete;
    LaneSocket &operator=(const LaneSocket &) = delete;

    void to(const char *address, uint16_t port);
    bool send(const Bytes &datagram);
    // The next datagram within the bound; false when none came.
    bool receive(Bytes &out, int bound_ms);
    uint16_t port() const { return port_; }

    // Keys of the Mac's direction (the pairing's lane send and receive keys).
    void key(const uint8_t send_key[32], const uint8_t recv_key[32], bool aes);
    Bytes seal(const Bytes &plain); // next counter
    Bytes seal_at(const Bytes &plain, uint64_t counter);
    bool open(const Bytes &sealed, Bytes &plain); // no replay window: the tests look at counters

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
    uint8_t dest_[16] = {};
    uint8_t send_key_[32] = {}, recv_key_[32] = {};
    bool aes_ = false;
    uint64_t counter_ = 0;
};

} // namespace macpeer
