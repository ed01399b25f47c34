/*
 * Drives the pairing of two machines as a state machine over framed messages. An initiator opens
 * with KK when it holds the receiver's static key and with XX when it does not; incoming frames go
 * to mw_pair_step, which picks a handler by state. KK leads straight to the secure state, while XX
 * passes through a commitment, a reveal and a six-digit code that both sides confirm before
 * mw_pair_finish. In both, mw_pair_lane_keys closes the Noise handshake and keys the transport.
 * Protocol failures run through fail, which wipes the secrets and ends the context.
 */
#include "receiver/link/pairing.h"

#include "platform/crypto/crypto.h"
#include "receiver/link/sha256.h"

#include <stdio.h>
#include <string.h>

namespace {

constexpr uint8_t kTypePairing = 0x50;
constexpr uint8_t kTypeSealed = 0x51;
constexpr size_t kHeader = 5;            // length field and type byte
constexpr size_t kMaxConfirmSealed = 53; // 37 plain bytes and the tag
// Four length bytes, the kind and the largest body, a 32-byte random value: 4 + 1 + 32 = 37.
constexpr size_t kMaxConfirmPlain = 37;
constexpr size_t kXxPayloadMax = MW_PAIR_RANDOM_BYTES + MW_PAIR_NAME_MAX;

// Separate labels keep a value derived for one purpose from matching one derived for another. They
// are hashed without their terminating null, hence the sizeof minus 1 where they are used.
const char kCommitLabel[] = "Marlowave pairing commit v1"; // 27 bytes
const char kCodeLabel[] = "Marlowave pairing code v1";     // 25 bytes
const char kLaneLabel1[] = "Marlowave lane v1 c1";         // 20 bytes
const char kLaneLabel2[] = "Marlowave lane v1 c2";
// Both prologues must keep the same length, since noise_begin copies 17 bytes for either suite.
const char kPrologueChaCha[] = "Marlowave Noise 1"; // 17 bytes
const char kPrologueAes[] = "Marlowave Noise 2";

void put_be32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

// Each byte is widened before the shift, because a byte promoted to int and moved up by 24 could
// run into the sign bit.
uint32_t get_be32(const uint8_t *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

bool is_initiator(const mw_pair_ctx *ctx) {
    return ctx->config.role == MW_PAIR_ROLE_INITIATOR;
}

// Wipes every secret and ends the context; what the session still reads (role, reasons,
// error) stays.
void drop(mw_pair_ctx *ctx) {
    mw_pair_noise_wipe(&ctx->noise);
    mw_pair_transport_wipe(&ctx->transport);
    mw_crypto_wipe(ctx->random_value, sizeof ctx->random_value);
    mw_crypto_wipe(ctx->peer_commitment, sizeof ctx->peer_commitment);
    mw_crypto_wipe(ctx->handshake_hash, sizeof ctx->handshake_hash);
    mw_crypto_wipe(ctx->lane_send, sizeof ctx->lane_send);
    mw_crypto_wipe(ctx->lane_recv, sizeof ctx->lane_recv);
    // With this false the lane key getters return null and not a pointer to wiped bytes.
    ctx->lanes_keyed = false;
    mw_crypto_wipe(ctx->fixed_ephemeral, sizeof ctx->fixed_ephemeral);
    mw_crypto_wipe(ctx->fixed_random, sizeof ctx->fixed_random);
    ctx->has_fixed_ephemeral = ctx->has_fixed_random = false;
    // The public key goes too, so own_fingerprint has nothing to work on afterwards. A reject
    // carries that fingerprint and must be written before fail() or drop().
    mw_crypto_wipe(&ctx->config.identity, sizeof ctx->config.identity);
    ctx->code = 0;
    ctx->state = MW_PAIR_ST_ENDED;
}

// Returns the step value, so the handlers behind mw_pair_step can return it directly. Functions
// that report an error code call this for its effect and return the code themselves.
int fail(mw_pair_ctx *ctx, int code) {
    ctx->last_error = code;
    drop(ctx);
    return MW_PAIR_STEP_ENDED;
}

// A null output or reply buffer counts as no room, so callers need no null test of their own.
bool reply_room(const mw_pair_output *out, size_t need) {
    return out && out->reply && out->reply_cap >= need;
}

void own_fingerprint(const mw_pair_ctx *ctx, uint8_t fp[MW_PAIR_FINGERPRINT_BYTES]) {
    mw_pair_fingerprint(ctx->config.identity.pub, fp);
}

uint8_t suite_byte(const mw_pair_ctx *ctx) {
    return (uint8_t)ctx->config.suite;
}

// [len][0x50][suite][kind][prefix][Noise message with payload]
int write_p(mw_pair_ctx *ctx, mw_pair_output *out, uint8_t kind, const uint8_t *prefix,
            size_t prefix_len, const uint8_t *payload, size_t payload_len) {
    // The part before the Noise message has a known size, so the message is written straight into
    // its final place and the header is filled in once its length n is known.
    size_t head = kHeader + 2 + prefix_len;
    if (!reply_room(out, head)) return MW_PAIR_EINVAL;
    size_t n = 0;
    int rc = mw_pair_noise_write(&ctx->noise, payload, payload_len, out->reply + head,
                                 out->reply_cap - head, &n);
    if (rc != MW_PAIR_OK) return rc;
    // The length counts what follows the 4-byte field: type, suite and kind make 3, then the
    // prefix and the Noise message. A KK0 with two 8-byte fingerprints has 19 + n.
    put_be32(out->reply, (uint32_t)(3 + prefix_len + n));
    out->reply[4] = kTypePairing;
    out->reply[5] = suite_byte(ctx);
    out->reply[6] = kind;
    if (prefix_len) memcpy(out->reply + 7, prefix, prefix_len);
    out->reply_len = head + n;
    return MW_PAIR_OK;
}

// Best effort: without room for 16 bytes nothing is sent, and the callers end the context either
// way. The frame goes out in plain, as no keys are agreed yet. Its length of 12 covers type,
// suite, kind, reason and 8 fingerprint bytes.
void write_reject(mw_pair_ctx *ctx, mw_pair_output *out, uint8_t reason) {
    if (!reply_room(out, 16)) return;
    put_be32(out->reply, 12);
    out->reply[4] = kTypePairing;
    out->reply[5] = suite_byte(ctx);
    out->reply[6] = MW_PAIR_KIND_REJECT;
    out->reply[7] = reason;
    own_fingerprint(ctx, out->reply + 8);
    out->reply_len = 16;
}

// [len][0x51] sealed([0,0,0,body+1][kind][body])
int write_q(mw_pair_ctx *ctx, mw_pair_output *out, uint8_t kind, const uint8_t *body,
            size_t body_len) {
    if (body_len + 5 > kMaxConfirmPlain || !reply_room(out, kHeader)) return MW_PAIR_EINVAL;
    uint8_t plain[kMaxConfirmPlain];
    // The inner length covers the kind and the body: 1 for a message without a body, 33 for a
    // reveal. on_confirm checks it against the opened size.
    put_be32(plain, (uint32_t)(body_len + 1));
    plain[4] = kind;
    if (body_len) memcpy(plain + 5, body, body_len);
    size_t n = 0;
    int rc = mw_pair_transport_seal(&ctx->transport, plain, body_len + 5, out->reply + kHeader,
                                    out->reply_cap - kHeader, &n);
    // Wiped before rc is looked at, so a random value does not stay on the stack when sealing
    // fails.
    mw_crypto_wipe(plain, sizeof plain);
    if (rc != MW_PAIR_OK) return rc;
    put_be32(out->reply, (uint32_t)(n + 1));
    out->reply[4] = kTypeSealed;
    out->reply_len = kHeader + n;
    return MW_PAIR_OK;
}

// A value set through mw_pair_set_fixed wins over the configured source. A non-zero return from
// that source stops the pairing with MW_PAIR_ERANDOM.
int take_random(mw_pair_ctx *ctx) {
    if (ctx->has_fixed_random) {
        memcpy(ctx->random_value, ctx->fixed_random, sizeof ctx->random_value);
        return MW_PAIR_OK;
    }
    if (ctx->config.random(ctx->config.random_ctx, ctx->random_value, sizeof ctx->random_value) !=
        0)
        return MW_PAIR_ERANDOM;
    return MW_PAIR_OK;
}

// Sets up the handshake for either pattern. Suite and negotiation hash go into the prologue, which
// Noise mixes into its handshake hash, so two sides that differ in either fail at the first
// authenticated message.
int noise_begin(mw_pair_ctx *ctx, uint32_t pattern, const uint8_t *peer_key) {
    const mw_pair_config &c = ctx->config;
    uint8_t prologue[17 + 32];
    memcpy(prologue, c.suite == MW_PAIR_SUITE_AES ? kPrologueAes : kPrologueChaCha, 17);
    memcpy(prologue + 17, c.negotiation_hash, 32);
    ctx->pattern = pattern;
    int rc = mw_pair_noise_init(&ctx->noise, pattern, is_initiator(ctx), prologue, sizeof prologue,
                                &c.identity, peer_key, c.random, c.random_ctx,
                                c.suite == MW_PAIR_SUITE_AES && c.aes);
    if (rc == MW_PAIR_OK && ctx->has_fixed_ephemeral)
        rc = mw_pair_noise_set_ephemeral(&ctx->noise, ctx->fixed_ephemeral);
    return rc;
}

// Reads a Noise message whose payload is checked by the caller. A payload too large for the
// buffer is as much a violation as a non-empty one where none is allowed.
int noise_read(mw_pair_ctx *ctx, const uint8_t *msg, size_t len, uint8_t *payload, size_t cap,
               size_t *payload_len) {
    int rc = mw_pair_noise_read(&ctx->noise, msg, len, payload, cap, payload_len);
    return rc == MW_PAIR_EINVAL ? MW_PAIR_EPROTO : rc;
}

// The name bytes that follow the 32-byte value in an XX payload.
void keep_peer_name(mw_pair_ctx *ctx, const uint8_t *payload, size_t len) {
    // Both callers refuse a payload under 32 bytes first, so the subtraction cannot wrap. Exactly
    // 32 bytes means an empty name.
    mw_pair_name_clean(payload + MW_PAIR_RANDOM_BYTES, len - MW_PAIR_RANDOM_BYTES, ctx->peer_name);
}

// The responder's answer to a known peer. The message holds suite, kind, the sender's fingerprint
// at offset 2, the addressed receiver's at 10 and the Noise message from 18. Success leads
// directly to the secure state, with no code to compare.
int on_first_kk(mw_pair_ctx *ctx, const uint8_t *msg, size_t len, mw_pair_output *out) {
    // The 18 fixed bytes must be there before any offset up to 17 is read.
    if (len <= 17) return fail(ctx, MW_PAIR_EPROTO);
    uint8_t mine[MW_PAIR_FINGERPRINT_BYTES];
    own_fingerprint(ctx, mine);
    // The address is checked before the lookup. The reject carries this side's real fingerprint,
    // which the initiator keeps in reject_fingerprint.
    if (!mw_pair_equal_ct(msg + 10, mine, sizeof mine)) {
        write_reject(ctx, out, MW_PAIR_REJECT_OTHER_RECEIVER);
        return fail(ctx, MW_PAIR_ESTATE);
    }
    uint8_t key[MW_PAIR_KEY_BYTES], fp[MW_PAIR_FINGERPRINT_BYTES];
    bool found = ctx->config.lookup && ctx->config.lookup(ctx->config.lookup_ctx, msg + 2, key);
    // The key from the callback is hashed and compared again, so a lookup that returns the wrong
    // entry counts as an unknown peer.
    if (found) {
        mw_pair_fingerprint(key, fp);
        found = mw_pair_equal_ct(fp, msg + 2, sizeof fp);
    }
    if (!found) {
        mw_crypto_wipe(key, sizeof key);
        write_reject(ctx, out, MW_PAIR_REJECT_UNKNOWN_MAC);
        return fail(ctx, MW_PAIR_ESTATE);
    }
    int rc = noise_begin(ctx, MW_PAIR_PATTERN_KK, key);
    mw_crypto_wipe(key, sizeof key);
    // A KK message must carry no payload. The small buffer lets a short one be seen and refused; a
    // longer one already fails in noise_read.
    uint8_t payload[16];
    size_t plen = 0;
    // Each step runs only while rc is OK, so the first failure skips the rest while the wipes in
    // between still happen.
    if (rc == MW_PAIR_OK) rc = noise_read(ctx, msg + 18, len - 18, payload, sizeof payload, &plen);
    if (rc == MW_PAIR_OK && plen != 0) rc = MW_PAIR_EPROTO;
    mw_crypto_wipe(payload, sizeof payload);
    if (rc == MW_PAIR_OK) rc = write_p(ctx, out, MW_PAIR_KIND_KK1, nullptr, 0, nullptr, 0);
    // Comes after write_p, because this call wipes the Noise state that KK1 is written with.
    if (rc == MW_PAIR_OK) rc = mw_pair_lane_keys(ctx);
    if (rc != MW_PAIR_OK) return fail(ctx, rc);
    ctx->state = MW_PAIR_ST_SECURE;
    return MW_PAIR_STEP_SECURE;
}

// The responder's answer to a peer it has no key for. Refusal and approval are settled before any
// random value or key is used. XX1 carries a commitment to the random value and not the value,
// which follows in the sealed reveal after XX2.
int on_first_xx(mw_pair_ctx *ctx, const uint8_t *msg, size_t len, mw_pair_output *out) {
    if (ctx->config.refuse_xx) {
        write_reject(ctx, out, MW_PAIR_REJECT_REFUSED);
        return fail(ctx, MW_PAIR_ESTATE);
    }
    // A missing callback counts as no approval.
    if (!ctx->config.approve_xx || !ctx->config.approve_xx(ctx->config.approve_ctx)) {
        write_reject(ctx, out, MW_PAIR_REJECT_NOT_NOW);
        return fail(ctx, MW_PAIR_ESTATE);
    }
    int rc = take_random(ctx);
    if (rc == MW_PAIR_OK) rc = noise_begin(ctx, MW_PAIR_PATTERN_XX, nullptr);
    uint8_t payload[kXxPayloadMax];
    size_t plen = 0;
    // The buffer first takes the incoming payload, which must be empty, and then carries this
    // side's own.
    if (rc == MW_PAIR_OK) rc = noise_read(ctx, msg + 2, len - 2, payload, sizeof payload, &plen);
    if (rc == MW_PAIR_OK && plen != 0) rc = MW_PAIR_EPROTO;
    if (rc == MW_PAIR_OK) {
        // commitment || this side's name
        mw_pair_commit(ctx->random_value, payload);
        // mw_pair_init has cleaned this name and cut it to MW_PAIR_NAME_MAX bytes, so it fits
        // behind the 32-byte commitment.
        size_t name_len = strlen(ctx->config.local_name);
        memcpy(payload + 32, ctx->config.local_name, name_len);
        rc = write_p(ctx, out, MW_PAIR_KIND_XX1, nullptr, 0, payload, 32 + name_len);
    }
    mw_crypto_wipe(payload, sizeof payload);
    if (rc != MW_PAIR_OK) return fail(ctx, rc);
    ctx->state = MW_PAIR_ST_WAIT_THIRD;
    return MW_PAIR_STEP_NONE;
}

// Sorts the first message by suite and kind. There is no bargaining over the suite here: a
// different one, like an unknown kind, gets a reject and ends the context.
int on_first(mw_pair_ctx *ctx, const uint8_t *msg, size_t len, mw_pair_output *out) {
    if (len < 2) return fail(ctx, MW_PAIR_EPROTO);
    if (msg[0] != suite_byte(ctx)) {
        write_reject(ctx, out, MW_PAIR_REJECT_SUITE);
        return fail(ctx, MW_PAIR_EPROTO);
    }
    switch (msg[1]) {
    case MW_PAIR_KIND_KK0:
        return on_first_kk(ctx, msg, len, out);
    case MW_PAIR_KIND_XX0:
        return on_first_xx(ctx, msg, len, out);
    default:
        write_reject(ctx, out, MW_PAIR_REJECT_SUITE);
        return fail(ctx, MW_PAIR_EPROTO);
    }
}

// The responder reads XX2, keeps the initiator's name, computes the code and reveals its random
// value. The reveal is sealed, so mw_pair_lane_keys has to key the transport before write_q.
int on_third(mw_pair_ctx *ctx, const uint8_t *msg, size_t len, mw_pair_output *out) {
    if (len < 2 || msg[0] != suite_byte(ctx) || msg[1] != MW_PAIR_KIND_XX2)
        return fail(ctx, MW_PAIR_EPROTO);
    uint8_t payload[kXxPayloadMax];
    size_t plen = 0;
    int rc = mw_pair_noise_read(&ctx->noise, msg + 2, len - 2, payload, sizeof payload, &plen);
    if (rc == MW_PAIR_OK && plen < MW_PAIR_RANDOM_BYTES) rc = MW_PAIR_EPROTO;
    if (rc == MW_PAIR_OK) {
        // The Mac's random value enters the code only through the handshake hash.
        keep_peer_name(ctx, payload, plen);
        rc = mw_pair_lane_keys(ctx);
    }
    mw_crypto_wipe(payload, sizeof payload);
    if (rc == MW_PAIR_OK) {
        // XX1 already bound this random value through the commitment, before the initiator's XX2
        // arrived; the initiator checks that when it reads the reveal.
        ctx->code = mw_pair_code(ctx->handshake_hash, ctx->random_value);
        rc = write_q(ctx, out, MW_PAIR_CONFIRM_REVEAL, ctx->random_value, sizeof ctx->random_value);
    }
    if (rc != MW_PAIR_OK) return fail(ctx, rc);
    ctx->state = MW_PAIR_ST_CODE_WAIT;
    return MW_PAIR_STEP_SHOW_CODE;
}

// The initiator's handling of the second message for both patterns. A reject is accepted in either
// waiting state; otherwise the kind must fit the start that was sent. KK1 completes the pairing,
// while XX1 is answered with XX2 and leaves this side waiting for the reveal.
int on_reply(mw_pair_ctx *ctx, const uint8_t *msg, size_t len, mw_pair_output *out) {
    if (len < 2 || msg[0] != suite_byte(ctx)) return fail(ctx, MW_PAIR_EPROTO);
    // After suite and kind a reject holds one reason byte and an 8-byte fingerprint, 9 in all.
    if (msg[1] == MW_PAIR_KIND_REJECT && len - 2 == 9) {
        ctx->reject_reason = msg[2];
        memcpy(ctx->reject_fingerprint, msg + 3, sizeof ctx->reject_fingerprint);
        // Uses drop and not fail, so last_error stays as it was and the peer's reason is told
        // through reject_reason.
        drop(ctx);
        return MW_PAIR_STEP_REJECTED;
    }
    uint8_t payload[kXxPayloadMax];
    size_t plen = 0;
    int rc;
    if (ctx->state == MW_PAIR_ST_KK_SENT && msg[1] == MW_PAIR_KIND_KK1) {
        rc = noise_read(ctx, msg + 2, len - 2, payload, sizeof payload, &plen);
        if (rc == MW_PAIR_OK && plen != 0) rc = MW_PAIR_EPROTO;
        if (rc == MW_PAIR_OK) rc = mw_pair_lane_keys(ctx);
        mw_crypto_wipe(payload, sizeof payload);
        if (rc != MW_PAIR_OK) return fail(ctx, rc);
        ctx->state = MW_PAIR_ST_SECURE;
        return MW_PAIR_STEP_SECURE;
    }
    if (ctx->state != MW_PAIR_ST_XX_SENT || msg[1] != MW_PAIR_KIND_XX1)
        return fail(ctx, MW_PAIR_EPROTO);
    rc = mw_pair_noise_read(&ctx->noise, msg + 2, len - 2, payload, sizeof payload, &plen);
    if (rc == MW_PAIR_OK && plen < 32) rc = MW_PAIR_EPROTO;
    if (rc == MW_PAIR_OK) {
        // Saved now, because the same buffer is refilled with the outgoing payload below.
        memcpy(ctx->peer_commitment, payload, 32);
        keep_peer_name(ctx, payload, plen);
        rc = take_random(ctx);
    }
    if (rc == MW_PAIR_OK) {
        // this side's random value || its name
        memcpy(payload, ctx->random_value, MW_PAIR_RANDOM_BYTES);
        size_t name_len = strlen(ctx->config.local_name);
        memcpy(payload + MW_PAIR_RANDOM_BYTES, ctx->config.local_name, name_len);
        rc = write_p(ctx, out, MW_PAIR_KIND_XX2, nullptr, 0, payload,
                     MW_PAIR_RANDOM_BYTES + name_len);
    }
    mw_crypto_wipe(payload, sizeof payload);
    // XX2 has to be written first, as this wipes the Noise state. The hash it keeps then covers
    // all three messages, as it does on the responder, and the code depends on both being equal.
    if (rc == MW_PAIR_OK) rc = mw_pair_lane_keys(ctx);
    if (rc != MW_PAIR_OK) return fail(ctx, rc);
    ctx->state = MW_PAIR_ST_WAIT_REVEAL;
    return MW_PAIR_STEP_NONE;
}

// Opens one sealed confirm message and acts on its kind. Kind and body length must fit the current
// state exactly and anything else ends the context, except that END is taken in each of the
// confirm states.
int on_confirm(mw_pair_ctx *ctx, const uint8_t *msg, size_t len) {
    if (len > kMaxConfirmSealed) return fail(ctx, MW_PAIR_EPROTO);
    if (!ctx->transport.recv.has_key) return fail(ctx, MW_PAIR_ESTATE);
    uint8_t plain[kMaxConfirmPlain];
    size_t plen = 0;
    int rc = mw_pair_transport_open(&ctx->transport, msg, len, plain, sizeof plain, &plen);
    if (rc != MW_PAIR_OK) {
        mw_crypto_wipe(plain, sizeof plain);
        return fail(ctx, rc);
    }
    int result;
    // The size is tested first, so the length field is read only when it was filled in. For a
    // reveal plen is 37 and the field must be 33.
    if (plen < 5 || get_be32(plain) != plen - 4) {
        result = fail(ctx, MW_PAIR_EPROTO);
    } else {
        const uint8_t kind = plain[4];
        const uint8_t *body = plain + 5;
        const size_t body_len = plen - 5;
        if (kind == MW_PAIR_CONFIRM_END && body_len == 1) {
            ctx->cancel_reason = body[0];
            // Tells a cancel by the peer from one made through mw_pair_cancel, which sets this to
            // true.
            ctx->cancelled_here = false;
            drop(ctx);
            result = MW_PAIR_STEP_CANCELLED;
        } else if (ctx->state == MW_PAIR_ST_CODE_WAIT && kind == MW_PAIR_CONFIRM_SEEN &&
                   body_len == 0 && !ctx->confirmed_by_peer) {
            // The two confirmations may come in either order, and the second one moves the state
            // on: here when the local one came first, in mw_pair_confirm_local otherwise. A
            // repeated SEEN is refused by the condition above.
            ctx->confirmed_by_peer = true;
            result = MW_PAIR_STEP_NONE;
            if (ctx->confirmed_here) {
                ctx->state = MW_PAIR_ST_BOTH_CONFIRMED;
                result = MW_PAIR_STEP_CONFIRMED;
            }
        } else if (ctx->state == MW_PAIR_ST_CONFIRMED && kind == MW_PAIR_CONFIRM_SAVED &&
                   body_len == 0) {
            // The initiator becomes secure only on SAVED, which the responder sends from
            // mw_pair_finish.
            ctx->state = MW_PAIR_ST_SECURE;
            result = MW_PAIR_STEP_SECURE;
        } else if (ctx->state == MW_PAIR_ST_WAIT_REVEAL && kind == MW_PAIR_CONFIRM_REVEAL &&
                   body_len == MW_PAIR_RANDOM_BYTES) {
            // The revealed value must hash to the commitment received in XX1. A value changed
            // after XX2 was seen fails here, before a code is shown.
            if (!mw_pair_commit_check(body, ctx->peer_commitment)) {
                result = fail(ctx, MW_PAIR_EAUTH);
            } else {
                // The code comes from the responder's value in body, not from this side's own
                // random value, so both ends use the same inputs.
                ctx->code = mw_pair_code(ctx->handshake_hash, body);
                ctx->state = MW_PAIR_ST_CODE_SHOWN;
                result = MW_PAIR_STEP_SHOW_CODE;
            }
        } else {
            result = fail(ctx, MW_PAIR_EPROTO);
        }
    }
    mw_crypto_wipe(plain, sizeof plain);
    return result;
}

// Opens one transport record into the caller's buffer. The buffer must have room for a record of
// the largest size, however short this one is, and an empty record is a protocol error.
int on_sealed(mw_pair_ctx *ctx, const uint8_t *msg, size_t len, mw_pair_output *out) {
    if (!out || !out->plain || out->plain_cap < MW_PAIR_MAX_TRANSPORT_PLAIN)
        return fail(ctx, MW_PAIR_EINVAL);
    size_t plen = 0;
    int rc = mw_pair_transport_open(&ctx->transport, msg, len, out->plain, out->plain_cap, &plen);
    if (rc != MW_PAIR_OK) return fail(ctx, rc);
    if (plen == 0) return fail(ctx, MW_PAIR_EPROTO);
    out->plain_len = plen;
    return MW_PAIR_STEP_PLAINTEXT;
}

// The states in which the transport is keyed but the pairing is not finished. mw_pair_step uses
// them to admit sealed confirm messages, and mw_pair_cancel to decide whether an END can be sent.
bool in_confirm_state(uint32_t state) {
    return state == MW_PAIR_ST_WAIT_REVEAL || state == MW_PAIR_ST_CODE_SHOWN ||
           state == MW_PAIR_ST_CONFIRMED || state == MW_PAIR_ST_CODE_WAIT ||
           state == MW_PAIR_ST_BOTH_CONFIRMED;
}

} // namespace

// Checks the configuration and sets the starting state: a responder waits for the first message,
// an initiator stays idle until a start call. The context is overwritten without freeing anything
// it holds, so one that was used before must go through mw_pair_wipe first.
int mw_pair_init(mw_pair_ctx *ctx, const mw_pair_config *config) {
    if (!ctx || !config) return MW_PAIR_EINVAL;
    mw_pair_config c = *config;
    // Suite 0 passes and becomes ChaCha below. A set aes field needs the AES suite named
    // explicitly and mw_pair_aes_available to agree.
    bool ok = (c.role == MW_PAIR_ROLE_INITIATOR || c.role == MW_PAIR_ROLE_RESPONDER) && c.random &&
              c.suite <= MW_PAIR_SUITE_AES &&
              (!c.aes || (c.suite == MW_PAIR_SUITE_AES && mw_pair_aes_available()));
    mw_crypto_wipe(ctx, sizeof *ctx);
    if (!ok) {
        // The local copy holds the private key, so it is wiped on both ways out.
        mw_crypto_wipe(&c, sizeof c);
        return MW_PAIR_EINVAL;
    }
    if (c.suite == 0) c.suite = MW_PAIR_SUITE_CHACHA;
    // The defaults apply when both limits are zero; if one is given, the other stays zero as
    // passed.
    if (c.rekey.messages == 0 && c.rekey.bytes == 0) mw_pair_noise_rekey_defaults(&c.rekey);
    c.aes = c.aes ? 1 : 0;
    ctx->config = c;
    mw_crypto_wipe(&c, sizeof c);
    // strnlen bounds the read of a name without a terminating null. The strlen calls in the
    // handlers rely on the null this cleaning writes.
    mw_pair_name_clean(config->local_name, strnlen(config->local_name, MW_PAIR_NAME_MAX + 1),
                       ctx->config.local_name);
    ctx->state =
        ctx->config.role == MW_PAIR_ROLE_RESPONDER ? MW_PAIR_ST_WAIT_FIRST : MW_PAIR_ST_IDLE;
    return MW_PAIR_OK;
}

// Takes one incoming frame, with body starting after the type byte. The returned step tells the
// caller what happened; both output lengths are zeroed first, so a length above zero means this
// call produced data.
int mw_pair_step(mw_pair_ctx *ctx, uint8_t type, const uint8_t *body, size_t len,
                 mw_pair_output *out) {
    if (!ctx) return MW_PAIR_STEP_ENDED;
    if (out) {
        out->reply_len = 0;
        out->plain_len = 0;
    }
    if (!body && len) return fail(ctx, MW_PAIR_EINVAL);
    const bool p = type == kTypePairing, q = type == kTypeSealed;
    switch (ctx->state) {
    case MW_PAIR_ST_ENDED:
        return MW_PAIR_STEP_ENDED;
    case MW_PAIR_ST_WAIT_FIRST:
        // A first frame of another type is no error: the context ends without setting last_error,
        // and NOT_PAIRING tells the caller so.
        if (!p) {
            drop(ctx);
            return MW_PAIR_STEP_NOT_PAIRING;
        }
        return on_first(ctx, body, len, out);
    case MW_PAIR_ST_WAIT_THIRD:
        return p ? on_third(ctx, body, len, out) : fail(ctx, MW_PAIR_EPROTO);
    case MW_PAIR_ST_KK_SENT:
    case MW_PAIR_ST_XX_SENT:
        // Sealed data before any key exists breaks the protocol, while another foreign type only
        // shows that the peer is not pairing.
        if (q) return fail(ctx, MW_PAIR_EPROTO);
        if (!p) {
            drop(ctx);
            return MW_PAIR_STEP_NOT_PAIRING;
        }
        return on_reply(ctx, body, len, out);
    case MW_PAIR_ST_SECURE:
        return q ? on_sealed(ctx, body, len, out) : fail(ctx, MW_PAIR_EPROTO);
    default:
        if (in_confirm_state(ctx->state))
            return q ? on_confirm(ctx, body, len) : fail(ctx, MW_PAIR_EPROTO);
        // Idle, or a state value that cannot be.
        return fail(ctx, MW_PAIR_ESTATE);
    }
}

// Opens a pairing with an unknown receiver. A call in the wrong role or state leaves the context
// as it is, whereas a failure while building the message ends it.
int mw_pair_start_xx(mw_pair_ctx *ctx, mw_pair_output *out) {
    if (!ctx || !out) return MW_PAIR_EINVAL;
    out->reply_len = 0;
    if (!is_initiator(ctx) || ctx->state != MW_PAIR_ST_IDLE) return MW_PAIR_ESTATE;
    int rc = noise_begin(ctx, MW_PAIR_PATTERN_XX, nullptr);
    if (rc == MW_PAIR_OK) rc = write_p(ctx, out, MW_PAIR_KIND_XX0, nullptr, 0, nullptr, 0);
    if (rc != MW_PAIR_OK) {
        fail(ctx, rc);
        return rc;
    }
    ctx->state = MW_PAIR_ST_XX_SENT;
    return MW_PAIR_OK;
}

// Opens a pairing with a receiver whose static key is held. The fingerprints travel in plain
// before the Noise message, own first and the receiver's second, as on_first_kk expects them.
int mw_pair_start_kk(mw_pair_ctx *ctx, const uint8_t receiver_static[MW_PAIR_KEY_BYTES],
                     mw_pair_output *out) {
    if (!ctx || !out || !receiver_static) return MW_PAIR_EINVAL;
    out->reply_len = 0;
    if (!is_initiator(ctx) || ctx->state != MW_PAIR_ST_IDLE) return MW_PAIR_ESTATE;
    uint8_t fps[2 * MW_PAIR_FINGERPRINT_BYTES];
    own_fingerprint(ctx, fps);
    mw_pair_fingerprint(receiver_static, fps + MW_PAIR_FINGERPRINT_BYTES);
    int rc = noise_begin(ctx, MW_PAIR_PATTERN_KK, receiver_static);
    if (rc == MW_PAIR_OK) rc = write_p(ctx, out, MW_PAIR_KIND_KK0, fps, sizeof fps, nullptr, 0);
    if (rc != MW_PAIR_OK) {
        fail(ctx, rc);
        return rc;
    }
    ctx->state = MW_PAIR_ST_KK_SENT;
    return MW_PAIR_OK;
}

// Possible only after the reveal has matched its commitment. The state moves once SEEN is sealed,
// and the context then waits for SAVED.
int mw_pair_confirm_initiator(mw_pair_ctx *ctx, mw_pair_output *out) {
    if (!ctx || !out) return MW_PAIR_EINVAL;
    out->reply_len = 0;
    if (!is_initiator(ctx) || ctx->state != MW_PAIR_ST_CODE_SHOWN) return MW_PAIR_ESTATE;
    int rc = write_q(ctx, out, MW_PAIR_CONFIRM_SEEN, nullptr, 0);
    if (rc != MW_PAIR_OK) {
        fail(ctx, rc);
        return rc;
    }
    ctx->confirmed_here = true;
    ctx->state = MW_PAIR_ST_CONFIRMED;
    return MW_PAIR_OK;
}

// The responder's confirmation, which sends nothing. It returns CONFIRMED when SEEN has already
// come in and NONE otherwise; repeating it while waiting changes nothing. Unlike
// mw_pair_confirm_initiator, a call in the wrong role or state ends the context.
int mw_pair_confirm_local(mw_pair_ctx *ctx) {
    if (!ctx) return MW_PAIR_STEP_ENDED;
    if (ctx->state == MW_PAIR_ST_ENDED) return MW_PAIR_STEP_ENDED;
    if (is_initiator(ctx) || ctx->state != MW_PAIR_ST_CODE_WAIT) return fail(ctx, MW_PAIR_ESTATE);
    ctx->confirmed_here = true;
    if (!ctx->confirmed_by_peer) return MW_PAIR_STEP_NONE;
    ctx->state = MW_PAIR_ST_BOTH_CONFIRMED;
    return MW_PAIR_STEP_CONFIRMED;
}

// The responder's last step, after a CONFIRMED result. The caller chooses the moment: sealing
// SAVED makes this side secure at once, and the initiator when it reads the message.
int mw_pair_finish(mw_pair_ctx *ctx, mw_pair_output *out) {
    if (!ctx || !out) return MW_PAIR_EINVAL;
    out->reply_len = 0;
    if (is_initiator(ctx) || ctx->state != MW_PAIR_ST_BOTH_CONFIRMED) return MW_PAIR_ESTATE;
    int rc = write_q(ctx, out, MW_PAIR_CONFIRM_SAVED, nullptr, 0);
    if (rc != MW_PAIR_OK) {
        fail(ctx, rc);
        return rc;
    }
    ctx->state = MW_PAIR_ST_SECURE;
    return MW_PAIR_OK;
}

// Ends a pairing that is not finished. In the confirm states a sealed END gives the peer the
// reason; before that no transport is keyed, so nothing is sent. A secure or ended context is
// refused and stays unchanged.
int mw_pair_cancel(mw_pair_ctx *ctx, uint8_t reason, mw_pair_output *out) {
    if (!ctx) return MW_PAIR_EINVAL;
    if (out) out->reply_len = 0;
    if (ctx->state == MW_PAIR_ST_SECURE || ctx->state == MW_PAIR_ST_ENDED) return MW_PAIR_ESTATE;
    if (in_confirm_state(ctx->state))
        write_q(ctx, out, MW_PAIR_CONFIRM_END, &reason, 1); // best effort: the pairing ends
    ctx->cancel_reason = reason;
    ctx->cancelled_here = true;
    // Comes last, since the END above is sealed with keys this wipes.
    drop(ctx);
    return MW_PAIR_OK;
}

// Gives the digits only while a computed code is waiting on the pairing to finish. In other
// states, or without a context, out becomes the empty string; out itself must not be null.
bool mw_pair_code_text(const mw_pair_ctx *ctx, char out[MW_PAIR_CODE_TEXT]) {
    out[0] = 0;
    if (!ctx) return false;
    switch (ctx->state) {
    case MW_PAIR_ST_CODE_SHOWN:
    case MW_PAIR_ST_CONFIRMED:
    case MW_PAIR_ST_CODE_WAIT:
    case MW_PAIR_ST_BOTH_CONFIRMED:
        mw_pair_code_digits(ctx->code, out);
        return true;
    default:
        return false;
    }
}

// Null before the handshake is complete and again once the context has ended. The pointer leads
// into the context, so a caller that needs the key for longer must copy it.
const uint8_t *mw_pair_lane_send_key(const mw_pair_ctx *ctx) {
    return ctx && ctx->lanes_keyed ? ctx->lane_send : nullptr;
}

const uint8_t *mw_pair_lane_recv_key(const mw_pair_ctx *ctx) {
    return ctx && ctx->lanes_keyed ? ctx->lane_recv : nullptr;
}

// Rounds up to whole records and adds a header and a tag for each, 5 + 16 = 21 bytes. One byte
// more than a full record needs a second one; 0 bytes need none.
size_t mw_pair_sealed_size(size_t len) {
    size_t pieces = (len + MW_PAIR_MAX_TRANSPORT_PLAIN - 1) / MW_PAIR_MAX_TRANSPORT_PLAIN;
    return len + pieces * (kHeader + MW_PAIR_TAG_BYTES);
}

int mw_pair_seal_stream(mw_pair_ctx *ctx, const uint8_t *in, size_t len, uint8_t *out, size_t cap,
                        size_t *out_len) {
    if (!ctx || !out_len || (!in && len)) return MW_PAIR_EINVAL;
    if (ctx->state != MW_PAIR_ST_SECURE) return MW_PAIR_ESTATE;
    // The whole size is checked before the first record is sealed, so a short buffer is refused
    // with the context still usable and not halfway through the stream.
    if ((!out && len) || cap < mw_pair_sealed_size(len)) return MW_PAIR_EINVAL;
    size_t pos = 0, w = 0;
    while (pos < len) {
        size_t piece = len - pos;
        if (piece > MW_PAIR_MAX_TRANSPORT_PLAIN) piece = MW_PAIR_MAX_TRANSPORT_PLAIN;
        size_t n = 0;
        int rc = mw_pair_transport_seal(&ctx->transport, in + pos, piece, out + w + kHeader,
                                        cap - w - kHeader, &n);
        // A failure partway ends the context and leaves out_len unset, so records already written
        // must not be sent.
        if (rc != MW_PAIR_OK) {
            fail(ctx, rc);
            return rc;
        }
        put_be32(out + w, (uint32_t)(n + 1));
        out[w + 4] = kTypeSealed;
        w += kHeader + n;
        pos += piece;
    }
    *out_len = w;
    return MW_PAIR_OK;
}

// The first 8 bytes of the key's SHA-256. It serves to address and look up a key; possession of
// the key is shown by the handshake.
void mw_pair_fingerprint(const uint8_t key[MW_PAIR_KEY_BYTES],
                         uint8_t out[MW_PAIR_FINGERPRINT_BYTES]) {
    uint8_t d[32];
    mw_sha256(key, MW_PAIR_KEY_BYTES, d);
    memcpy(out, d, MW_PAIR_FINGERPRINT_BYTES);
}

// Hashes the label and the random value. Both roles depend on the same layout: the responder sends
// this hash and the initiator recomputes it from the reveal.
void mw_pair_commit(const uint8_t random_value[MW_PAIR_RANDOM_BYTES], uint8_t out[32]) {
    mw_sha256_ctx h;
    mw_sha256_init(&h);
    mw_sha256_update(&h, kCommitLabel, sizeof kCommitLabel - 1);
    mw_sha256_update(&h, random_value, MW_PAIR_RANDOM_BYTES);
    mw_sha256_final(&h, out);
}

bool mw_pair_commit_check(const uint8_t random_value[MW_PAIR_RANDOM_BYTES],
                          const uint8_t commitment[32]) {
    uint8_t mine[32];
    mw_pair_commit(random_value, mine);
    bool same = mw_pair_equal_ct(mine, commitment, sizeof mine) == 1;
    mw_crypto_wipe(mine, sizeof mine);
    return same;
}

// Both sides feed in the same handshake hash and the responder's random value, so they reach the
// same number. Two separate handshakes have different hashes and almost surely show different
// codes.
uint32_t mw_pair_code(const uint8_t handshake_hash[32],
                      const uint8_t random_value[MW_PAIR_RANDOM_BYTES]) {
    uint8_t okm[8];
    mw_hkdf_sha256(handshake_hash, 32, random_value, MW_PAIR_RANDOM_BYTES, kCodeLabel,
                   sizeof kCodeLabel - 1, okm, sizeof okm);
    // The eight bytes are read as one big-endian number and reduced to six digits; with 64 bits
    // against a million values the remainder is practically even.
    uint64_t v = 0;
    for (uint8_t b : okm)
        v = v << 8 | b;
    mw_crypto_wipe(okm, sizeof okm);
    return (uint32_t)(v % 1000000);
}

void mw_pair_code_digits(uint32_t code, char out[MW_PAIR_CODE_TEXT]) {
    // Leading zeros are kept, so 4217 reads "004217".
    snprintf(out, MW_PAIR_CODE_TEXT, "%06u", code % 1000000);
}

namespace {

// Code points that are dropped from a name: controls, surrogates, values beyond Unicode, and the
// zero-width and text-direction marks that could make one name look like another.
bool invisible(uint32_t cp) {
    return cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp <= 0x9f) || cp > 0x10ffff ||
           (cp >= 0xd800 && cp <= 0xdfff) || cp == 0x061c || (cp >= 0x200b && cp <= 0x200f) ||
           (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2060 && cp <= 0x2069) || cp == 0xfeff;
}

} // namespace

