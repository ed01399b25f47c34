// The pairing exchange: Noise XX (a new Mac, confirmed by a six-digit code on both machines) or
// Noise KK (a Mac that is already paired) wrapped in pairing messages (packet type 0x50), then
// confirmations and sealed session packets (packet type 0x51).
//
// One engine, two roles: the responder is the receiver; the initiator is the Mac's side of the
// same exchange (used by the test sender). A context serves one connection on one thread. Every
// failure leaves the context ended (state MW_PAIR_ST_ENDED) with its secrets wiped and the error
// code in last_error.
//
// Initiator (a Mac): mw_pair_init with role 1, then mw_pair_start_kk (already paired) or
// mw_pair_start_xx and send out->reply; feed every 0x50/0x51 packet received to mw_pair_step
// and send any reply it writes. XX: on MW_PAIR_STEP_SHOW_CODE read mw_pair_code_text, and once
// the user confirmed, mw_pair_confirm_initiator. MW_PAIR_STEP_SECURE: from then on
// mw_pair_seal_stream wraps outgoing framed packets and mw_pair_step hands back the plaintext
// of each sealed packet (MW_PAIR_STEP_PLAINTEXT).
#pragma once

#include "receiver/link/noise.h"

#include <stddef.h>
#include <stdint.h>

#define MW_PAIR_NAME_MAX 64
#define MW_PAIR_FINGERPRINT_BYTES 8
#define MW_PAIR_RANDOM_BYTES 32
#define MW_PAIR_REPLY_MIN 512
#define MW_PAIR_CODE_TEXT 7 // six digits and a terminator

enum { MW_PAIR_ROLE_INITIATOR = 1, MW_PAIR_ROLE_RESPONDER = 2 };
enum { MW_PAIR_SUITE_CHACHA = 1, MW_PAIR_SUITE_AES = 2 };

// Message kinds of a pairing message (0x50).
enum {
    MW_PAIR_KIND_XX0 = 1,
    MW_PAIR_KIND_XX1 = 2,
    MW_PAIR_KIND_XX2 = 3,
    MW_PAIR_KIND_KK0 = 4,
    MW_PAIR_KIND_KK1 = 5,
    MW_PAIR_KIND_REJECT = 6,
};

// Kinds of a confirmation inside a sealed 0x51 during pairing.
enum {
    MW_PAIR_CONFIRM_REVEAL = 'R',
    MW_PAIR_CONFIRM_SEEN = 'S',
    MW_PAIR_CONFIRM_SAVED = 'T',
    MW_PAIR_CONFIRM_END = 'U',
};

// Reject reasons (kind 6).
enum {
    MW_PAIR_REJECT_UNKNOWN_MAC = 1,
    MW_PAIR_REJECT_OTHER_RECEIVER = 2,
    MW_PAIR_REJECT_NOT_NOW = 3,
    MW_PAIR_REJECT_REFUSED = 4,
    MW_PAIR_REJECT_SUITE = 5,
};

// Reasons the receiver sends in 'U'.
enum {
    MW_PAIR_CANCEL_USER = 1,
    MW_PAIR_CANCEL_TIMEOUT = 2,
    MW_PAIR_CANCEL_NOT_SAVED = 3,
};

enum {
    MW_PAIR_ST_IDLE = 0,           // initiator
    MW_PAIR_ST_KK_SENT = 1,        // initiator
    MW_PAIR_ST_XX_SENT = 2,        // initiator
    MW_PAIR_ST_WAIT_REVEAL = 3,    // initiator: XX message 2 sent
    MW_PAIR_ST_CODE_SHOWN = 4,     // initiator
    MW_PAIR_ST_CONFIRMED = 5,      // initiator: 'S' sent
    MW_PAIR_ST_WAIT_FIRST = 6,     // responder
    MW_PAIR_ST_WAIT_THIRD = 7,     // responder: XX message 1 sent
    MW_PAIR_ST_CODE_WAIT = 8,      // responder: code shown, waiting for both confirmations
    MW_PAIR_ST_SECURE = 9,         // both
    MW_PAIR_ST_ENDED = 10,         // both
    MW_PAIR_ST_BOTH_CONFIRMED = 11 // responder: waiting for the key to be saved
};

// Results of mw_pair_step.
enum {
    MW_PAIR_STEP_NONE = 0,        // nothing to report (a reply may have been written)
    MW_PAIR_STEP_SHOW_CODE = 1,   //
    MW_PAIR_STEP_SECURE = 2,      //
    MW_PAIR_STEP_PLAINTEXT = 3,   // out->plain holds out->plain_len bytes
    MW_PAIR_STEP_REJECTED = 4,    // the peer rejected this side (initiator)
    MW_PAIR_STEP_NOT_PAIRING = 5, // not a pairing message; the context is wiped
    MW_PAIR_STEP_CANCELLED = 6,   // the peer ended the pairing
    MW_PAIR_STEP_ENDED = 7,       // failed or ended
    MW_PAIR_STEP_CONFIRMED = 8,   // both users confirmed (responder)
};

using mw_pair_approve_fn = bool (*)(void *ctx);
using mw_pair_lookup_fn = bool (*)(void *ctx, const uint8_t fingerprint[MW_PAIR_FINGERPRINT_BYTES],
                                   uint8_t key_out[MW_PAIR_KEY_BYTES]);

