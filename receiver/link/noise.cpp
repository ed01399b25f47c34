/*
 * Runs Noise XX and KK handshakes and turns a finished one into two encrypted directions. Init
 * seeds the hash h and the chaining key ck; write and read then alternate, walking a token table
 * that mixes public keys into h and Diffie-Hellman results into ck and the cipher key. Split
 * derives one cipher per direction from the final ck, and the transport calls use those ciphers
 * with implicit nonces, replacing the key after a set amount of traffic. Both ends must process
 * the same messages in the same order, because h, the nonces and the rekey counters are never
 * sent.
 */
#include "receiver/link/noise.h"

#include "platform/crypto/crypto.h"
#include "receiver/link/sha256.h"

#include <string.h>

namespace {

// In the two-letter tokens the first letter names the initiator's key and the second the
// responder's: ES is the initiator's ephemeral with the responder's static. END stops the token
// loops, so each row of the table needs one.
enum Token : uint8_t { END = 0, E = 1, S = 2, EE = 3, ES = 4, SE = 5, SS = 6 };

// [pattern - 1][message][token]
const uint8_t kPatterns[2][3][5] = {
    {{E, END}, {E, EE, S, ES, END}, {S, SE, END}},
    {{E, ES, SS, END}, {E, EE, SE, END}, {END}},
};

// Indexed by [pattern - 1][aes]. The name seeds h and ck, so two ends that differ in pattern or
// cipher cannot authenticate each other's messages.
const char *const kProtocolNames[2][2] = {
    {"Noise_XX_25519_ChaChaPoly_SHA256", "Noise_XX_25519_AESGCM_SHA256"},
    {"Noise_KK_25519_ChaChaPoly_SHA256", "Noise_KK_25519_AESGCM_SHA256"},
};

// Counted per direction: 1,048,576 records or 1 GiB of plaintext, whichever comes first.
constexpr uint64_t kDefaultRekeyMessages = 0x100000;
constexpr uint64_t kDefaultRekeyBytes = 0x40000000;
constexpr size_t kAesMaxBody = 65535;

// Four zero bytes, then the 64-bit counter: big-endian for AES-GCM, little-endian for
// ChaCha20-Poly1305, as Noise defines them. For n = 1 the last eight bytes are 00 .. 00 01 with
// AES and 01 00 .. 00 with ChaCha.
void make_nonce(bool aes, uint64_t n, uint8_t out[MW_CRYPTO_NONCE_BYTES]) {
    memset(out, 0, 4);
    for (int i = 0; i < 8; i++)
        out[4 + i] = aes ? (uint8_t)(n >> (56 - 8 * i)) : (uint8_t)(n >> (8 * i));
}

// out holds len + 16 bytes. 0, -1 (too long for the cipher) or -3 (the backend failed).
// keyed, when given, holds key's schedule and is used instead of keying a context per record.
int aead_seal(bool aes, const uint8_t key[32], uint64_t n, const uint8_t *ad, size_t ad_len,
              const uint8_t *in, size_t len, uint8_t *out, mw_crypto_aead *keyed = nullptr) {
    uint8_t nonce[MW_CRYPTO_NONCE_BYTES];
    make_nonce(aes, n, nonce);
    // Transport records stay below this bound, with at most 65519 bytes of plaintext; it matters
    // to callers that use the cipher or explicit-nonce functions directly.
    if (aes && len > kAesMaxBody) return MW_PAIR_EINVAL;
    // key is not read on this path, but aes has already chosen the nonce layout, so it must still
    // match the cipher keyed was made for.
    if (keyed)
        return mw_crypto_aead_seal(keyed, out, nonce, ad, ad_len, in, len) ? MW_PAIR_EAUTH
                                                                           : MW_PAIR_OK;
    if (aes) {
        return mw_crypto_aes256gcm_seal(out, key, nonce, ad, ad_len, in, len) ? MW_PAIR_EAUTH
                                                                              : MW_PAIR_OK;
    }
    return mw_crypto_chacha20poly1305_seal(out, key, nonce, ad, ad_len, in, len) ? MW_PAIR_EAUTH
                                                                                 : MW_PAIR_OK;
}

// len includes the tag (at least 16); out holds len - 16 bytes. 0, -1 or -3.
int aead_open(bool aes, const uint8_t key[32], uint64_t n, const uint8_t *ad, size_t ad_len,
              const uint8_t *in, size_t len, uint8_t *out, mw_crypto_aead *keyed = nullptr) {
    uint8_t nonce[MW_CRYPTO_NONCE_BYTES];
    uint8_t spare[1];
    make_nonce(aes, n, nonce);
    if (!out) out = spare; // a tag-only message has no plaintext
    // The subtraction relies on len being at least 16; both callers check that first.
    if (aes && len - MW_PAIR_TAG_BYTES > kAesMaxBody) return MW_PAIR_EINVAL;
    if (keyed)
        return mw_crypto_aead_open(keyed, out, nonce, ad, ad_len, in, len) ? MW_PAIR_EAUTH
                                                                           : MW_PAIR_OK;
    if (aes) {
        // The backend releases plaintext only after the tag verified.
        return mw_crypto_aes256gcm_open(out, key, nonce, ad, ad_len, in, len) ? MW_PAIR_EAUTH
                                                                              : MW_PAIR_OK;
    }
    return mw_crypto_chacha20poly1305_open(out, key, nonce, ad, ad_len, in, len) ? MW_PAIR_EAUTH
                                                                                 : MW_PAIR_OK;
}

// A null pointer is accepted only together with a zero length or capacity; out_len is required.
bool cipher_args_ok(const uint8_t *ad, size_t ad_len, const uint8_t *in, size_t len,
                    const uint8_t *out, size_t cap, const size_t *out_len) {
    return out_len && (in || !len) && (ad || !ad_len) && (out || !cap);
}

// Before a key is set, Noise sends its handshake fields as they are.
int pass_through(const uint8_t *in, size_t len, uint8_t *out, size_t cap, size_t *out_len) {
    if (cap < len) return MW_PAIR_EINVAL;
    // memmove, so in and out may overlap. The test on len keeps null pointers away from it when
    // the field is empty.
    if (len) memmove(out, in, len);
    *out_len = len;
    return MW_PAIR_OK;
}

// The initiator writes messages 0 and 2, the responder message 1. Read uses the same test negated,
// so exactly one of the two calls is allowed at each step.
bool my_turn_to_write(const mw_pair_noise *st) {
    return (st->msg_index % 2 == 0) == st->initiator;
}

uint32_t message_count(uint32_t pattern) {
    return pattern == MW_PAIR_PATTERN_XX ? 3 : 2;
}

// Runs only after a whole message succeeded, so msg_index never points past the last message while
// complete is still false.
void advance(mw_pair_noise *st) {
    st->msg_index++;
    if (st->msg_index >= message_count(st->pattern)) st->complete = true;
}

// Picks the local pair and the remote key for one DH token and mixes the shared secret into ck,
// which also sets a new cipher key. For ES and SE the two roles use opposite halves: on SE the
// initiator combines its static with re, the responder its ephemeral with rs, and both reach the
// same secret. The local static needs no check because init demands it.
int mix_dh(mw_pair_noise *st, uint8_t token) {
    const mw_pair_keypair *mine = nullptr;
    const uint8_t *theirs = nullptr;
    bool have = false;
    bool init = st->initiator;
    switch (token) {
    case EE:
        mine = &st->e, theirs = st->re, have = st->e_set && st->re_known;
        break;
    case ES:
        if (init)
            mine = &st->e, theirs = st->rs, have = st->e_set && st->rs_known;
        else
            mine = &st->s, theirs = st->re, have = st->re_known;
        break;
    case SE:
        if (init)
            mine = &st->s, theirs = st->re, have = st->re_known;
        else
            mine = &st->e, theirs = st->rs, have = st->e_set && st->rs_known;
        break;
    case SS:
        mine = &st->s, theirs = st->rs, have = st->rs_known;
        break;
    default:
        return MW_PAIR_EINVAL;
    }
    // Reached when a token needs a key that has not been made or received yet; mixing an unset key
    // would make the two ends diverge.
    if (!have) return MW_PAIR_ESTATE;
    uint8_t dh[32];
    int rc = mw_pair_dh(dh, mine, theirs);
    if (rc == MW_PAIR_OK) mw_pair_noise_mix_key(&st->sym, dh, sizeof dh);
    mw_crypto_wipe(dh, sizeof dh);
    return rc;
}

// Writes the key fields of one message and advances *n past them. *n never exceeds cap, which
// keeps cap - *n from wrapping. An error can leave the symmetric state half advanced, so the
// caller has to give up the handshake.
int write_tokens(mw_pair_noise *st, const uint8_t *tokens, uint8_t *out, size_t cap, size_t *n) {
    for (const uint8_t *t = tokens; *t != END; t++) {
        int rc = MW_PAIR_OK;
        if (*t == E) {
            // Already set when mw_pair_noise_set_ephemeral supplied the key; the random source is
            // then not used.
            if (!st->e_set) {
                if (st->random(st->random_ctx, st->e.priv, sizeof st->e.priv) != 0) {
                    // The source may have filled part of the private key before failing.
                    mw_crypto_wipe(&st->e, sizeof st->e);
                    return MW_PAIR_ERANDOM;
                }
                mw_crypto_x25519_public(st->e.pub, st->e.priv);
                st->e_set = true;
            }
            if (cap - *n < MW_PAIR_KEY_BYTES) return MW_PAIR_EINVAL;
            memcpy(out + *n, st->e.pub, MW_PAIR_KEY_BYTES);
            *n += MW_PAIR_KEY_BYTES;
            // The ephemeral travels in clear, so h is what binds it: a changed byte gives the
            // reader another h, and the next encrypted field fails to authenticate.
            mw_pair_noise_mix_hash(&st->sym, st->e.pub, MW_PAIR_KEY_BYTES);
        } else if (*t == S) {
            size_t w = 0;
            // h is the associated data here and then absorbs the ciphertext. In XX this token
            // comes after EE, so the static key goes out encrypted, as 48 bytes.
            rc = mw_pair_noise_encrypt_and_hash(&st->sym, st->s.pub, MW_PAIR_KEY_BYTES, out + *n,
                                                cap - *n, &w);
            *n += w;
        } else {
            rc = mix_dh(st, *t);
        }
        if (rc != MW_PAIR_OK) return rc;
    }
    return MW_PAIR_OK;
}

// Mirror of write_tokens: it must consume the same fields and mix the same bytes in the same
// order. *pos ends at the start of the payload and never passes len, so len - *pos cannot wrap.
int read_tokens(mw_pair_noise *st, const uint8_t *tokens, const uint8_t *msg, size_t len,
                size_t *pos) {
    for (const uint8_t *t = tokens; *t != END; t++) {
        int rc = MW_PAIR_OK;
        if (*t == E) {
            if (len - *pos < MW_PAIR_KEY_BYTES) return MW_PAIR_ESIZE;
            memcpy(st->re, msg + *pos, MW_PAIR_KEY_BYTES);
            st->re_known = true;
            *pos += MW_PAIR_KEY_BYTES;
            mw_pair_noise_mix_hash(&st->sym, st->re, MW_PAIR_KEY_BYTES);
        } else if (*t == S) {
            // 32 bytes while no key is set, 48 once the field carries a tag.
            size_t need = MW_PAIR_KEY_BYTES + (st->sym.cipher.has_key ? MW_PAIR_TAG_BYTES : 0);
            if (len - *pos < need) return MW_PAIR_ESIZE;
            uint8_t rs[MW_PAIR_KEY_BYTES];
            size_t w = 0;
            // Decrypted into a local buffer, so st->rs and rs_known change only after the tag
            // verified.
            rc = mw_pair_noise_decrypt_and_hash(&st->sym, msg + *pos, need, rs, sizeof rs, &w);
            if (rc == MW_PAIR_OK) {
                memcpy(st->rs, rs, sizeof rs);
                st->rs_known = true;
                *pos += need;
            }
            mw_crypto_wipe(rs, sizeof rs);
        } else {
            rc = mix_dh(st, *t);
        }
        if (rc != MW_PAIR_OK) return rc;
    }
    return MW_PAIR_OK;
}

} // namespace