// Copies the valid, visible characters of a text, up to MW_PAIR_NAME_MAX bytes and without
// splitting one. Malformed input is skipped and not reported, and a null text gives an empty name.
size_t mw_pair_name_clean(const void *text, size_t len, char out[MW_PAIR_NAME_MAX + 1]) {
    const uint8_t *s = static_cast<const uint8_t *>(text);
    size_t i = 0, o = 0;
    char buf[MW_PAIR_NAME_MAX + 1];
    while (s && i < len) {
        uint8_t b = s[i];
        size_t n;
        uint32_t cp;
        if (b < 0x80) {
            n = 1;
            cp = b;
        } else if (b < 0xc0 || b >= 0xf8) {
            i++; // a stray continuation byte or an impossible lead byte
            continue;
        } else {
            n = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : 2;
            // Only bytes inside the text are looked at. A broken sequence skips just its lead
            // byte, so the character after it survives: C3 41 loses C3 and keeps "A".
            size_t avail = len - i < n ? len - i : n;
            bool continued = true;
            for (size_t k = 1; k < avail; k++)
                continued = continued && (s[i + k] & 0xc0) == 0x80;
            if (!continued) {
                i++;
                continue;
            }
            if (avail < n) break; // cut short by the end of the text
            // The mask keeps the lead byte's value bits. For n = 3 it is 0x0F, so E2 gives 2, and
            // E2 82 AC becomes 0x20AC.
            cp = b & (0x7f >> n);
            for (size_t k = 1; k < n; k++)
                cp = cp << 6 | (s[i + k] & 0x3f);
            // The smallest code point each length may encode, indexed by n. C0 AF would give 0x2F,
            // which is below 0x80, and is dropped.
            static const uint32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
            if (cp < kMinimum[n]) {
                i += n; // overlong
                continue;
            }
        }
        if (invisible(cp)) {
            i += n;
            continue;
        }
        // Stops at the first character that does not fit and does not try shorter ones after it,
        // so the result is a prefix of the cleaned text.
        if (o + n > MW_PAIR_NAME_MAX) break;
        memcpy(buf + o, s + i, n);
        o += n;
        i += n;
    }
    buf[o] = 0;
    memcpy(out, buf, o + 1); // out may be the text itself
    return o;
}

