// The secure session of one TCP connection: it sits between the packet framer and the packet
// dispatcher. A Mac must announce "pairing" 2 or more in its hello, then prove it is paired
// (Noise KK) or pair now (Noise XX with a six-digit code both users confirm within 120 s).
// After that every packet is sealed both ways and the held-back hello reaches the dispatcher;
// the cursor lane and the clock echo get their own lane keys.
//
// States: 1 waiting for the hello, 2 pairing, 3 secure. Any failure sets `failed`; the caller
// then ends the connection and the next connection resets the session.
//
// Before the session is secure nothing unauthenticated may make the receiver buffer much: only
// the hello (at most 4095 bytes) and pairing messages (at most MW_SESSION_PAIRING_PAYLOAD_MAX)
// are taken, and mw_session_check_pending refuses a larger packet as soon as its header is in.
//
// The nudge key is a secret: a display profile that goes out before the session is secure
// carries every "nudgeKey" as ""; once secure, the profile is sent again, sealed, with the key.
// The pairing fields end with a "sessionNonce" made afresh for each connection; the Mac hashes
// the profile as received, so a recorded KK opening fails on every other connection.
//
// Everything runs on the main thread, except the lane fields (own lock) and the state and failed
// words, which the lane thread reads.
#pragma once

#include "receiver/link/framer.h"
#include "receiver/link/key_store.h"
#include "receiver/link/pairing.h"
#include "receiver/link/sealed_lane.h"

#include <cstddef>
#include <cstdint>

#define MW_SESSION_HELLO_MAX 4095
#define MW_SESSION_PROFILE_MAX 4096
#define MW_SESSION_WINDOW_MS 120000
#define MW_SESSION_CODE_MS 120000
#define MW_SESSION_SEAL_BUFFER 65540
#define MW_SESSION_PIECE_MAX 65519
// A pairing message from the Mac fits the engine's reply buffer with its packet header.
#define MW_SESSION_PAIRING_PAYLOAD_MAX (MW_PAIR_REPLY_MIN - 5)
#define MW_SESSION_NONCE_BYTES 16 // "sessionNonce": 32 hex digits, new for every connection

enum { MW_SESSION_WAIT_HELLO = 1, MW_SESSION_PAIRING = 2, MW_SESSION_SECURE = 3 };

// Pairing events handed to the event handler (the record is wiped after the call).
enum {
    MW_PAIR_EVENT_CODE_SHOWN = 1,
    MW_PAIR_EVENT_SAVE_MAC = 2,
    MW_PAIR_EVENT_PAIRED = 3,
    MW_PAIR_EVENT_ENDED = 4, // ended without a pin
};

// Reasons of event 4.
enum {
    MW_PAIR_END_MAC = 1,       // the Mac ended the pairing (its reason in mac_reason)
    MW_PAIR_END_USER = 2,      // the iMac's user cancelled
    MW_PAIR_END_TIMEOUT = 3,   // the code timed out
    MW_PAIR_END_NOT_SAVED = 4, // the Mac's key could not be saved
    MW_PAIR_END_PROTOCOL = 5,  // a protocol failure
    MW_PAIR_END_RESET = 6,     // the connection was reset while the code was shown
};

struct mw_pair_event {
    uint32_t type;
    char code[MW_PAIR_CODE_TEXT];
    char name[MW_PAIR_NAME_MAX + 1];
    uint8_t mac_key[MW_PAIR_KEY_BYTES];
    uint32_t reason;
    uint32_t mac_reason;
};

using mw_session_send_fn = int (*)(void *ctx, const uint8_t *bytes, size_t len);
using mw_session_deliver_fn = void (*)(uint8_t type, const uint8_t *payload, size_t len, void *ctx);
using mw_session_event_fn = void (*)(const mw_pair_event *event, void *ctx);
using mw_session_clock_fn = uint64_t (*)(void *ctx); // milliseconds

// The pairing card's side: the event handler and the clock (none: CLOCK_MONOTONIC in ms).
struct mw_session_hooks {
    mw_session_event_fn event;
    mw_session_clock_fn clock;
    void *ctx;
};

struct mw_pair_window {
    uint64_t start; // ms
    uint32_t state; // 0 closed, 1 open, 2 used
};

