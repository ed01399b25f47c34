/*
 * Runs the pairing engine as the initiator and turns its C buffers into byte vectors. Each call
 * that can produce a message first points the output record at this object's own reply and
 * plaintext buffers, then runs the engine, then copies the reply out. The copies stay valid after
 * the next call, which reuses the buffers. An empty result means that there is nothing to send,
 * whether from a refusal or because the engine wrote no reply.
 */
#include "tests/support/macpeer/mac_pairing.h"

#include "platform/crypto/crypto.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace macpeer {

Identity Identity::from_private(const Bytes &priv, const std::string &name) {
    if (priv.size() != 32) throw std::invalid_argument("a private key has 32 bytes");
    Identity id;
    mw_pair_keypair_from_private(&id.keys, priv.data());
    id.name = name;
    return id;
}

Identity Identity::random(const std::string &name) {
    Identity id;
    if (mw_pair_keypair_generate(&id.keys, mw_pair_random, nullptr) != 0)
        throw std::runtime_error("no random key");
    id.name = name;
    return id;
}

Pairing::Pairing(const Identity &me, const Bytes &negotiation_hash, bool aes, uint32_t suite) {
    if (negotiation_hash.size() != 32) throw std::invalid_argument("hash has 32 bytes");
    mw_pair_config c{};
    c.role = MW_PAIR_ROLE_INITIATOR;
    c.suite = suite;
    c.aes = aes ? 1 : 0;
    c.identity = me.keys;
    // A longer name is cut to fit and still ends with a zero byte.
    snprintf(c.local_name, sizeof c.local_name, "%s", me.name.c_str());
    c.random = mw_pair_random;
    memcpy(c.negotiation_hash, negotiation_hash.data(), 32);
    int rc = mw_pair_init(&ctx_, &c);
    // The local configuration holds a copy of the private key. It is wiped before rc is tested, so
    // the throwing path clears it too.
    mw_crypto_wipe(&c, sizeof c);
    if (rc != 0) throw std::runtime_error("pairing engine refused the configuration");
}

Pairing::~Pairing() {
    mw_pair_wipe(&ctx_);
}

void Pairing::set_fixed(const Bytes &ephemeral_private, const Bytes &random_value) {
    mw_pair_set_fixed(&ctx_, ephemeral_private.empty() ? nullptr : ephemeral_private.data(),
                      random_value.empty() ? nullptr : random_value.data());
}

Bytes Pairing::take_reply() {
    Bytes r(out_.reply, out_.reply + out_.reply_len);
    // The length is cleared so that the same reply cannot be taken twice.
    out_.reply_len = 0;
    return r;
}

Bytes Pairing::start_kk(const Bytes &receiver_public) {
    out_ = mw_pair_output{reply_, sizeof reply_, 0, plain_.data(), plain_.size(), 0};
    // The size test comes first, so the engine never reads 32 bytes from a shorter key.
    if (receiver_public.size() != 32 || mw_pair_start_kk(&ctx_, receiver_public.data(), &out_) != 0)
        return {};
    return take_reply();
}

Bytes Pairing::start_xx() {
    out_ = mw_pair_output{reply_, sizeof reply_, 0, plain_.data(), plain_.size(), 0};
    if (mw_pair_start_xx(&ctx_, &out_) != 0) return {};
    return take_reply();
}

int Pairing::step(const Packet &p, Bytes *reply, Bytes *plain) {
    out_ = mw_pair_output{reply_, sizeof reply_, 0, plain_.data(), plain_.size(), 0};
    int r = mw_pair_step(&ctx_, p.type, p.payload.data(), p.payload.size(), &out_);
    // The reply is taken whatever the step returned, so one written by a failing step still
    // reaches the caller. *reply is overwritten each time, empty when there is none, while *plain
    // keeps its old content unless the step opened plaintext.
    Bytes rep = take_reply();
    if (reply) *reply = rep;
    if (plain && r == MW_PAIR_STEP_PLAINTEXT)
        plain->assign(out_.plain, out_.plain + out_.plain_len);
    return r;
}

Bytes Pairing::confirm() {
    out_ = mw_pair_output{reply_, sizeof reply_, 0, plain_.data(), plain_.size(), 0};
    if (mw_pair_confirm_initiator(&ctx_, &out_) != 0) return {};
    return take_reply();
}

Bytes Pairing::cancel(uint8_t reason) {
    out_ = mw_pair_output{reply_, sizeof reply_, 0, plain_.data(), plain_.size(), 0};
    mw_pair_cancel(&ctx_, reason, &out_);
    return take_reply();
}

std::string Pairing::code() const {
    char text[MW_PAIR_CODE_TEXT];
    mw_pair_code_text(&ctx_, text);
    return text;
}

Bytes Pairing::seal(const Bytes &inner_stream) {
    Bytes out;
    if (!seal_into(inner_stream.data(), inner_stream.size(), out)) return {};
    return out;
}

bool Pairing::seal_into(const uint8_t *inner, size_t size, Bytes &out) {
    // Sized for the sealed form first, then cut to the n bytes written. Shrinking and clearing a
    // vector keep its memory, which is what lets a caller reuse out.
    out.resize(mw_pair_sealed_size(size));
    size_t n = 0;
    if (mw_pair_seal_stream(&ctx_, inner, size, out.data(), out.size(), &n) != 0) {
        out.clear();
        return false;
    }
    out.resize(n);
    return true;
}

} // namespace macpeer