// ---- key pairs and random bytes ----

int mw_pair_random(void *, uint8_t *out, size_t n) {
    if (!out && n > 0) return MW_PAIR_EINVAL;
    mw_crypto_random(out, n);
    return MW_PAIR_OK;
}

int mw_pair_keypair_generate(mw_pair_keypair *kp, mw_pair_random_fn random, void *ctx) {
    if (!kp || !random) return MW_PAIR_EINVAL;
    // On failure the whole pair is wiped, so no partly filled private key stays behind.
    if (random(ctx, kp->priv, sizeof kp->priv) != 0) {
        mw_crypto_wipe(kp, sizeof *kp);
        return MW_PAIR_ERANDOM;
    }
    mw_crypto_x25519_public(kp->pub, kp->priv);
    return MW_PAIR_OK;
}

void mw_pair_keypair_from_private(mw_pair_keypair *kp, const uint8_t priv[MW_PAIR_KEY_BYTES]) {
    // memmove allows priv to be kp->priv itself, which just recomputes the public half.
    memmove(kp->priv, priv, MW_PAIR_KEY_BYTES);
    mw_crypto_x25519_public(kp->pub, kp->priv);
}

int mw_pair_dh(uint8_t out[32], const mw_pair_keypair *kp, const uint8_t remote_pub[32]) {
    mw_crypto_x25519(out, kp->priv, remote_pub);
    // ORs all 32 bytes without stopping early, so the time does not depend on where a nonzero byte
    // sits. An all-zero result comes from a low-order remote key, whatever the private key is, and
    // is refused because it would add nothing secret to ck.
    uint8_t any = 0;
    for (int i = 0; i < 32; i++)
        any |= out[i];
    if (any == 0) {
        mw_crypto_wipe(out, 32);
        return MW_PAIR_EDH;
    }
    return MW_PAIR_OK;
}

