/*
 * Checks Ed25519 signatures by recomputing R from S, the public key and the message hash, then
 * comparing it with the R in the signature. Start hashes R and the key, the caller feeds the
 * message into the same SHA-512 state, and finish turns the digest into the scalar k for the
 * equation. Start and finish must get the same sig and pub, because finish reads them again.
 */
#include "platform/crypto/ed25519.h"

#include "platform/crypto/crypto.h"

#include <sodium.h>

namespace {

// The group order L, little-endian.
constexpr uint8_t kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

// Starts at the most significant byte, which is last in little-endian order; the first difference
// decides, and a value equal to the order is refused.
bool below_order(const uint8_t s[32]) {
    for (int i = 31; i >= 0; i--) {
        if (s[i] < kOrder[i]) return true;
        if (s[i] > kOrder[i]) return false;
    }
    return false;
}

} // namespace

void mw_crypto_ed25519_reduce(uint8_t scalar[32], const uint8_t wide[64]) {
    mw_crypto_init();
    crypto_core_ed25519_scalar_reduce(scalar, wide);
}

int mw_crypto_ed25519_check_equation(const uint8_t sig[64], const uint8_t pub[32],
                                     const uint8_t k[32]) {
    if (mw_crypto_init() != 0) return -1;
    const uint8_t *r = sig;
    const uint8_t *s = sig + 32;
    // S and S + L give the same point, so without this bound one signature would have several
    // accepted encodings.
    if (!below_order(s)) return -1;
    uint8_t sb[32], ka[32], diff[32];
    // Each call refuses what is not a point of the prime-order group, and a zero result.
    if (crypto_scalarmult_ed25519_noclamp(ka, k, pub) != 0) return -1;
    // Clamping would change bits of the scalar and break the equation, hence the noclamp calls.
    if (crypto_scalarmult_ed25519_base_noclamp(sb, s) != 0) return -1;
    if (crypto_core_ed25519_sub(diff, sb, ka) != 0) return -1;
    return crypto_verify_32(diff, r) == 0 ? 0 : -1;
}

void mw_crypto_ed25519_start(mw_sha512_state *st, const uint8_t sig[64], const uint8_t pub[32]) {
    mw_crypto_sha512_init(st);
    mw_crypto_sha512_update(st, sig, 32);
    mw_crypto_sha512_update(st, pub, 32);
}

int mw_crypto_ed25519_finish(mw_sha512_state *st, const uint8_t sig[64], const uint8_t pub[32]) {
    uint8_t digest[MW_SHA512_BYTES], k[32];
    mw_crypto_sha512_final(st, digest);
    mw_crypto_ed25519_reduce(k, digest);
    // The equation check returns 0 for a match, while finish returns 1 for valid.
    return mw_crypto_ed25519_check_equation(sig, pub, k) == 0 ? 1 : 0;
}

int mw_crypto_ed25519_verify(const uint8_t sig[64], const uint8_t pub[32], const void *msg,
                             size_t len) {
    if (!sig || !pub || (!msg && len)) return 0;
    mw_sha512_state st;
    mw_crypto_ed25519_start(&st, sig, pub);
    mw_crypto_sha512_update(&st, msg, len);
    return mw_crypto_ed25519_finish(&st, sig, pub);
}
