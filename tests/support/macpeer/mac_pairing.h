// The Mac's side of the pairing exchange, on the project's pairing engine in its initiator
// role: KK for a Mac that is already paired, XX with the six-digit code for a new one, then the
// sealed byte stream (pieces of at most 65519 bytes) both ways.
#pragma once

#include "receiver/link/pairing.h"
#include "tests/support/macpeer/mac_wire.h"

#include <string>

namespace macpeer {

// A Mac's static key pair, from a fixed private key or fresh random bytes.
struct Identity {
    mw_pair_keypair keys{};
    std::string name;
    static Identity from_private(const Bytes &priv, const std::string &name);
    static Identity random(const std::string &name);
    Bytes public_key() const { return Bytes(keys.pub, keys.pub + 32); }
};

class Pairing {
  public:
    // suite 2 allows AES-256-GCM; `aes` asks for it (the receiver must agree).
    Pairing(const Identity &me, const Bytes &negotiation_hash, bool aes = false,
            uint32_t suite = MW_PAIR_SUITE_AES);
    ~Pairing();
    Pairing(const Pairing &) = delete;
    Pairing &operator=(const Pairing &) = delete;

    // Reproducible runs: fixed ephemeral key and random value (either may be empty).
    void set_fixed(const Bytes &ephemeral_private, const Bytes &random_value);

    // The first pairing message to send.
    Bytes start_kk(const Bytes &receiver_public);
    Bytes start_xx();
    // One 0x50/0x51 packet from the receiver. Returns the engine's step result; a reply to send
    // goes to *reply, opened session bytes to *plain.
    int step(const Packet &p, Bytes *reply, Bytes *plain);
    // The Mac's user confirmed the code: the 'S' to send.
    Bytes confirm();
    // The Mac's user ends the pairing: the 'U' to send (empty when there is none to send).
    Bytes cancel(uint8_t reason);
    std::string code() const;

    // Seals a stream of framed inner packets into 0x51 packets.
    Bytes seal(const Bytes &inner_stream);
    // The same into out, whose memory is kept from call to call; false on a failure.
    bool seal_into(const uint8_t *inner, size_t size, Bytes &out);

    uint32_t state() const { return ctx_.state; }
    bool aes() const { return ctx_.config.aes != 0; }
    const uint8_t *lane_send_key() const { return mw_pair_lane_send_key(&ctx_); }
    const uint8_t *lane_recv_key() const { return mw_pair_lane_recv_key(&ctx_); }
    uint8_t reject_reason() const { return ctx_.reject_reason; }
    uint8_t cancel_reason() const { return ctx_.cancel_reason; }
    int last_error() const { return ctx_.last_error; }
    const mw_pair_ctx &ctx() const { return ctx_; }

  private:
    Bytes take_reply();
    mw_pair_ctx ctx_{};
    uint8_t reply_[MW_PAIR_REPLY_MIN] = {};
    Bytes plain_ = Bytes(MW_PAIR_MAX_TRANSPORT_PLAIN);
    mw_pair_output out_{};
};

} // namespace macpeer