int mw_pair_equal_ct(const void *a, const void *b, size_t n) {
    return mw_crypto_equal(a, b, n);
}

bool mw_pair_aes_available(void) {
    return mw_crypto_aes256gcm_available() != 0;
}

// ---- cipher state ----

void mw_pair_cipher_init(mw_pair_cipher *c, const uint8_t *key) {
    if (key) {
        memmove(c->key, key, sizeof c->key);
        c->has_key = true;
    } else {
        mw_crypto_wipe(c->key, sizeof c->key);
        c->has_key = false;
    }
    c->nonce = 0;
    c->aes = false;
}

bool mw_pair_cipher_has_key(const mw_pair_cipher *c) {
    return c->has_key;
}

// For callers that track the position themselves. Moving back under the same key would repeat a
// nonce, which both ciphers forbid.
void mw_pair_cipher_set_nonce(mw_pair_cipher *c, uint64_t nonce) {
    c->nonce = nonce;
}

namespace {

// Seals with the cipher's own counter as nonce. The counter moves only on success, so a refused
// call uses up no nonce and the peer's counter still matches.
int cipher_encrypt(mw_pair_cipher *c, const uint8_t *ad, size_t ad_len, const uint8_t *in,
                   size_t len, uint8_t *out, size_t cap, size_t *out_len, mw_crypto_aead *keyed) {
    if (!c || !cipher_args_ok(ad, ad_len, in, len, out, cap, out_len)) return MW_PAIR_EINVAL;
    if (!c->has_key) return pass_through(in, len, out, cap, out_len);
    // The top value is kept for the rekey, so no message may be sealed with it.
    if (c->nonce == MW_PAIR_NONCE_RESERVED) return MW_PAIR_ENONCE;
    // Done in two steps because len + 16 could wrap. A 100-byte input needs a cap of at least 116.
    if (cap < MW_PAIR_TAG_BYTES || cap - MW_PAIR_TAG_BYTES < len) return MW_PAIR_EINVAL;
    int rc = aead_seal(c->aes, c->key, c->nonce, ad, ad_len, in, len, out, keyed);
    if (rc != MW_PAIR_OK) return rc;
    *out_len = len + MW_PAIR_TAG_BYTES;
    c->nonce++;
    return MW_PAIR_OK;
}

// Counterpart of cipher_encrypt. A record that fails to authenticate leaves the nonce where it
// was, so the expected record can still be opened afterwards.
int cipher_decrypt(mw_pair_cipher *c, const uint8_t *ad, size_t ad_len, const uint8_t *in,
                   size_t len, uint8_t *out, size_t cap, size_t *out_len, mw_crypto_aead *keyed) {
    if (!c || !cipher_args_ok(ad, ad_len, in, len, out, cap, out_len)) return MW_PAIR_EINVAL;
    if (!c->has_key) return pass_through(in, len, out, cap, out_len);
    if (c->nonce == MW_PAIR_NONCE_RESERVED) return MW_PAIR_ENONCE;
    if (len < MW_PAIR_TAG_BYTES) return MW_PAIR_ESIZE;
    if (cap < len - MW_PAIR_TAG_BYTES) return MW_PAIR_EINVAL;
    // With only a tag there is no plaintext and out may be null; aead_open then supplies a spare
    // byte.
    int rc = aead_open(c->aes, c->key, c->nonce, ad, ad_len, in, len,
                       len > MW_PAIR_TAG_BYTES ? out : nullptr, keyed);
    if (rc != MW_PAIR_OK) return rc;
    *out_len = len - MW_PAIR_TAG_BYTES;
    c->nonce++;
    return MW_PAIR_OK;
}

} // namespace

