// SHA-512 and SHA-256, one-shot and streamed, on libsodium. A streamed state lives on the caller's
// stack; feeding it any number of pieces gives the same digest as one call over their join.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define MW_SHA512_BYTES 64
#define MW_SHA256_DIGEST_BYTES 32

// Opaque storage sized and aligned for libsodium's states (checked where they are used).
struct mw_sha512_state {
    alignas(16) unsigned char opaque[256];
};
struct mw_sha256_state {
    alignas(16) unsigned char opaque[128];
};

void mw_crypto_sha512_init(mw_sha512_state *s);
void mw_crypto_sha512_update(mw_sha512_state *s, const void *data, size_t len);
// Writes the digest and wipes the state.
void mw_crypto_sha512_final(mw_sha512_state *s, uint8_t out[MW_SHA512_BYTES]);
void mw_crypto_sha512(uint8_t out[MW_SHA512_BYTES], const void *data, size_t len);

void mw_crypto_sha256_init(mw_sha256_state *s);
void mw_crypto_sha256_update(mw_sha256_state *s, const void *data, size_t len);
void mw_crypto_sha256_final(mw_sha256_state *s, uint8_t out[MW_SHA256_DIGEST_BYTES]);
void mw_crypto_sha256(uint8_t out[MW_SHA256_DIGEST_BYTES], const void *data, size_t len);
