#include "platform/crypto/crypto.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <openssl/evp.h>
#include <sodium.h>

namespace {

std::atomic<int> g_aes_setting{MW_CRYPTO_AES_FROM_CPU};

bool started() {
    // sodium_init is idempotent but takes a lock; remember its verdict once.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

enum class AeadKind { chacha = 0, aes = 1 };

// One EVP context per thread and cipher, made on first use and freed when the thread ends. Each
// record re-keys it (key and nonce); afterwards it is re-keyed with zeros so no key schedule of
// ours stays in it between records.
class AeadContexts {
  public:
    AeadContexts() = default;
    AeadContexts(const AeadContexts &) = delete;
    AeadContexts &operator=(const AeadContexts &) = delete;
    ~AeadContexts() {
        for (EVP_CIPHER_CTX *&c : ctx_) {
            EVP_CIPHER_CTX_free(c);
            c = nullptr;
        }
    }

    // A context with its cipher chosen, or null when OpenSSL cannot make one.
    EVP_CIPHER_CTX *get(AeadKind kind, bool encrypt) {
        EVP_CIPHER_CTX *&c = ctx_[slot(kind, encrypt)];
        if (c) return c;
        EVP_CIPHER_CTX *made = EVP_CIPHER_CTX_new();
        if (!made) return nullptr;
        const EVP_CIPHER *cipher =
            kind == AeadKind::aes ? EVP_aes_256_gcm() : EVP_chacha20_poly1305();
        if (EVP_CipherInit_ex(made, cipher, nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1) {
            EVP_CIPHER_CTX_free(made);
            return nullptr;
        }
        c = made;
        return c;
    }

  private:
    static int slot(AeadKind kind, bool encrypt) { return (int)kind * 2 + (encrypt ? 1 : 0); }
    EVP_CIPHER_CTX *ctx_[4] = {};
};

thread_local AeadContexts t_contexts;

constexpr size_t kMaxEvpLen = (size_t)INT_MAX - MW_CRYPTO_TAG_BYTES;

void scrub(EVP_CIPHER_CTX *ctx) {
    static const uint8_t zeros[MW_CRYPTO_KEY_BYTES] = {};
    EVP_CipherInit_ex(ctx, nullptr, nullptr, zeros, zeros, -1);
}

// Feeds the associated data and the body; false when OpenSSL refuses.
bool evp_run(EVP_CIPHER_CTX *ctx, uint8_t *out, const uint8_t *ad, size_t ad_len, const uint8_t *in,
             size_t len) {
    int n = 0;
    if (ad_len && EVP_CipherUpdate(ctx, nullptr, &n, ad, (int)ad_len) != 1) return false;
    if (len && (EVP_CipherUpdate(ctx, out, &n, in, (int)len) != 1 || (size_t)n != len))
        return false;
    return true;
}

int evp_seal(AeadKind kind, uint8_t *out, const uint8_t key[32], const uint8_t nonce[12],
             const uint8_t *ad, size_t ad_len, const uint8_t *in, size_t len) {
    if (len > kMaxEvpLen || ad_len > (size_t)INT_MAX) return -1;
    EVP_CIPHER_CTX *ctx = t_contexts.get(kind, true);
    if (!ctx) return -1;
    int n = 0;
    bool ok = EVP_CipherInit_ex(ctx, nullptr, nullptr, key, nonce, 1) == 1 &&
              evp_run(ctx, out, ad, ad_len, in, len) &&
              EVP_CipherFinal_ex(ctx, out + len, &n) == 1 && n == 0 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, MW_CRYPTO_TAG_BYTES, out + len) == 1;
    scrub(ctx);
    if (!ok) sodium_memzero(out, len + MW_CRYPTO_TAG_BYTES);
    return ok ? 0 : -1;
}

int evp_open(AeadKind kind, uint8_t *out, const uint8_t key[32], const uint8_t nonce[12],
             const uint8_t *ad, size_t ad_len, const uint8_t *in, size_t len) {
    if (len < MW_CRYPTO_TAG_BYTES || len > kMaxEvpLen + MW_CRYPTO_TAG_BYTES ||
        ad_len > (size_t)INT_MAX)
        return -1;
    EVP_CIPHER_CTX *ctx = t_contexts.get(kind, false);
    if (!ctx) return -1;
    size_t body = len - MW_CRYPTO_TAG_BYTES;
    // The tag is copied first: an in-place open overwrites the body, never the tag, but the
    // control call wants a writable buffer.
    uint8_t tag[MW_CRYPTO_TAG_BYTES];
    memcpy(tag, in + body, sizeof tag);
    int n = 0;
    bool ok = EVP_CipherInit_ex(ctx, nullptr, nullptr, key, nonce, 0) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, sizeof tag, tag) == 1 &&
              evp_run(ctx, out, ad, ad_len, in, body) &&
              EVP_CipherFinal_ex(ctx, out + body, &n) == 1 && n == 0;
    scrub(ctx);
    // OpenSSL decrypts before it checks the tag: a refused record leaves zeros, never its
    // unverified plaintext.
    if (!ok && body) sodium_memzero(out, body);
    return ok ? 0 : -1;
}

// A keyed context holds its key schedule from mw_crypto_aead_new to mw_crypto_aead_free, so a
// record only sets its nonce: re-keying every record made OpenSSL run the AES key schedule
// twice per record (the key, then the zeros that cleared it).
bool keyed_run(EVP_CIPHER_CTX *ctx, int encrypt, uint8_t *out, const uint8_t nonce[12],
               const uint8_t *ad, size_t ad_len, const uint8_t *in, size_t body,
               uint8_t tag[MW_CRYPTO_TAG_BYTES]) {
    int n = 0;
    if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce, encrypt) != 1) return false;
    if (!encrypt && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, MW_CRYPTO_TAG_BYTES, tag) != 1)
        return false;
    if (!evp_run(ctx, out, ad, ad_len, in, body) || EVP_CipherFinal_ex(ctx, out + body, &n) != 1 ||
        n != 0)
        return false;
    return !encrypt ||
           EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, MW_CRYPTO_TAG_BYTES, tag) == 1;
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
    return evp_seal(AeadKind::chacha, out, key, nonce, ad, ad_len, in, len);
}

