// The Noise engine of the pairing: X25519, SHA-256 and either ChaCha20-Poly1305 or AES-256-GCM,
// the XX and KK patterns, transport cipher pairs with a rekeying policy, and an AEAD with an
// explicit nonce for the sealed lane datagrams.
//
// Nothing here allocates or logs: every state lives in the caller's records. Results are the
// MW_PAIR_* codes below. Key material on the stack is wiped before each return.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum {
    MW_PAIR_OK = 0,
    MW_PAIR_EINVAL = -1,  // invalid argument or output buffer too small
    MW_PAIR_ESTATE = -2,  // not allowed in the current state
    MW_PAIR_EAUTH = -3,   // authentication failed
    MW_PAIR_ENONCE = -4,  // nonce exhausted
    MW_PAIR_EDH = -5,     // Diffie-Hellman result all zero
    MW_PAIR_ESIZE = -6,   // message too long or too short
    MW_PAIR_ERANDOM = -7, // the random source failed
    MW_PAIR_EPROTO = -8,  // protocol violation (pairing exchange)
};

#define MW_PAIR_KEY_BYTES 32
#define MW_PAIR_TAG_BYTES 16
#define MW_PAIR_MAX_MESSAGE 65535
#define MW_PAIR_MAX_TRANSPORT_PLAIN (MW_PAIR_MAX_MESSAGE - MW_PAIR_TAG_BYTES)
#define MW_PAIR_NONCE_RESERVED UINT64_MAX

enum { MW_PAIR_PATTERN_XX = 1, MW_PAIR_PATTERN_KK = 2 };

// Fills n bytes; 0 on success.
using mw_pair_random_fn = int (*)(void *ctx, uint8_t *out, size_t n);

struct mw_crypto_aead; // platform/crypto: one key's schedule

struct mw_pair_keypair {
    uint8_t priv[MW_PAIR_KEY_BYTES];
    uint8_t pub[MW_PAIR_KEY_BYTES];
};

struct mw_pair_cipher {
    uint8_t key[MW_PAIR_KEY_BYTES];
    uint64_t nonce;
    bool has_key;
    bool aes; // AES-256-GCM; else ChaCha20-Poly1305. Inherited by derived cipher states.
};

struct mw_pair_symmetric {
    mw_pair_cipher cipher;
    uint8_t ck[32]; // chaining key
    uint8_t h[32];  // handshake hash
};

struct mw_pair_noise {
    mw_pair_symmetric sym;
    uint32_t pattern; // MW_PAIR_PATTERN_*
    bool initiator;
    mw_pair_keypair s; // local static
    mw_pair_keypair e; // local ephemeral
    uint8_t rs[MW_PAIR_KEY_BYTES];
    uint8_t re[MW_PAIR_KEY_BYTES];
    bool e_set, rs_known, re_known;
    uint32_t msg_index; // next message, 0 to 2
    bool complete, failed;
    mw_pair_random_fn random;
    void *random_ctx;
};

struct mw_pair_rekey_limits {
    uint64_t messages; // default 0x100000
    uint64_t bytes;    // default 0x40000000
};

struct mw_pair_transport {
    mw_pair_cipher send;
    mw_pair_cipher recv;
    mw_pair_rekey_limits limits;
    uint64_t send_messages, send_bytes; // since the last rekey of the send cipher
    uint64_t recv_messages, recv_bytes;
    uint64_t send_rekeys, recv_rekeys;
    // Each direction's key schedule, kept from its first record to the next rekey or the wipe.
    mw_crypto_aead *send_keyed, *recv_keyed;
};

// Key pairs and random bytes.
int mw_pair_random(void *ctx, uint8_t *out, size_t n);
int mw_pair_keypair_generate(mw_pair_keypair *kp, mw_pair_random_fn random, void *ctx);
void mw_pair_keypair_from_private(mw_pair_keypair *kp, const uint8_t priv[MW_PAIR_KEY_BYTES]);
int mw_pair_dh(uint8_t out[32], const mw_pair_keypair *kp, const uint8_t remote_pub[32]);
int mw_pair_equal_ct(const void *a, const void *b, size_t n); // 1 when equal
bool mw_pair_aes_available(void);

// Cipher state.
void mw_pair_cipher_init(mw_pair_cipher *c, const uint8_t *key); // key may be null
bool mw_pair_cipher_has_key(const mw_pair_cipher *c);
void mw_pair_cipher_set_nonce(mw_pair_cipher *c, uint64_t nonce);
int mw_pair_cipher_encrypt(mw_pair_cipher *c, const uint8_t *ad, size_t ad_len, const uint8_t *in,
                           size_t len, uint8_t *out, size_t cap, size_t *out_len);