struct mw_pair_config {
    uint32_t role;  // MW_PAIR_ROLE_*
    uint32_t suite; // MW_PAIR_SUITE_*; 0 means ChaCha20-Poly1305 only
    uint32_t aes;   // use AES-256-GCM (suite 2 only, and only when available)
    mw_pair_keypair identity;
    char local_name[MW_PAIR_NAME_MAX + 1];
    mw_pair_random_fn random;
    void *random_ctx;
    mw_pair_rekey_limits rekey; // both 0: the defaults
    uint8_t negotiation_hash[32];
    mw_pair_approve_fn approve_xx; // responder: may a new Mac pair now?
    void *approve_ctx;
    bool refuse_xx;           // responder: reject every XX start
    mw_pair_lookup_fn lookup; // responder: the paired Mac with a fingerprint
    void *lookup_ctx;
};

struct mw_pair_ctx {
    mw_pair_config config;
    uint32_t state;   // MW_PAIR_ST_*
    uint32_t pattern; // MW_PAIR_PATTERN_* in use
    mw_pair_noise noise;
    mw_pair_transport transport;
    uint8_t random_value[MW_PAIR_RANDOM_BYTES]; // this side's
    uint8_t peer_commitment[32];
    uint8_t handshake_hash[32];
    uint8_t peer_static[MW_PAIR_KEY_BYTES];
    bool peer_known;
    uint8_t lane_send[32];
    uint8_t lane_recv[32];
    bool lanes_keyed;
    char peer_name[MW_PAIR_NAME_MAX + 1];
    uint32_t code;
    uint8_t reject_reason; // received from the peer
    uint8_t reject_fingerprint[MW_PAIR_FINGERPRINT_BYTES];
    uint8_t cancel_reason; // sent (cancelled_here) or received
    bool cancelled_here;
    bool confirmed_here;
    bool confirmed_by_peer;
    int last_error;
    uint8_t fixed_ephemeral[MW_PAIR_KEY_BYTES];
    bool has_fixed_ephemeral;
    uint8_t fixed_random[MW_PAIR_RANDOM_BYTES];
    bool has_fixed_random;
};

// Buffers of one step. reply_len is set when a complete packet (length field, type, body) was
// written; plain and plain_len carry session bytes once secure.
struct mw_pair_output {
    uint8_t *reply;
    size_t reply_cap; // at least MW_PAIR_REPLY_MIN
    size_t reply_len;
    uint8_t *plain;
    size_t plain_cap; // at least MW_PAIR_MAX_TRANSPORT_PLAIN for the secure state
    size_t plain_len;
};

// Init takes a fresh or wiped context; a used one ends only through mw_pair_wipe, which also
// frees the transport's cipher contexts.
int mw_pair_init(mw_pair_ctx *ctx, const mw_pair_config *config);
// Every packet received during and after pairing. body is what follows the type byte.
int mw_pair_step(mw_pair_ctx *ctx, uint8_t type, const uint8_t *body, size_t len,
                 mw_pair_output *out);

// Initiator (the Mac's side).
int mw_pair_start_xx(mw_pair_ctx *ctx, mw_pair_output *out);
int mw_pair_start_kk(mw_pair_ctx *ctx, const uint8_t receiver_static[MW_PAIR_KEY_BYTES],
                     mw_pair_output *out);
int mw_pair_confirm_initiator(mw_pair_ctx *ctx, mw_pair_output *out);

// Responder (the receiver's side).
int mw_pair_confirm_local(mw_pair_ctx *ctx); // 0, MW_PAIR_STEP_CONFIRMED or MW_PAIR_STEP_ENDED
int mw_pair_finish(mw_pair_ctx *ctx, mw_pair_output *out);

int mw_pair_cancel(mw_pair_ctx *ctx, uint8_t reason, mw_pair_output *out);
bool mw_pair_code_text(const mw_pair_ctx *ctx, char out[MW_PAIR_CODE_TEXT]);
const uint8_t *mw_pair_lane_send_key(const mw_pair_ctx *ctx);
const uint8_t *mw_pair_lane_recv_key(const mw_pair_ctx *ctx);

// Seals a stream of framed session packets into 0x51 packets of at most 65519 plain bytes.
int mw_pair_seal_stream(mw_pair_ctx *ctx, const uint8_t *in, size_t len, uint8_t *out, size_t cap,
                        size_t *out_len);
size_t mw_pair_sealed_size(size_t len);

void mw_pair_fingerprint(const uint8_t key[MW_PAIR_KEY_BYTES],
                         uint8_t out[MW_PAIR_FINGERPRINT_BYTES]);
void mw_pair_commit(const uint8_t random_value[MW_PAIR_RANDOM_BYTES], uint8_t out[32]);
bool mw_pair_commit_check(const uint8_t random_value[MW_PAIR_RANDOM_BYTES],
                          const uint8_t commitment[32]);
uint32_t mw_pair_code(const uint8_t handshake_hash[32],
                      const uint8_t random_value[MW_PAIR_RANDOM_BYTES]);
void mw_pair_code_digits(uint32_t code, char out[MW_PAIR_CODE_TEXT]);
// Keeps whole, visible UTF-8 characters, at most 64 bytes; out gets a terminator.
size_t mw_pair_name_clean(const void *text, size_t len, char out[MW_PAIR_NAME_MAX + 1]);
int mw_pair_lane_keys(mw_pair_ctx *ctx);
// Reproducible runs: a fixed ephemeral key and random value (either may be null).
void mw_pair_set_fixed(mw_pair_ctx *ctx, const uint8_t *ephemeral_private,
                       const uint8_t *random_value);
void mw_pair_wipe(mw_pair_ctx *ctx);