int mw_crypto_chacha20poly1305_open(uint8_t *out, const uint8_t key[32], const uint8_t nonce[12],
                                    const uint8_t *ad, size_t ad_len, const uint8_t *in,
                                    size_t len) {
    if (!started()) return -1;
    return evp_open(AeadKind::chacha, out, key, nonce, ad, ad_len, in, len);
}

int mw_crypto_aes256gcm_seal(uint8_t *out, const uint8_t key[32], const uint8_t nonce[12],
                             const uint8_t *ad, size_t ad_len, const uint8_t *in, size_t len) {
    if (!started() || !crypto_aead_aes256gcm_is_available()) return -1;
    return evp_seal(AeadKind::aes, out, key, nonce, ad, ad_len, in, len);
}

int mw_crypto_aes256gcm_open(uint8_t *out, const uint8_t key[32], const uint8_t nonce[12],
                             const uint8_t *ad, size_t ad_len, const uint8_t *in, size_t len) {
    if (!started() || !crypto_aead_aes256gcm_is_available()) return -1;
    return evp_open(AeadKind::aes, out, key, nonce, ad, ad_len, in, len);
}

int mw_crypto_aes256gcm_available(void) {
    if (g_aes_setting.load(std::memory_order_relaxed) == MW_CRYPTO_AES_ABSENT) return 0;
    return started() && crypto_aead_aes256gcm_is_available() ? 1 : 0;
}

int mw_crypto_aes256gcm_override(int setting) {
    if (setting != MW_CRYPTO_AES_ABSENT) setting = MW_CRYPTO_AES_FROM_CPU;
    return g_aes_setting.exchange(setting);
}

// The handle is the EVP context itself: nothing of ours to allocate or wipe beside it.
static EVP_CIPHER_CTX *evp_of(mw_crypto_aead *a) {
    return reinterpret_cast<EVP_CIPHER_CTX *>(a);
}

mw_crypto_aead *mw_crypto_aead_new(int aes, int encrypt, const uint8_t key[32]) {
    if (!key || !started()) return nullptr;
    if (aes && !crypto_aead_aes256gcm_is_available()) return nullptr;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return nullptr;
    const EVP_CIPHER *cipher = aes ? EVP_aes_256_gcm() : EVP_chacha20_poly1305();
    if (EVP_CipherInit_ex(ctx, cipher, nullptr, key, nullptr, encrypt ? 1 : 0) != 1) {
        EVP_CIPHER_CTX_free(ctx);
        return nullptr;
    }
    return reinterpret_cast<mw_crypto_aead *>(ctx);
}

void mw_crypto_aead_free(mw_crypto_aead *a) {
    EVP_CIPHER_CTX_free(evp_of(a)); // cleanses the key schedule; null is fine
}

int mw_crypto_aead_seal(mw_crypto_aead *a, uint8_t *out, const uint8_t nonce[12], const uint8_t *ad,
                        size_t ad_len, const uint8_t *in, size_t len) {
    if (!a || EVP_CIPHER_CTX_is_encrypting(evp_of(a)) != 1 || len > kMaxEvpLen ||
        ad_len > (size_t)INT_MAX)
        return -1;
    uint8_t tag[MW_CRYPTO_TAG_BYTES];
    bool ok = keyed_run(evp_of(a), 1, out, nonce, ad, ad_len, in, len, tag);
    if (ok)
        memcpy(out + len, tag, sizeof tag);
    else
        sodium_memzero(out, len + MW_CRYPTO_TAG_BYTES);
    return ok ? 0 : -1;
}

int mw_crypto_aead_open(mw_crypto_aead *a, uint8_t *out, const uint8_t nonce[12], const uint8_t *ad,
                        size_t ad_len, const uint8_t *in, size_t len) {
    if (!a || EVP_CIPHER_CTX_is_encrypting(evp_of(a)) != 0 || len < MW_CRYPTO_TAG_BYTES ||
        len > kMaxEvpLen + MW_CRYPTO_TAG_BYTES || ad_len > (size_t)INT_MAX)
        return -1;
    size_t body = len - MW_CRYPTO_TAG_BYTES;
    uint8_t tag[MW_CRYPTO_TAG_BYTES];
    memcpy(tag, in + body,
           sizeof tag); // an in-place open overwrites the body before the tag is set
    bool ok = keyed_run(evp_of(a), 0, out, nonce, ad, ad_len, in, body, tag);
    if (!ok && body) sodium_memzero(out, body);
    return ok ? 0 : -1;
}
