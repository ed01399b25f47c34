#include "platform/crypto/crypto.h"

#include <atomic>
#include <cstring>
#include <sodium.h>

namespace {

std::atomic<int> g_aes_setting{MW_CRYPTO_AES_FROM_CPU};

bool started() {
    // sodium_init is idempotent but takes a lock; remember its verdict once.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

} // namespace

int mw_crypto_init(void) {
    return started() ? 0 : -1;
}

void mw_crypto_random(void *out, size_t n) {
    if (n == 0) return;
    started();
    randombytes_buf(out, n);
}

void mw_crypto_wipe(void *p, size_t n) {
    if (p && n) sodium_memzero(p, n);
}

int mw_crypto_equal(const void *a, const void *b, size_t n) {
    if (n == 0) return 1;
    return sodium_memcmp(a, b, n) == 0 ? 1 : 0;
}

void mw_crypto_x25519_public(uint8_t pub[32], const uint8_t priv[32]) {
    started();
    crypto_scalarmult_curve25519_base(pub, priv);
}

void mw_crypto_x25519(uint8_t shared[32], const uint8_t priv[32], const uint8_t peer_pub[32]) {
    started();
    // The library refuses low-order points instead of returning their all-zero product.
    if (crypto_scalarmult_curve25519(shared, priv, peer_pub) != 0) sodium_memzero(shared, 32);
}

int mw_crypto_chacha20poly1305_seal(uint8_t *out, const uint8_t key[32], const uint8_t nonce[12],
                                    const uint8_t *ad, size_t ad_len, const uint8_t *in,
                                    size_t len) {
    if (!started()) return -1;
    unsigned long long clen = 0;
    int rc = crypto_aead_chacha20poly1305_ietf_encrypt(out, &clen, in, len, ad, ad_len, nullptr,
                                                       nonce, key);
    return rc == 0 && clen == len + MW_CRYPTO_TAG_BYTES ? 0 : -1;
}

int mw_crypto_chacha20poly1305_open(uint8_t *out, const uint8_t key[32], const uint8_t nonce[12],
                                    const uint8_t *ad, size_t ad_len, const uint8_t *in,
                                    size_t len) {
    if (!started() || len < MW_CRYPTO_TAG_BYTES) return -1;
    // The tag is checked before any plaintext is written.
    int rc = crypto_aead_chacha20poly1305_ietf_decrypt_detached(
        out, nullptr, in, len - MW_CRYPTO_TAG_BYTES, in + len - MW_CRYPTO_TAG_BYTES, ad, ad_len,
        nonce, key);
    return rc == 0 ? 0 : -1;
}

int mw_crypto_aes256gcm_seal(uint8_t *out, const uint8_t key[32], const uint8_t nonce[12],
                             const uint8_t *ad, size_t ad_len, const uint8_t *in, size_t len) {
    if (!started() || !crypto_aead_aes256gcm_is_available()) return -1;
    unsigned long long clen = 0;
    int rc = crypto_aead_aes256gcm_encrypt(out, &clen, in, len, ad, ad_len, nullptr, nonce, key);
    return rc == 0 && clen == len + MW_CRYPTO_TAG_BYTES ? 0 : -1;
}

int mw_crypto_aes256gcm_open(uint8_t *out, const uint8_t key[32], const uint8_t nonce[12],
                             const uint8_t *ad, size_t ad_len, const uint8_t *in, size_t len) {
    if (!started() || !crypto_aead_aes256gcm_is_available() || len < MW_CRYPTO_TAG_BYTES) return -1;
    int rc = crypto_aead_aes256gcm_decrypt_detached(out, nullptr, in, len - MW_CRYPTO_TAG_BYTES,
                                                    in + len - MW_CRYPTO_TAG_BYTES, ad, ad_len,
                                                    nonce, key);
    return rc == 0 ? 0 : -1;
}

int mw_crypto_aes256gcm_available(void) {
    if (g_aes_setting.load(std::memory_order_relaxed) == MW_CRYPTO_AES_ABSENT) return 0;
    return started() && crypto_aead_aes256gcm_is_available() ? 1 : 0;
}

int mw_crypto_aes256gcm_override(int setting) {
    if (setting != MW_CRYPTO_AES_ABSENT) setting = MW_CRYPTO_AES_FROM_CPU;
    return g_aes_setting.exchange(setting);
}