int mw_pair_cipher_encrypt(mw_pair_cipher *c, const uint8_t *ad, size_t ad_len, const uint8_t *in,
                           size_t len, uint8_t *out, size_t cap, size_t *out_len) {
    return cipher_encrypt(c, ad, ad_len, in, len, out, cap, out_len, nullptr);
}

int mw_pair_cipher_decrypt(mw_pair_cipher *c, const uint8_t *ad, size_t ad_len, const uint8_t *in,
                           size_t len, uint8_t *out, size_t cap, size_t *out_len) {
    return cipher_decrypt(c, ad, ad_len, in, len, out, cap, out_len, nullptr);
}

// Noise's rekey: seal 32 zero bytes under the reserved nonce and take the first 32 bytes of the
// 48-byte result as the new key, dropping the tag. The nonce counter is not reset, it runs on
// under the new key. On failure the old key stays.
int mw_pair_cipher_rekey(mw_pair_cipher *c) {
    if (!c) return MW_PAIR_EINVAL;
    if (!c->has_key) return MW_PAIR_ESTATE;
    uint8_t zeros[MW_PAIR_KEY_BYTES] = {0};
    uint8_t scratch[MW_PAIR_KEY_BYTES + MW_PAIR_TAG_BYTES];
    int rc =
        aead_seal(c->aes, c->key, MW_PAIR_NONCE_RESERVED, nullptr, 0, zeros, sizeof zeros, scratch);
    if (rc == MW_PAIR_OK) memcpy(c->key, scratch, sizeof c->key);
    mw_crypto_wipe(scratch, sizeof scratch);
    return rc;
}

void mw_pair_cipher_wipe(mw_pair_cipher *c) {
    if (c) mw_crypto_wipe(c, sizeof *c);
}

// ---- symmetric state ----

void mw_pair_noise_symmetric_init(mw_pair_symmetric *sym, const char *protocol_name) {
    size_t len = strlen(protocol_name);
    memset(sym->h, 0, sizeof sym->h);
    // The ChaCha names are exactly 32 bytes and are copied whole; the AES names have 28 and keep
    // four zero bytes at the end. Only a longer name is hashed.
    if (len <= sizeof sym->h)
        memcpy(sym->h, protocol_name, len);
    else
        mw_sha256(protocol_name, len, sym->h);
    memcpy(sym->ck, sym->h, sizeof sym->ck);
    // No key yet, so fields before the first DH token pass in clear.
    mw_pair_cipher_init(&sym->cipher, nullptr);
}

