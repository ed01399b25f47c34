// Cryptographic primitives: X25519, the two AEAD ciphers of the pairing (ChaCha20-Poly1305 in
// its IETF form and AES-256-GCM, both with a 12-byte nonce and a 16-byte tag appended to the
// ciphertext), constant-time comparison, wiping and the system's random source.
//
// Every function is thread-safe. The AEAD ciphers run on OpenSSL 3, each thread keeping one
// context per cipher (made on first use, freed when the thread ends); the rest runs on libsodium,
// which starts itself on first use.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define MW_CRYPTO_KEY_BYTES 32
#define MW_CRYPTO_NONCE_BYTES 12
#define MW_CRYPTO_TAG_BYTES 16

// Starts the backing library; 0 on success, -1 when it cannot start. Idempotent; every other
// function calls it, so calling it first is only a way to learn early that it failed.
int mw_crypto_init(void);

// Fills n bytes from the system's cryptographic random source.
void mw_crypto_random(void *out, size_t n);

// Overwrites n bytes with zeros in a way the compiler may not drop.
void mw_crypto_wipe(void *p, size_t n);

// 1 when the n bytes at a and b are equal, else 0; the time taken depends only on n.
int mw_crypto_equal(const void *a, const void *b, size_t n);

// X25519: the public key of a private key (clamped as RFC 7748 says).
void mw_crypto_x25519_public(uint8_t pub[32], const uint8_t priv[32]);
// X25519 shared secret. A low-order peer key yields all zeros, as the curve arithmetic would;
// callers check for that result.
void mw_crypto_x25519(uint8_t shared[32], const uint8_t priv[32], const uint8_t peer_pub[32]);

// ChaCha20-Poly1305 (RFC 8439). Seal writes len + 16 bytes to out (ciphertext, then tag) and
// returns 0, or -1 on failure. Open reads len bytes (at least 16, tag last), writes len - 16
// bytes of plaintext and returns 0, or -1 when the tag does not verify; then out holds zeros,
// never unverified plaintext.
int mw_crypto_chacha20poly1305_seal(uint8_t *out, const uint8_t key[32], const uint8_t nonce[12],
                                    const uint8_t *ad, size_t ad_len, const uint8_t *in,
                                    size_t len);
int mw_crypto_chacha20poly1305_open(uint8_t *out, const uint8_t key[32], const uint8_t nonce[12],
                                    const uint8_t *ad, size_t ad_len, const uint8_t *in,
                                    size_t len);

// AES-256-GCM, same shapes. Both return -1 when the processor cannot run it.
int mw_crypto_aes256gcm_seal(uint8_t *out, const uint8_t key[32], const uint8_t nonce[12],
                             const uint8_t *ad, size_t ad_len, const uint8_t *in, size_t len);
int mw_crypto_aes256gcm_open(uint8_t *out, const uint8_t key[32], const uint8_t nonce[12],
                             const uint8_t *ad, size_t ad_len, const uint8_t *in, size_t len);

// A context keyed once for one direction of one key (aes: AES-256-GCM, else ChaCha20-Poly1305;
// encrypt: seals, else opens), so each record sets only its nonce. Null when the cipher cannot
// run or OpenSSL cannot make it. Seal and open have the shapes above; a context is used by one
// thread at a time. Free it when its key ends (re-key, close): that cleanses the key schedule.
struct mw_crypto_aead;
mw_crypto_aead *mw_crypto_aead_new(int aes, int encrypt, const uint8_t key[32]);
void mw_crypto_aead_free(mw_crypto_aead *a);
int mw_crypto_aead_seal(mw_crypto_aead *a, uint8_t *out, const uint8_t nonce[12], const uint8_t *ad,
                        size_t ad_len, const uint8_t *in, size_t len);
int mw_crypto_aead_open(mw_crypto_aead *a, uint8_t *out, const uint8_t nonce[12], const uint8_t *ad,
                        size_t ad_len, const uint8_t *in, size_t len);

// 1 when AES-256-GCM is offered: the processor has the AES instructions and no override says
// otherwise. The seal and open functions above work whenever the processor can run them; the
// override only changes what is offered.
int mw_crypto_aes256gcm_available(void);

// Tests: MW_CRYPTO_AES_FROM_CPU asks the processor (the default), MW_CRYPTO_AES_ABSENT reports
// AES-256-GCM as absent. Returns the previous setting.
enum { MW_CRYPTO_AES_FROM_CPU = -1, MW_CRYPTO_AES_ABSENT = 0 };
int mw_crypto_aes256gcm_override(int setting);
