/*
 * Runs libsodium's SHA-512 and SHA-256 inside the caller's opaque storage, so users of the header
 * need no sodium types. A digest goes through init, then updates, then final, which zeroes the
 * state, so another init must come before the state is used again. The one-shot functions take the
 * same path with a state on their own stack.
 */
#include "platform/crypto/digest.h"

#include "platform/crypto/crypto.h"

#include <sodium.h>

// A libsodium whose states outgrow the opaque arrays or need stricter alignment stops the build
// here instead of writing past the caller's storage.
static_assert(sizeof(crypto_hash_sha512_state) <= sizeof(mw_sha512_state::opaque));
static_assert(alignof(crypto_hash_sha512_state) <= alignof(mw_sha512_state));
static_assert(sizeof(crypto_hash_sha256_state) <= sizeof(mw_sha256_state::opaque));
static_assert(alignof(crypto_hash_sha256_state) <= alignof(mw_sha256_state));
static_assert(MW_SHA512_BYTES == crypto_hash_sha512_BYTES);
static_assert(MW_SHA256_DIGEST_BYTES == crypto_hash_sha256_BYTES);

namespace {

crypto_hash_sha512_state *as512(mw_sha512_state *s) {
    return reinterpret_cast<crypto_hash_sha512_state *>(s->opaque);
}
crypto_hash_sha256_state *as256(mw_sha256_state *s) {
    return reinterpret_cast<crypto_hash_sha256_state *>(s->opaque);
}

} // namespace

void mw_crypto_sha512_init(mw_sha512_state *s) {
    mw_crypto_init();
    crypto_hash_sha512_init(as512(s));
}

void mw_crypto_sha512_update(mw_sha512_state *s, const void *data, size_t len) {
    // An empty piece does not change the digest, and returning here lets data be null when len is
    // 0.
    if (len == 0) return;
    crypto_hash_sha512_update(as512(s), static_cast<const unsigned char *>(data), len);
}

void mw_crypto_sha512_final(mw_sha512_state *s, uint8_t out[MW_SHA512_BYTES]) {
    crypto_hash_sha512_final(as512(s), out);
    // The state still holds values derived from the message, so it is cleared with a call the
    // compiler may not drop.
    sodium_memzero(s, sizeof *s);
}

void mw_crypto_sha512(uint8_t out[MW_SHA512_BYTES], const void *data, size_t len) {
    mw_sha512_state s;
    mw_crypto_sha512_init(&s);
    mw_crypto_sha512_update(&s, data, len);
    mw_crypto_sha512_final(&s, out);
}

void mw_crypto_sha256_init(mw_sha256_state *s) {
    mw_crypto_init();
    crypto_hash_sha256_init(as256(s));
}

void mw_crypto_sha256_update(mw_sha256_state *s, const void *data, size_t len) {
    if (len == 0) return;
    crypto_hash_sha256_update(as256(s), static_cast<const unsigned char *>(data), len);
}

void mw_crypto_sha256_final(mw_sha256_state *s, uint8_t out[MW_SHA256_DIGEST_BYTES]) {
    crypto_hash_sha256_final(as256(s), out);
    sodium_memzero(s, sizeof *s);
}

void mw_crypto_sha256(uint8_t out[MW_SHA256_DIGEST_BYTES], const void *data, size_t len) {
    mw_sha256_state s;
    mw_crypto_sha256_init(&s);
    mw_crypto_sha256_update(&s, data, len);
    mw_crypto_sha256_final(&s, out);
}
