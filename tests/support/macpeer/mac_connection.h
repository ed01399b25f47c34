// The Mac's end of a TCP connection to the receiver, and a session on it: read the display
// profile, send the hello with "pairing" 2, pair (KK or XX), then exchange sealed packets. Every
// read waits at most a bound, so a receiver that stops answering fails a test instead of
// hanging it.
#pragma once

#include "tests/support/macpeer/mac_pairing.h"
#include "tests/support/macpeer/mac_wire.h"

#include <memory>
#include <string>

namespace macpeer {

constexpr int kBoundMs = 10000;

class Connection {
  public:
    Connection() = default;
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // An IPv4 address; false when it is none or nothing answers within 5 s.
    bool connect(const std::string &address, uint16_t port);
    void close();
    int fd() const { return fd_; }
    bool send(const Bytes &bytes);
    // The next packet from the receiver; false when the connection ended, the stream is
    // malformed, or nothing came within the bound.
    bool read_packet(Packet &out, int bound_ms = kBoundMs);
    // True once the receiver has closed the connection; packets still arriving are dropped
    // (and kept in `dropped`).
    bool wait_closed(int bound_ms = kBoundMs);
    bool ended() const { return ended_; }
    std::vector<Packet> dropped;

  private:
    bool fill(int bound_ms);
    int fd_ = -1;
    Deframer in_;
    bool ended_ = false;
};

class MacSession {
  public:
    explicit MacSession(Identity me, bool want_aes = false);

    bool connect(const std::string &address, uint16_t port) { return conn_.connect(address, port); }
    const Identity &identity() const { return me_; }
    Connection &conn() { return conn_; }

    // The receiver's plain display profile, the first packet of the connection.
    bool read_profile();
    const std::string &profile() const { return profile_; }
    // Sends the hello and sets up the pairing engine bound to the hello and the profile.
    bool send_hello(const std::string &extra = "");
    const std::string &hello() const { return hello_; }
    Pairing &pairing() { return *pairing_; }

    // KK: sends message 0 and reads the answer; the step result (2 when secure).
    int pair_kk(const Bytes &receiver_public);
    // XX up to the code: messages 0 to 2 and the reveal; the step result (1: the code shows).
    int pair_xx_to_code();
    std::string code() const { return pairing_ ? pairing_->code() : std::string(); }
    // The Mac's user confirms: sends 'S'.
    bool confirm_code();
    // Reads the next pairing packet ('T' or 'U') and steps; the result (2 secure, 6 cancelled).
    int await_pairing_end();

    // Sealed traffic once secure.
    bool send_inner(uint8_t type, const Bytes &payload);
    bool send_inner(uint8_t type, const std::string &payload);
    bool send_inner_stream(const Bytes &framed_packets);
    // The next inner packet; reads and opens sealed packets as needed. False on an end, a packet
    // that is not sealed, a failed open, or when nothing came within the bound.
    bool read_inner(Packet &out, int bound_ms = kBoundMs);
    int last_step() const { return last_step_; }

  private:
    int read_step(int bound_ms);
    Identity me_;
    bool want_aes_;
    Connection conn_;
    std::string profile_, hello_;
    std::unique_ptr<Pairing> pairing_;
    Deframer inner_;
    int last_step_ = 0;
    // Kept between sends: a stream of 5K frames would otherwise fault in fresh pages for each.
    Bytes framed_, sealed_;
};

} // namespace macpeer