// temp = HMAC(ck, ikm); then o1 = HMAC(temp, 01), o2 = HMAC(temp, o1 | 02) and out3 = HMAC(temp,
// o2 | 03). ck is read only in the first step, so out1 may be ck itself, as mw_pair_noise_mix_key
// uses it.
void mw_pair_noise_hkdf(const uint8_t ck[32], const uint8_t *ikm, size_t ikm_len, uint8_t out1[32],
                        uint8_t out2[32], uint8_t *out3) {
    uint8_t temp[32], o1[32], o2[32], buf[33];
    mw_hmac_sha256(ck, 32, ikm, ikm_len, temp);
    buf[0] = 0x01;
    mw_hmac_sha256(temp, sizeof temp, buf, 1, o1);
    memcpy(buf, o1, 32);
    buf[32] = 0x02;
    mw_hmac_sha256(temp, sizeof temp, buf, 33, o2);
    if (out3) {
        memcpy(buf, o2, 32);
        buf[32] = 0x03;
        mw_hmac_sha256(temp, sizeof temp, buf, 33, out3);
    }
    memcpy(out1, o1, 32);
    memcpy(out2, o2, 32);
    mw_crypto_wipe(temp, sizeof temp);
    mw_crypto_wipe(o1, sizeof o1);
    mw_crypto_wipe(o2, sizeof o2);
    mw_crypto_wipe(buf, sizeof buf);
}

void mw_pair_noise_mix_key(mw_pair_symmetric *sym, const uint8_t *ikm, size_t len) {
    uint8_t temp_k[32];
    mw_pair_noise_hkdf(sym->ck, ikm, len, sym->ck, temp_k, nullptr);
    // mw_pair_cipher_init clears the flag; without saving it, an AES handshake would switch to
    // ChaCha at its first DH. The init also restarts the nonce at 0, which is right because the
    // key is new.
    bool aes = sym->cipher.aes;
    mw_pair_cipher_init(&sym->cipher, temp_k);
    sym->cipher.aes = aes;
    mw_crypto_wipe(temp_k, sizeof temp_k);
}

// h = SHA-256(h | data). Empty data still changes h, so both ends must make the same calls, even
// for an empty field.
void mw_pair_noise_mix_hash(mw_pair_symmetric *sym, const uint8_t *data, size_t len) {
    mw_sha256_ctx ctx;
    mw_sha256_init(&ctx);
    mw_sha256_update(&ctx, sym->h, sizeof sym->h);
    mw_sha256_update(&ctx, data, len);
    mw_sha256_final(&ctx, sym->h);
}

int mw_pair_noise_encrypt_and_hash(mw_pair_symmetric *sym, const uint8_t *in, size_t len,
                                   uint8_t *out, size_t cap, size_t *out_len) {
    int rc =
        mw_pair_cipher_encrypt(&sym->cipher, sym->h, sizeof sym->h, in, len, out, cap, out_len);
    // The tag was computed over the old h; only now does h take in the ciphertext. Reversing the
    // two steps would break the match with the reader.
    if (rc == MW_PAIR_OK) mw_pair_noise_mix_hash(sym, out, *out_len);
    return rc;
}

int mw_pair_noise_decrypt_and_hash(mw_pair_symmetric *sym, const uint8_t *in, size_t len,
                                   uint8_t *out, size_t cap, size_t *out_len) {
    // The next h covers the ciphertext; it is kept only when the message authenticates.
    uint8_t next_h[32];
    // Hashed before decrypting, since in may no longer hold the ciphertext afterwards if out
    // overlaps it.
    mw_sha256_ctx ctx;
    mw_sha256_init(&ctx);
    mw_sha256_update(&ctx, sym->h, sizeof sym->h);
    mw_sha256_update(&ctx, in, len);
    mw_sha256_final(&ctx, next_h);
    int rc =
        mw_pair_cipher_decrypt(&sym->cipher, sym->h, sizeof sym->h, in, len, out, cap, out_len);
    if (rc == MW_PAIR_OK) memcpy(sym->h, next_h, sizeof next_h);
    mw_crypto_wipe(next_h, sizeof next_h);
    return rc;
}

// Derives both transport keys from the final ck with empty input. c1 carries initiator to
// responder and c2 the other way; both start at nonce 0.
void mw_pair_noise_symmetric_split(const mw_pair_symmetric *sym, mw_pair_cipher *c1,
                                   mw_pair_cipher *c2) {
    uint8_t k1[32], k2[32];
    mw_pair_noise_hkdf(sym->ck, nullptr, 0, k1, k2, nullptr);
    mw_pair_cipher_init(c1, k1);
    mw_pair_cipher_init(c2, k2);
    c1->aes = c2->aes = sym->cipher.aes;
    mw_crypto_wipe(k1, sizeof k1);
    mw_crypto_wipe(k2, sizeof k2);
}