struct mw_session {
    uint32_t state;  // MW_SESSION_*; written by atomic exchange, read by the lane thread
    uint32_t failed; // read by the lane thread
    uint32_t aes_available;
    uint32_t has_identity;
    mw_pair_store *store;
    mw_pair_ctx pairing;
    mw_pair_window window;
    mw_net_rxbuf inner; // frames the opened byte stream
    mw_lane_state lanes;
    char hello[MW_SESSION_HELLO_MAX + 1];
    char profile[MW_SESSION_PROFILE_MAX]; // the first profile of the connection, as sent
    size_t hello_len, profile_len;
    uint32_t profile_sent;
    mw_session_send_fn send;
    mw_session_deliver_fn deliver;
    void *context;
    mw_session_hooks hooks;
    uint32_t code_shown;
    uint64_t deadline;
    uint32_t cable_link; // this connection came over the Thunderbolt bridge with a link present
    // The latest profile as built, with its nudge key, held back until the session is secure.
    char keyed_profile[MW_SESSION_PROFILE_MAX];
    size_t keyed_profile_len;
    uint8_t seal_buffer[MW_SESSION_SEAL_BUFFER];
    // This connection's "sessionNonce", made with its first profile. The profile is part of the
    // negotiation hash, so a recorded KK first message is bound to the connection it came on.
    char nonce[2 * MW_SESSION_NONCE_BYTES + 1];
};

// Set up once; the record is zeroed. The store must outlive the session.
void mw_session_init(mw_session *s, mw_pair_store *store, mw_session_send_fn send,
                     mw_session_deliver_fn deliver, void *context, const mw_session_hooks *hooks);
// Wipes everything and releases the lane lock and the inner buffer (shutdown of the record).
void mw_session_destroy(mw_session *s);
// For every new connection and at shutdown. The pairing window is kept.
void mw_session_reset(mw_session *s);
// After the reset of a new connection: its link kind (1: the Thunderbolt bridge) and whether a
// Thunderbolt XDomain link was present. Only a connection over the bridge with a link present
// may pair a new Mac without the pairing window.
void mw_session_set_link(mw_session *s, int link_kind, bool xdomain_link_present);

// Every framed packet of the connection. -1: the connection must end.
int mw_session_receive(mw_session *s, uint8_t type, const uint8_t *payload, size_t len);
// Judges a packet by its header before its payload is in (length field: type byte + payload).
// -1 (the session failed, with the refusal sent where the whole packet would have had one) for
// a packet the current state would never take.
int mw_session_admit_header(mw_session *s, uint8_t type, uint32_t length_field);
// The same for the first unfinished packet of the connection's receive buffer; call it after
// each read has been framed.
int mw_session_check_pending(mw_session *s, const mw_net_rxbuf *rx);

// One framed packet out: sealed once secure; before that only the first display profile goes
// out (plain) and everything else is dropped (0). -1 on failure.
int mw_session_send(mw_session *s, const uint8_t *packet, size_t size);
// The same into the caller's buffer (at least 65540 bytes): 0 done, 1 not sendable now, -1.
int mw_session_seal_into(mw_session *s, const uint8_t *packet, size_t size, uint8_t *out,
                         size_t cap, size_t *out_len);
// Adds the pairing fields (and this connection's nonce) before the closing brace of a display
// profile text; keeps the first profile of the connection for the negotiation hash. Before the
// session is secure the text comes back with every nudge key emptied (the keyed text is held for
// the sealed resend). 0 or -1.
int mw_session_add_pair_fields(mw_session *s, char *text, size_t cap, size_t *len);

bool mw_session_pairing_holds(const mw_session *s);
// Is a lane datagram admitted: only sealed ones, and only while the session is secure.
bool mw_session_lane_allowed(const mw_session *s, bool sealed);
// Lane hooks with the session as their context.
int mw_session_lane_unseal(void *session, const uint8_t *in, size_t len, uint8_t *out, size_t cap,
                           size_t *out_len);
int mw_session_lane_seal(void *session, const uint8_t *in, size_t len, uint8_t *out, size_t cap,
                         size_t *out_len);

// The pairing card's buttons and the time-out.
int mw_session_pair_window_opened(mw_session *s);
int mw_session_pair_confirm(mw_session *s);
int mw_session_pair_cancel(mw_session *s);
int mw_session_pair_check_timeout(mw_session *s);
uint64_t mw_session_pair_window_remaining(mw_session *s);
// 1 once when an open pairing window ran out unused (it is closed then), else 0; called once a
// second so the user learns that a Mac will be refused until the window opens again.
int mw_session_pair_window_expired(mw_session *s);
// The event handler's answer to event 2: saves the Mac's key and finishes the pairing.
int mw_session_pair_save_peer(mw_session *s, mw_pair_store *store, const char *path,
                              const mw_pair_event *event, uint64_t seconds);
int mw_session_pair_finish(mw_session *s, bool saved);

// The start-up line on what pairing does here.
size_t mw_pair_mode_text(const mw_session *s, char *buf, size_t size);
