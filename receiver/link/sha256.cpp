/*
 * Computes SHA-256 digests and builds HMAC and HKDF on top of them. Input flows through update,
 * which cuts it into 64-byte blocks for compress and parks the remainder in the context; final
 * pads, writes the digest and wipes the context. HMAC runs two such contexts, and HKDF runs one
 * HMAC to extract and one per 32 bytes of output. A context needs init, then updates, then one
 * final, and a new init before it is used again.
 */
#include "receiver/link/sha256.h"

#include "platform/crypto/crypto.h"

#include <string.h>

namespace {

const uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n has to stay between 1 and 31, since 0 would shift a 32-bit value by 32, which is undefined;
// the callers use 2 to 25.
inline uint32_t rotr(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

inline uint32_t load_be32(const uint8_t *p) {
    // The casts come before the shifts because a byte promotes to signed int, where a high bit
    // moved by 24 could overflow.
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

inline void store_be32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

void compress(uint32_t state[8], const uint8_t *block) {
    uint32_t w[64];
    for (int i = 0; i < 16; i++)
        w[i] = load_be32(block + 4 * i);
    // A word depends on those 2, 7, 15 and 16 places back, so the schedule has to be filled in
    // rising order; the sums wrap modulo 2^32.
    for (int i = 16; i < 64; i++) {
        uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; i++) {
        uint32_t t1 =
            h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The shift runs from h down to a so that each register is read before it is overwritten.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
    // The schedule is derived from secret input (keys, HMAC pads).
    mw_crypto_wipe(w, sizeof w);
}

} // namespace

void mw_sha256_init(mw_sha256_ctx *ctx) {
    static const uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    memcpy(ctx->state, kInit, sizeof kInit);
    ctx->count = 0;
    memset(ctx->block, 0, sizeof ctx->block);
    ctx->pending = 0;
}

void mw_sha256_update(mw_sha256_ctx *ctx, const void *data, size_t len) {
    // Lets a null pointer come with zero length, as HKDF passes for an absent info.
    if (len == 0) return;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    ctx->count += len;
    if (ctx->pending) {
        // Parked bytes are topped up first: with 60 pending and 10 new, 4 complete the block for
        // compress and the other 6 are parked at its start.
        size_t take = MW_SHA256_BLOCK - ctx->pending;
        if (take > len) take = len;
        memcpy(ctx->block + ctx->pending, p, take);
        ctx->pending += (uint32_t)take;
        p += take;
        len -= take;
        if (ctx->pending < MW_SHA256_BLOCK) return;
        compress(ctx->state, ctx->block);
        ctx->pending = 0;
    }
    while (len >= MW_SHA256_BLOCK) {
        compress(ctx->state, p);
        p += MW_SHA256_BLOCK;
        len -= MW_SHA256_BLOCK;
    }
    if (len) {
        memcpy(ctx->block, p, len);
        ctx->pending = (uint32_t)len;
    }
}

void mw_sha256_final(mw_sha256_ctx *ctx, uint8_t out[MW_SHA256_BYTES]) {
    uint64_t bits = ctx->count * 8;
    uint32_t n = ctx->pending;
    ctx->block[n++] = 0x80;
    // The length takes bytes 56 to 63. With 55 bytes pending, n is 56 and one block is enough;
    // with 56 pending, n is 57, so this block is zero-filled and compressed and the length goes
    // into a second one.
    if (n > 56) {
        memset(ctx->block + n, 0, MW_SHA256_BLOCK - n);
        compress(ctx->state, ctx->block);
        n = 0;
    }
    memset(ctx->block + n, 0, 56 - n);
    for (int i = 0; i < 8; i++)
        ctx->block[56 + i] = (uint8_t)(bits >> (56 - 8 * i));
    compress(ctx->state, ctx->block);
    for (int i = 0; i < 8; i++)
        store_be32(out + 4 * i, ctx->state[i]);
    mw_crypto_wipe(ctx, sizeof *ctx);
}

void mw_sha256(const void *data, size_t len, uint8_t out[MW_SHA256_BYTES]) {
    mw_sha256_ctx ctx;
    mw_sha256_init(&ctx);
    mw_sha256_update(&ctx, data, len);
    mw_sha256_final(&ctx, out);
}

void mw_hmac_sha256_init(mw_hmac_sha256_ctx *ctx, const void *key, size_t key_len) {
    uint8_t block[MW_SHA256_BLOCK] = {0};
    // A key over 64 bytes is replaced by its 32-byte digest; the initialiser's zeros fill whatever
    // the key leaves free.
    if (key_len > MW_SHA256_BLOCK)
        mw_sha256(key, key_len, block);
    else if (key_len)
        memcpy(block, key, key_len);
    for (auto &b : block)
        b ^= 0x36;
    mw_sha256_init(&ctx->inner);
    mw_sha256_update(&ctx->inner, block, sizeof block);
    for (auto &b : block)
        b ^= 0x36 ^ 0x5c;
    mw_sha256_init(&ctx->outer);
    mw_sha256_update(&ctx->outer, block, sizeof block);
    mw_crypto_wipe(block, sizeof block);
}

void mw_hmac_sha256_update(mw_hmac_sha256_ctx *ctx, const void *data, size_t len) {
    mw_sha256_update(&ctx->inner, data, len);
}

void mw_hmac_sha256_final(mw_hmac_sha256_ctx *ctx, uint8_t out[MW_SHA256_BYTES]) {
    uint8_t inner[MW_SHA256_BYTES];
    mw_sha256_final(&ctx->inner, inner);
    mw_sha256_update(&ctx->outer, inner, sizeof inner);
    mw_sha256_final(&ctx->outer, out);
    mw_crypto_wipe(inner, sizeof inner);
    mw_crypto_wipe(ctx, sizeof *ctx);
}

void mw_hmac_sha256(const void *key, size_t key_len, const void *data, size_t len,
                    uint8_t out[MW_SHA256_BYTES]) {
    mw_hmac_sha256_ctx ctx;
    mw_hmac_sha256_init(&ctx, key, key_len);
    mw_hmac_sha256_update(&ctx, data, len);
    mw_hmac_sha256_final(&ctx, out);
}

int mw_hkdf_sha256(const void *salt, size_t salt_len, const void *ikm, size_t ikm_len,
                   const void *info, size_t info_len, uint8_t *out, size_t out_len) {
    if (out_len > MW_HKDF_SHA256_MAX) return -1;
    if (!salt) salt_len = 0;
    if (!info) info_len = 0;
    uint8_t prk[MW_SHA256_BYTES];
    mw_hmac_sha256(salt, salt_len, ikm, ikm_len, prk);
    uint8_t t[MW_SHA256_BYTES] = {0};
    size_t t_len = 0, done = 0;
    // For 42 bytes, two rounds supply 32 and 10. The length cap stops i at 255 rounds, so its wrap
    // to 0 is not hashed.
    for (uint8_t i = 1; done < out_len; i++) {
        mw_hmac_sha256_ctx ctx;
        mw_hmac_sha256_init(&ctx, prk, sizeof prk);
        // t_len is 0 in the first round, so nothing precedes info; later rounds chain the previous
        // block, absorbed here before final overwrites t.
        mw_hmac_sha256_update(&ctx, t, t_len);
        mw_hmac_sha256_update(&ctx, info, info_len);
        mw_hmac_sha256_update(&ctx, &i, 1);
        mw_hmac_sha256_final(&ctx, t);
        t_len = sizeof t;
        size_t take = out_len - done < sizeof t ? out_len - done : sizeof t;
        memcpy(out + done, t, take);
        done += take;
    }
    mw_crypto_wipe(prk, sizeof prk);
    mw_crypto_wipe(t, sizeof t);
    return 0;
}
