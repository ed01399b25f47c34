// Ed25519 signature checks (RFC 8032) built from libsodium's group operations, so the message
// can be hashed in a stream the caller feeds (a file read in chunks) instead of held whole.
//
// The check is the cofactorless equation [S]B = R + [k]A with k = SHA-512(R || A || M) mod L.
// It refuses an S that is not below the group order, an R that is not the encoding the equation
// gives, and a public key that is not a point of the prime-order group (small-order and mixed
// keys included): stricter than some verifiers, which only matters for keys nobody honest makes.
#pragma once

#include "platform/crypto/digest.h"

#include <stddef.h>
#include <stdint.h>

#define MW_ED25519_PUBLIC_BYTES 32
#define MW_ED25519_SIGNATURE_BYTES 64

// Reduces a 64-byte little-endian number modulo the group order.
void mw_crypto_ed25519_reduce(uint8_t scalar[32], const uint8_t wide[64]);

// 0 when [S]B - [k]A encodes to R (k already reduced), else -1.
int mw_crypto_ed25519_check_equation(const uint8_t sig[64], const uint8_t pub[32],
                                     const uint8_t k[32]);

// A streamed check: start hashes R and A, the caller feeds the message with
// mw_crypto_sha512_update, finish reduces the digest and checks the equation (1 valid, 0 not).
void mw_crypto_ed25519_start(mw_sha512_state *s, const uint8_t sig[64], const uint8_t pub[32]);
int mw_crypto_ed25519_finish(mw_sha512_state *s, const uint8_t sig[64], const uint8_t pub[32]);

// The whole check over a message in memory: 1 valid, 0 not (also for null sig or key, or a null
// message with a length).
int mw_crypto_ed25519_verify(const uint8_t sig[64], const uint8_t pub[32], const void *msg,
                             size_t len);