int mw_pair_cipher_decrypt(mw_pair_cipher *c, const uint8_t *ad, size_t ad_len, const uint8_t *in,
                           size_t len, uint8_t *out, size_t cap, size_t *out_len);
int mw_pair_cipher_rekey(mw_pair_cipher *c);
void mw_pair_cipher_wipe(mw_pair_cipher *c);

// Symmetric state.
void mw_pair_noise_symmetric_init(mw_pair_symmetric *sym, const char *protocol_name);
void mw_pair_noise_mix_key(mw_pair_symmetric *sym, const uint8_t *ikm, size_t len);
void mw_pair_noise_mix_hash(mw_pair_symmetric *sym, const uint8_t *data, size_t len);
int mw_pair_noise_encrypt_and_hash(mw_pair_symmetric *sym, const uint8_t *in, size_t len,
                                   uint8_t *out, size_t cap, size_t *out_len);
int mw_pair_noise_decrypt_and_hash(mw_pair_symmetric *sym, const uint8_t *in, size_t len,
                                   uint8_t *out, size_t cap, size_t *out_len);
void mw_pair_noise_symmetric_split(const mw_pair_symmetric *sym, mw_pair_cipher *c1,
                                   mw_pair_cipher *c2);
// Noise's own HKDF over the chaining key: two outputs, or three when out3 is given.
void mw_pair_noise_hkdf(const uint8_t ck[32], const uint8_t *ikm, size_t ikm_len, uint8_t out1[32],
                        uint8_t out2[32], uint8_t *out3);

// Handshake state. remote_static is required for KK and refused for XX.
int mw_pair_noise_init(mw_pair_noise *st, uint32_t pattern, bool initiator, const uint8_t *prologue,
                       size_t prologue_len, const mw_pair_keypair *s, const uint8_t *remote_static,
                       mw_pair_random_fn random, void *random_ctx, bool aes);
int mw_pair_noise_init_chachapoly(mw_pair_noise *st, uint32_t pattern, bool initiator,
                                  const uint8_t *prologue, size_t prologue_len,
                                  const mw_pair_keypair *s, const uint8_t *remote_static,
                                  mw_pair_random_fn random, void *random_ctx);
int mw_pair_noise_set_ephemeral(mw_pair_noise *st, const uint8_t priv[MW_PAIR_KEY_BYTES]);
int mw_pair_noise_write(mw_pair_noise *st, const uint8_t *payload, size_t payload_len, uint8_t *out,
                        size_t cap, size_t *out_len);
int mw_pair_noise_read(mw_pair_noise *st, const uint8_t *msg, size_t len, uint8_t *payload,
                       size_t cap, size_t *payload_len);
bool mw_pair_noise_complete(const mw_pair_noise *st);
void mw_pair_noise_hash(const mw_pair_noise *st, uint8_t out[32]);
const uint8_t *mw_pair_noise_remote_static(const mw_pair_noise *st);
int mw_pair_noise_split(const mw_pair_noise *st, mw_pair_cipher *send, mw_pair_cipher *recv);
void mw_pair_noise_wipe(mw_pair_noise *st);

// Transport: a split handshake with the rekeying policy. limits may be null (defaults). Init
// takes a fresh or wiped transport; wipe frees what a used transport holds.
void mw_pair_noise_rekey_defaults(mw_pair_rekey_limits *limits);
int mw_pair_transport_init(mw_pair_transport *t, const mw_pair_noise *st,
                           const mw_pair_rekey_limits *limits);
int mw_pair_transport_seal(mw_pair_transport *t, const uint8_t *in, size_t len, uint8_t *out,
                           size_t cap, size_t *out_len);
int mw_pair_transport_open(mw_pair_transport *t, const uint8_t *in, size_t len, uint8_t *out,
                           size_t cap, size_t *out_len);
void mw_pair_transport_wipe(mw_pair_transport *t);

// AEAD with an explicit 64-bit nonce (nonce format of the chosen cipher). out receives the
// ciphertext and then the tag. keyed, when given, is a context made for key, cipher and direction
// (mw_crypto_aead_new) and saves keying one per record.
int mw_pair_aead_seal_at(bool aes, const uint8_t key[32], uint64_t nonce, const uint8_t *ad,
                         size_t ad_len, const uint8_t *in, size_t len, uint8_t *out, size_t cap,
                         size_t *out_len, mw_crypto_aead *keyed = nullptr);
int mw_pair_aead_open_at(bool aes, const uint8_t key[32], uint64_t nonce, const uint8_t *ad,
                         size_t ad_len, const uint8_t *in, size_t len, uint8_t *out, size_t cap,
                         size_t *out_len, mw_crypto_aead *keyed = nullptr);