// Closes the handshake: keeps its hash and the peer's static key, keys the transport and derives
// the two lane keys. It must follow the last Noise message, since the Noise state and the private
// key are wiped at the end, also when the transport could not be set up.
int mw_pair_lane_keys(mw_pair_ctx *ctx) {
    if (!ctx) return MW_PAIR_EINVAL;
    if (!ctx->noise.rs_known) return MW_PAIR_ESTATE;
    memcpy(ctx->handshake_hash, ctx->noise.sym.h, sizeof ctx->handshake_hash);
    memcpy(ctx->peer_static, ctx->noise.rs, sizeof ctx->peer_static);
    ctx->peer_known = true;
    mw_pair_transport_wipe(&ctx->transport); // init zeroes it without freeing its contexts
    int rc = mw_pair_transport_init(&ctx->transport, &ctx->noise, &ctx->config.rekey);
    if (rc == MW_PAIR_OK) {
        uint8_t c1[32], c2[32];
        const uint8_t *ck = ctx->noise.sym.ck;
        // One chaining key and two labels give two separate keys, one for each direction.
        mw_hkdf_sha256(nullptr, 0, ck, 32, kLaneLabel1, sizeof kLaneLabel1 - 1, c1, 32);
        mw_hkdf_sha256(nullptr, 0, ck, 32, kLaneLabel2, sizeof kLaneLabel2 - 1, c2, 32);
        bool init = is_initiator(ctx);
        // Crossed by role: c1 is what the initiator sends with and the responder receives with, c2
        // the reverse.
        memcpy(ctx->lane_send, init ? c1 : c2, 32);
        memcpy(ctx->lane_recv, init ? c2 : c1, 32);
        ctx->lanes_keyed = true;
        mw_crypto_wipe(c1, sizeof c1);
        mw_crypto_wipe(c2, sizeof c2);
    }
    mw_pair_noise_wipe(&ctx->noise);
    // Only the private half goes here; the public key stays until drop().
    mw_crypto_wipe(ctx->config.identity.priv, sizeof ctx->config.identity.priv);
    return rc;
}

// Replaces the random inputs with given values, which makes a handshake repeatable. It belongs
// after mw_pair_init, which clears the context, and before the first message, because noise_begin
// and take_random read the values. A null argument leaves that input as it is.
void mw_pair_set_fixed(mw_pair_ctx *ctx, const uint8_t *ephemeral_private,
                       const uint8_t *random_value) {
    if (!ctx) return;
    if (ephemeral_private) {
        memcpy(ctx->fixed_ephemeral, ephemeral_private, sizeof ctx->fixed_ephemeral);
        ctx->has_fixed_ephemeral = true;
    }
    if (random_value) {
        memcpy(ctx->fixed_random, random_value, sizeof ctx->fixed_random);
        ctx->has_fixed_random = true;
    }
}

// Clears everything, including the role, reasons and error that drop() keeps. The transport goes
// first, since wiping the whole context would lose track of what it has to free.
void mw_pair_wipe(mw_pair_ctx *ctx) {
    if (!ctx) return;
    mw_pair_transport_wipe(&ctx->transport); // frees its keyed contexts
    mw_crypto_wipe(ctx, sizeof *ctx);
}