// ---- handshake state ----

int mw_pair_noise_init(mw_pair_noise *st, uint32_t pattern, bool initiator, const uint8_t *prologue,
                       size_t prologue_len, const mw_pair_keypair *s, const uint8_t *remote_static,
                       mw_pair_random_fn random, void *random_ctx, bool aes) {
    if (!st || !s || !random || (pattern != MW_PAIR_PATTERN_XX && pattern != MW_PAIR_PATTERN_KK))
        return MW_PAIR_EINVAL;
    // XX learns the remote static key during the handshake, KK has to know it beforehand.
    if ((!prologue && prologue_len) || (pattern == MW_PAIR_PATTERN_XX && remote_static) ||
        (pattern == MW_PAIR_PATTERN_KK && !remote_static))
        return MW_PAIR_EINVAL;
    mw_pair_keypair local = *s; // s may live inside the state being wiped
    // prologue and remote_static are read after this wipe, so unlike s they must point outside st.
    mw_crypto_wipe(st, sizeof *st);
    st->pattern = pattern;
    st->initiator = initiator;
    st->s = local;
    mw_crypto_wipe(&local, sizeof local);
    st->random = random;
    st->random_ctx = random_ctx;
    mw_pair_noise_symmetric_init(&st->sym, kProtocolNames[pattern - 1][aes ? 1 : 0]);
    // Has to follow the symmetric init, which resets the flag to false.
    st->sym.cipher.aes = aes;
    // Mixed even when empty. The prologue is not sent, so ends with different prologues fail at
    // the first encrypted field.
    mw_pair_noise_mix_hash(&st->sym, prologue, prologue_len);
    if (pattern == MW_PAIR_PATTERN_KK) {
        memmove(st->rs, remote_static, sizeof st->rs);
        st->rs_known = true;
        // KK's known keys enter h with the initiator's static first and the responder's second.
        // Each side swaps its own and the remote key by role, so both arrive at the same h.
        mw_pair_noise_mix_hash(&st->sym, initiator ? st->s.pub : st->rs, MW_PAIR_KEY_BYTES);
        mw_pair_noise_mix_hash(&st->sym, initiator ? st->rs : st->s.pub, MW_PAIR_KEY_BYTES);
    }
    return MW_PAIR_OK;
}

int mw_pair_noise_init_chachapoly(mw_pair_noise *st, uint32_t pattern, bool initiator,
                                  const uint8_t *prologue, size_t prologue_len,
                                  const mw_pair_keypair *s, const uint8_t *remote_static,
                                  mw_pair_random_fn random, void *random_ctx) {
    return mw_pair_noise_init(st, pattern, initiator, prologue, prologue_len, s, remote_static,
                              random, random_ctx, false);
}

// Fixes the ephemeral key in advance instead of drawing it. Refused once one exists, since
// replacing a key already sent would break the exchange.
int mw_pair_noise_set_ephemeral(mw_pair_noise *st, const uint8_t priv[MW_PAIR_KEY_BYTES]) {
    if (!st || !priv) return MW_PAIR_EINVAL;
    if (st->e_set || st->complete || st->failed) return MW_PAIR_ESTATE;
    mw_pair_keypair_from_private(&st->e, priv);
    st->e_set = true;
    return MW_PAIR_OK;
}

// Writes the key fields and then the payload, which is encrypted as soon as a DH token has set a
// key. With empty payloads the XX messages take 32, 96 and 64 bytes and the two KK messages 48
// each. Bad arguments and a call out of turn leave the handshake usable; a later error, including
// a cap that is too small, ends it.
int mw_pair_noise_write(mw_pair_noise *st, const uint8_t *payload, size_t payload_len, uint8_t *out,
                        size_t cap, size_t *out_len) {
    if (!st || !out || !out_len || (!payload && payload_len)) return MW_PAIR_EINVAL;
    if (st->failed || st->complete || !my_turn_to_write(st)) return MW_PAIR_ESTATE;
    size_t n = 0;
    int rc = write_tokens(st, kPatterns[st->pattern - 1][st->msg_index], out, cap, &n);
    if (rc == MW_PAIR_OK) {
        size_t tag = st->sym.cipher.has_key ? MW_PAIR_TAG_BYTES : 0;
        // The first test keeps the sum in the second from wrapping. In the second XX message n is
        // 80 and the tag 16, so the payload may have at most 65439 bytes.
        if (payload_len > MW_PAIR_MAX_MESSAGE || n + payload_len + tag > MW_PAIR_MAX_MESSAGE) {
            rc = MW_PAIR_ESIZE;
        } else {
            size_t w = 0;
            rc = mw_pair_noise_encrypt_and_hash(&st->sym, payload, payload_len, out + n, cap - n,
                                                &w);
            n += w;
        }
    }
    if (rc != MW_PAIR_OK) {
        // Tokens may already have changed h, ck or the nonce, so a retry could not match the peer
        // any more.
        st->failed = true;
        return rc;
    }
    *out_len = n;
    advance(st);
    return MW_PAIR_OK;
}

