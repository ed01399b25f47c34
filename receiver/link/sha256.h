// SHA-256 (FIPS 180-4), HMAC-SHA256 (RFC 2104) and HKDF-SHA256 (RFC 5869).
//
// Every function runs on the caller's thread, keeps no state between calls and allocates
// nothing. Finishing a hash or an HMAC overwrites its context with zeros.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define MW_SHA256_BYTES 32
#define MW_SHA256_BLOCK 64
#define MW_HKDF_SHA256_MAX (255 * MW_SHA256_BYTES)

struct mw_sha256_ctx {
    uint32_t state[8];
    uint64_t count; // bytes hashed so far
    uint8_t block[MW_SHA256_BLOCK];
    uint32_t pending; // bytes waiting in block, 0 to 63
};

struct mw_hmac_sha256_ctx {
    mw_sha256_ctx inner; // keyed with key ^ 0x36
    mw_sha256_ctx outer; // keyed with key ^ 0x5c
};

void mw_sha256_init(mw_sha256_ctx *ctx);
void mw_sha256_update(mw_sha256_ctx *ctx, const void *data, size_t len);
void mw_sha256_final(mw_sha256_ctx *ctx, uint8_t out[MW_SHA256_BYTES]);
void mw_sha256(const void *data, size_t len, uint8_t out[MW_SHA256_BYTES]);

void mw_hmac_sha256_init(mw_hmac_sha256_ctx *ctx, const void *key, size_t key_len);
void mw_hmac_sha256_update(mw_hmac_sha256_ctx *ctx, const void *data, size_t len);
void mw_hmac_sha256_final(mw_hmac_sha256_ctx *ctx, uint8_t out[MW_SHA256_BYTES]);
void mw_hmac_sha256(const void *key, size_t key_len, const void *data, size_t len,
                    uint8_t out[MW_SHA256_BYTES]);

// Extract and expand. A null salt counts as an empty one, a null info as empty info. Returns 0,
// or -1 (nothing written) when out_len exceeds MW_HKDF_SHA256_MAX.
int mw_hkdf_sha256(const void *salt, size_t salt_len, const void *ikm, size_t ikm_len,
                   const void *info, size_t info_len, uint8_t *out, size_t out_len);