// Reads the key fields, then takes all remaining bytes as the payload. As in write, an error after
// the first two checks is final, so a payload buffer that is too small also ends the handshake.
int mw_pair_noise_read(mw_pair_noise *st, const uint8_t *msg, size_t len, uint8_t *payload,
                       size_t cap, size_t *payload_len) {
    if (!st || (!msg && len) || !payload_len || (!payload && cap)) return MW_PAIR_EINVAL;
    if (st->failed || st->complete || my_turn_to_write(st)) return MW_PAIR_ESTATE;
    int rc = MW_PAIR_OK;
    size_t pos = 0;
    if (len > MW_PAIR_MAX_MESSAGE)
        rc = MW_PAIR_ESIZE;
    else
        rc = read_tokens(st, kPatterns[st->pattern - 1][st->msg_index], msg, len, &pos);
    // Runs for an empty payload too: once a key is set its tag must verify, which confirms h and
    // the DH results of this message.
    if (rc == MW_PAIR_OK)
        rc = mw_pair_noise_decrypt_and_hash(&st->sym, msg + pos, len - pos, payload, cap,
                                            payload_len);
    if (rc != MW_PAIR_OK) {
        st->failed = true;
        return rc;
    }
    advance(st);
    return MW_PAIR_OK;
}

bool mw_pair_noise_complete(const mw_pair_noise *st) {
    return st->complete && !st->failed;
}

// Copies h as it stands. Only after completion does it cover every message, and then both ends
// hold the same value.
void mw_pair_noise_hash(const mw_pair_noise *st, uint8_t out[32]) {
    memcpy(out, st->sym.h, sizeof st->sym.h);
}

// Null until the key is known. The pointer leads into st and is good only as long as st is neither
// wiped nor reused.
const uint8_t *mw_pair_noise_remote_static(const mw_pair_noise *st) {
    return st->rs_known ? st->rs : nullptr;
}

// The responder passes the outputs swapped, so its recv has the initiator's send key. st stays
// unchanged and a second call would give the same keys at nonce 0, so only one result may carry
// traffic.
int mw_pair_noise_split(const mw_pair_noise *st, mw_pair_cipher *send, mw_pair_cipher *recv) {
    if (!st || !send || !recv) return MW_PAIR_EINVAL;
    if (!mw_pair_noise_complete(st)) return MW_PAIR_ESTATE;
    if (st->initiator)
        mw_pair_noise_symmetric_split(&st->sym, send, recv);
    else
        mw_pair_noise_symmetric_split(&st->sym, recv, send);
    return MW_PAIR_OK;
}

void mw_pair_noise_wipe(mw_pair_noise *st) {
    if (st) mw_crypto_wipe(st, sizeof *st);
}

// ---- transport ----

void mw_pair_noise_rekey_defaults(mw_pair_rekey_limits *limits) {
    limits->messages = kDefaultRekeyMessages;
    limits->bytes = kDefaultRekeyBytes;
}

int mw_pair_transport_init(mw_pair_transport *t, const mw_pair_noise *st,
                           const mw_pair_rekey_limits *limits) {
    if (!t || !st) return MW_PAIR_EINVAL;
    // Copied before the wipe, so limits may point into t itself.
    mw_pair_rekey_limits chosen;
    if (limits)
        chosen = *limits;
    else
        mw_pair_noise_rekey_defaults(&chosen);
    // Also sets both context pointers to null, which makes keyed_context create them at the first
    // record.
    mw_crypto_wipe(t, sizeof *t);
    int rc = mw_pair_noise_split(st, &t->send, &t->recv);
    if (rc != MW_PAIR_OK) {
        mw_crypto_wipe(t, sizeof *t);
        return rc;
    }
    t->limits = chosen;
    return MW_PAIR_OK;
}

namespace {

// The direction's context, keyed on first use after the split or a rekey; null when the
// backend cannot make it.
mw_crypto_aead *keyed_context(mw_crypto_aead **slot, const mw_pair_cipher &c, bool encrypt) {
    // The context captures the key at this moment, so whatever changes c.key has to free the
    // context and clear the slot, or records would go on under the old key.
    if (!*slot) *slot = mw_crypto_aead_new(c.aes ? 1 : 0, encrypt ? 1 : 0, c.key);
    return *slot;
}

// Called after a record went through, so the record that reaches a limit still uses the old key:
// with a limit of 3 messages, the fourth is the first under the new key. The two ends count the
// same records and plaintext bytes and therefore switch together, provided their limits are equal.
int count_and_rekey(mw_pair_cipher *c, mw_crypto_aead **keyed, const mw_pair_rekey_limits &limits,
                    uint64_t *messages, uint64_t *bytes, uint64_t *rekeys, size_t plain_len) {
    *messages += 1;
    *bytes += plain_len;
    if (*messages >= limits.messages || *bytes >= limits.bytes) {
        // The old key's schedule goes with the old key, whether or not the rekey succeeds.
        mw_crypto_aead_free(*keyed);
        *keyed = nullptr;
        int rc = mw_pair_cipher_rekey(c);
        if (rc != MW_PAIR_OK) return rc;
        *messages = 0;
        *bytes = 0;
        *rekeys += 1;
    }
    return MW_PAIR_OK;
}

} // namespace

int mw_pair_transport_seal(mw_pair_transport *t, const uint8_t *in, size_t len, uint8_t *out,
                           size_t cap, size_t *out_len) {
    if (!t || !out_len || (!in && len)) return MW_PAIR_EINVAL;
    // 65519 bytes at most, so that the record with its tag stays within 65535.
    if (len > MW_PAIR_MAX_TRANSPORT_PLAIN) return MW_PAIR_ESIZE;
    // Without a key cipher_encrypt would copy the plaintext to out, so an unsplit or wiped
    // transport has to stop here.
    if (!t->send.has_key) return MW_PAIR_ESTATE;
    mw_crypto_aead *keyed = keyed_context(&t->send_keyed, t->send, true);
    if (!keyed) return MW_PAIR_EAUTH;
    int rc = cipher_encrypt(&t->send, nullptr, 0, in, len, out, cap, out_len, keyed);
    if (rc != MW_PAIR_OK) return rc;
    return count_and_rekey(&t->send, &t->send_keyed, t->limits, &t->send_messages, &t->send_bytes,
                           &t->send_rekeys, len);
}

// Records carry no nonce and must arrive complete and in the order they were sealed. A failed one
// returns before counting, leaving nonce and counters in step with the sender.
int mw_pair_transport_open(mw_pair_transport *t, const uint8_t *in, size_t len, uint8_t *out,
                           size_t cap, size_t *out_len) {
    if (!t || !out_len || (!in && len)) return MW_PAIR_EINVAL;
    if (len < MW_PAIR_TAG_BYTES || len > MW_PAIR_MAX_MESSAGE) return MW_PAIR_ESIZE;
    if (!t->recv.has_key) return MW_PAIR_ESTATE;
    mw_crypto_aead *keyed = keyed_context(&t->recv_keyed, t->recv, false);
    if (!keyed) return MW_PAIR_EAUTH;
    int rc = cipher_decrypt(&t->recv, nullptr, 0, in, len, out, cap, out_len, keyed);
    if (rc != MW_PAIR_OK) return rc;
    // Counts the plaintext length, as seal does; counting the tag as well would make this end
    // rekey too early.
    return count_and_rekey(&t->recv, &t->recv_keyed, t->limits, &t->recv_messages, &t->recv_bytes,
                           &t->recv_rekeys, *out_len);
}

// The contexts are freed first because the wipe clears their pointers. Afterwards has_key is
// false, so seal and open return MW_PAIR_ESTATE.
void mw_pair_transport_wipe(mw_pair_transport *t) {
    if (!t) return;
    mw_crypto_aead_free(t->send_keyed);
    mw_crypto_aead_free(t->recv_keyed);
    mw_crypto_wipe(t, sizeof *t);
}

// ---- explicit-nonce AEAD ----

int mw_pair_aead_seal_at(bool aes, const uint8_t key[32], uint64_t nonce, const uint8_t *ad,
                         size_t ad_len, const uint8_t *in, size_t len, uint8_t *out, size_t cap,
                         size_t *out_len, mw_crypto_aead *keyed) {
    if (!key || !out || !out_len || (!in && len) || (!ad && ad_len)) return MW_PAIR_EINVAL;
    if (cap < MW_PAIR_TAG_BYTES || cap - MW_PAIR_TAG_BYTES < len) return MW_PAIR_EINVAL;
    int rc = aead_seal(aes, key, nonce, ad, ad_len, in, len, out, keyed);
    if (rc != MW_PAIR_OK) return rc;
    *out_len = len + MW_PAIR_TAG_BYTES;
    return MW_PAIR_OK;
}

int mw_pair_aead_open_at(bool aes, const uint8_t key[32], uint64_t nonce, const uint8_t *ad,
                         size_t ad_len, const uint8_t *in, size_t len, uint8_t *out, size_t cap,
                         size_t *out_len, mw_crypto_aead *keyed) {
    // out may be null only with a cap of 0, which leaves room for nothing but a tag-only message.
    if (!key || !out_len || (!in && len) || (!ad && ad_len) || (!out && cap)) return MW_PAIR_EINVAL;
    if (len < MW_PAIR_TAG_BYTES) return MW_PAIR_ESIZE;
    if (cap < len - MW_PAIR_TAG_BYTES) return MW_PAIR_EINVAL;
    int rc = aead_open(aes, key, nonce, ad, ad_len, in, len,
                       len > MW_PAIR_TAG_BYTES ? out : nullptr, keyed);
    if (rc != MW_PAIR_OK) return rc;
    *out_len = len - MW_PAIR_TAG_BYTES;
    return MW_PAIR_OK;
}
