/*
 * Runs the receiver's end of one secured connection: it checks the first hello, drives the pairing
 * engine, and once that is secure seals outgoing packets and opens incoming ones. Data comes in
 * through mw_session_receive, is opened into an inner framer and leaves as whole packets through
 * the deliver callback. The state goes from waiting for the hello to pairing to secure, and a
 * reset starts it over; a failure sets a separate flag that blocks both directions until then. The
 * display profile must be built with mw_session_add_pair_fields before the hello arrives, since
 * both are hashed.
 */
#include "receiver/link/secure_session.h"

#include "platform/clock/clock.h"
#include "platform/crypto/crypto.h"
#include "receiver/link/byte_order.h"
#include "receiver/link/link_kind.h"
#include "receiver/link/session_hello.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Packet types the session itself reads or writes (values of the core's packet table).
constexpr uint8_t kSenderHello = 0x10;
constexpr uint8_t kDisplayProfile = 0x11;
constexpr uint8_t kTeardown = 0x31;
constexpr uint8_t kPairing = 0x50;
constexpr uint8_t kSealed = 0x51;

// Four length bytes and the type byte. The length field counts the type byte and the payload, not
// itself.
constexpr size_t kHeader = 5;
constexpr size_t kStepPayloadMax = 65535;
constexpr char kRefusal[] = "{\"reason\":\"pairingRequired\"}";
// Room for eight opened records: each record reserves a whole record's room behind the
// unfinished packet, so with room for only two the packet moved to the front after nearly
// every record (half a record copied again on average); with eight, once every six or so.
constexpr size_t kInnerCapacity = 8 * 65536;

// The state and failed words are plain integers in the struct, so they are accessed through
// atomic_ref; another thread can then ask mw_session_lane_allowed while the main thread changes
// them.
uint32_t load(const uint32_t &word) {
    return std::atomic_ref<const uint32_t>(word).load(std::memory_order_acquire);
}

void store_word(uint32_t &word, uint32_t v) {
    std::atomic_ref<uint32_t>(word).store(v, std::memory_order_release);
}

void set_state(mw_session *s, uint32_t state) {
    std::atomic_ref<uint32_t>(s->state).exchange(state, std::memory_order_acq_rel);
}

uint64_t now_ms(const mw_session *s) {
    if (s->hooks.clock) return s->hooks.clock(s->hooks.ctx);
    return static_cast<uint64_t>(mw_clock_monotonic_ns() / MW_NS_PER_MS);
}

// The event can carry the pairing code and the Mac's key, so it is wiped as soon as the hook
// returns. A hook that needs any of it later must copy it.
void emit(mw_session *s, mw_pair_event *ev) {
    if (s->hooks.event) s->hooks.event(ev, s->hooks.ctx);
    mw_crypto_wipe(ev, sizeof *ev);
}

void clear_code(mw_session *s) {
    s->code_shown = 0;
    s->deadline = 0;
}

// Ends the connection and wipes its keys, but leaves the state word as it was, which is why
// callers test failed separately. The ended event goes out only if a code was on show, and
// code_shown is cleared before the hook runs, so a second failure reports nothing.
void fail(mw_session *s, uint32_t reason, uint32_t mac_reason = 0) {
    store_word(s->failed, 1);
    mw_pair_wipe(&s->pairing);
    mw_lane_clear(&s->lanes);
    if (s->code_shown) {
        clear_code(s);
        mw_pair_event ev{};
        ev.type = MW_PAIR_EVENT_ENDED;
        ev.reason = reason;
        ev.mac_reason = mac_reason;
        emit(s, &ev);
    }
}

int raw_send(mw_session *s, const uint8_t *bytes, size_t len) {
    return s->send ? s->send(s->context, bytes, len) : -1;
}

void send_refusal(mw_session *s) {
    uint8_t packet[kHeader + sizeof kRefusal - 1];
    // sizeof counts the terminating zero, which here stands in for the type byte: 28 characters of
    // text give a length of 29 and a packet of 33 bytes.
    mw_put_be32(packet, static_cast<uint32_t>(sizeof kRefusal)); // type byte and the text
    packet[4] = kTeardown;
    memcpy(packet + kHeader, kRefusal, sizeof kRefusal - 1);
    // The result is ignored because the callers fail the session straight afterwards.
    raw_send(s, packet, sizeof packet);
}

// Sends a reply the engine wrote, then wipes it. False when the send failed.
bool send_reply(mw_session *s, mw_pair_output *out) {
    bool ok = true;
    if (out->reply_len) ok = raw_send(s, out->reply, out->reply_len) == 0;
    // Wipes the whole buffer rather than reply_len bytes, so it also covers a step that left no
    // reply length.
    mw_crypto_wipe(out->reply, out->reply_cap);
    out->reply_len = 0;
    return ok;
}

constexpr char kNudgeKey[] = "nudgeKey";

void wipe_profiles(mw_session *s) {
    mw_crypto_wipe(s->hello, sizeof s->hello);
    mw_crypto_wipe(s->profile, sizeof s->profile);
    mw_crypto_wipe(s->keyed_profile, sizeof s->keyed_profile);
    s->hello_len = s->profile_len = s->keyed_profile_len = 0;
    mw_crypto_wipe(s->nonce, sizeof s->nonce);
}

// A fresh value for this connection's profile. The negotiation hash covers the profile, so a
// KK first message recorded on any other connection cannot open this one, whatever the process
// went through in between.
void new_nonce(mw_session *s) {
    // Each byte becomes two hex digits and a terminator that the next pair overwrites, so the
    // nonce field ends up as a closed string.
    uint8_t raw[MW_SESSION_NONCE_BYTES];
    mw_crypto_random(raw, sizeof raw);
    for (size_t i = 0; i < sizeof raw; i++)
        snprintf(s->nonce + 2 * i, 3, "%02x", raw[i]);
    mw_crypto_wipe(raw, sizeof raw);
}

void wipe_inner(mw_session *s) {
    // Wipes the full allocation, not just the used part, because opened plaintext can linger
    // behind packets that were already taken.
    if (s->inner.base) mw_crypto_wipe(s->inner.base, mw_net_rxbuf_allocated(&s->inner));
    mw_net_rxbuf_free(&s->inner);
}

void inner_packet(uint8_t type, const uint8_t *payload, size_t len, void *user) {
    auto *s = static_cast<mw_session *>(user);
    // One record can hold several packets; once one of them has failed the session, the rest are
    // dropped here.
    if (load(s->failed)) return;
    // Pairing messages never travel inside the sealed stream, and raw pictures are refused.
    if ((type >= 0x50 && type <= 0x55) || type == 0x22) {
        fail(s, MW_PAIR_END_PROTOCOL);
        return;
    }
    if (s->deliver) s->deliver(type, payload, len, s->context);
}

// Decides whether a Mac that is not yet known may pair. Window state 1 is open, 2 is used up by an
// approval and 0 is closed, so one opening admits one pairing. The test now >= start keeps the
// unsigned subtraction from wrapping if the clock hook steps back.
bool approve_xx(void *ctx) {
    auto *s = static_cast<mw_session *>(ctx);
    uint64_t now = now_ms(s);
    if (s->window.state == 1 && now >= s->window.start &&
        now - s->window.start < MW_SESSION_WINDOW_MS) {
        s->window.state = 2;
        return true;
    }
    s->window.state = 0; // a window that is not open, or ran out, is closed
    // On a cable link no window has to be opened first; the approval is recorded as a window
    // already used.
    if (s->cable_link) {
        s->window.start = now;
        s->window.state = 2;
        return true;
    }
    return false;
}

void secure(mw_session *s) {
    // Must come first: mw_session_send seals only in the secure state, and while pairing it would
    // drop the profile below and still return 0.
    set_state(s, MW_SESSION_SECURE);
    if (s->pairing.lanes_keyed)
        mw_lane_set_keys(&s->lanes, mw_pair_lane_send_key(&s->pairing),
                         mw_pair_lane_recv_key(&s->pairing), s->pairing.config.aes != 0);
    // The profile the Mac saw before pairing had no nudge key; now it may have it.
    if (s->keyed_profile_len) {
        uint8_t packet[kHeader + MW_SESSION_PROFILE_MAX];
        size_t n = s->keyed_profile_len;
        mw_put_be32(packet, static_cast<uint32_t>(n + 1));
        packet[4] = kDisplayProfile;
        memcpy(packet + kHeader, s->keyed_profile, n);
        // Cleared before the send, so the keyed profile goes out once at most.
        mw_crypto_wipe(s->keyed_profile, sizeof s->keyed_profile);
        s->keyed_profile_len = 0;
        int rc = mw_session_send(s, packet, kHeader + n);
        mw_crypto_wipe(packet, sizeof packet);
        // The failed send has already failed the session, so the hello is not delivered.
        if (rc != 0) return;
    }
    // The hello has been held since the first packet. Delivering it now means the core does not
    // learn of a Mac before pairing has succeeded.
    if (s->deliver && !load(s->failed))
        s->deliver(kSenderHello, reinterpret_cast<const uint8_t *>(s->hello), s->hello_len,
                   s->context);
    mw_crypto_wipe(s->hello, sizeof s->hello);
    s->hello_len = 0;
}

void code_shown(mw_session *s) {
    mw_pair_event ev{};
    if (!mw_pair_code_text(&s->pairing, ev.code)) {
        fail(s, MW_PAIR_END_PROTOCOL);
        return;
    }
    snprintf(ev.name, sizeof ev.name, "%s", s->pairing.peer_name);
    // Set before the event goes out, so a hook that confirms at once passes the check in
    // mw_session_pair_confirm.
    s->code_shown = 1;
    s->deadline = now_ms(s) + MW_SESSION_CODE_MS;
    ev.type = MW_PAIR_EVENT_CODE_SHOWN;
    emit(s, &ev);
}

void both_confirmed(mw_session *s) {
    // Without a known peer key there is nothing to save, so the pairing cannot complete.
    if (!s->pairing.peer_known) {
        fail(s, MW_PAIR_END_PROTOCOL);
        return;
    }
    mw_pair_event ev{};
    ev.type = MW_PAIR_EVENT_SAVE_MAC;
    mw_pair_code_text(&s->pairing, ev.code);
    snprintf(ev.name, sizeof ev.name, "%s", s->pairing.peer_name);
    memcpy(ev.mac_key, s->pairing.peer_static, sizeof ev.mac_key);
    // The engine now waits in its both-confirmed state until mw_session_pair_save_peer or
    // mw_session_pair_finish reports whether the Mac was stored.
    emit(s, &ev);
}

void pair_end(mw_session *s, uint8_t cancel_reason, uint32_t event_reason) {
    uint8_t reply[MW_PAIR_REPLY_MIN];
    mw_pair_output out{reply, sizeof reply, 0, nullptr, 0, 0};
    // The cancel message is made and sent before fail wipes the pairing context it is written
    // from.
    mw_pair_cancel(&s->pairing, cancel_reason, &out);
    send_reply(s, &out);
    fail(s, event_reason);
}

bool in_pairing(const mw_session *s, uint32_t pair_state) {
    return !load(s->failed) && load(s->state) == MW_SESSION_PAIRING &&
           s->pairing.state == pair_state;
}

int on_first_packet(mw_session *s, uint8_t type, const uint8_t *payload, size_t len) {
    const char *text = reinterpret_cast<const char *>(payload);
    // A first packet of another type counts as pairing 0, so it gets the same refusal as a hello
    // that offers less than 2.
    uint32_t pairing = type == kSenderHello ? mw_session_hello_pairing(text, len) : 0;
    if (pairing < 2 || !s->has_identity) {
        send_refusal(s);
        fail(s, MW_PAIR_END_PROTOCOL);
        return -1;
    }
    // Ends without a refusal. The profile must exist by now because the negotiation hash below
    // covers it.
    if (len > MW_SESSION_HELLO_MAX || s->profile_len == 0) {
        fail(s, MW_PAIR_END_PROTOCOL);
        return -1;
    }
    memcpy(s->hello, payload, len);
    s->hello[len] = '\0';
    s->hello_len = len;

    mw_pair_config config{};
    config.role = MW_PAIR_ROLE_RESPONDER;
    config.suite = MW_PAIR_SUITE_AES;
    // AES is used only when this machine has it and the hello asks for it.
    config.aes = s->aes_available && mw_session_hello_wants_aes(text, len);
    config.identity = s->store->identity;
    config.random = mw_pair_random;
    // Hashes the stored hello and the first profile in its plain form, the two texts that both
    // ends have seen by now.
    mw_pair_negotiation_hash(s->hello, s->hello_len, s->profile, s->profile_len,
                             config.negotiation_hash);
    config.approve_xx = approve_xx;
    config.approve_ctx = s;
    config.lookup = mw_pair_store_lookup;
    config.lookup_ctx = s->store;
    mw_pair_wipe(&s->pairing); // init zeroes the context: free what an earlier pairing keyed
    int rc = mw_pair_init(&s->pairing, &config);
    // The configuration holds a copy of the identity, private part included, so it does not stay
    // on the stack.
    mw_crypto_wipe(&config, sizeof config);
    if (rc != 0) {
        fail(s, MW_PAIR_END_PROTOCOL);
        return -1;
    }
    set_state(s, MW_SESSION_PAIRING);
    return 0;
}

// Copies the one plain profile into out with every nudge key emptied. The bytes written, or 0
// when the text cannot be read that way (nothing is sent then).
size_t plain_profile(const uint8_t *packet, size_t size, uint8_t *out, size_t cap) {
    if (size < kHeader || cap < kHeader) return 0;
    long n =
        mw_json_copy_blanking(reinterpret_cast<const char *>(packet + kHeader), size - kHeader,
                              kNudgeKey, reinterpret_cast<char *>(out + kHeader), cap - kHeader);
    if (n < 0) return 0;
    // The text may have become shorter, so the length is written anew instead of being copied from
    // the packet.
    mw_put_be32(out, static_cast<uint32_t>(n + 1));
    out[4] = packet[4];
    return kHeader + static_cast<size_t>(n);
}

// Before pairing, the first display profile is the one packet that may leave unsealed.
bool is_first_profile(const mw_session *s, const uint8_t *packet, size_t size) {
    return !s->profile_sent && size >= kHeader && packet[4] == kDisplayProfile;
}

} // namespace

void mw_session_init(mw_session *s, mw_pair_store *store, mw_session_send_fn send,
                     mw_session_deliver_fn deliver, void *context, const mw_session_hooks *hooks) {
    if (!s) return;
    memset(s, 0, sizeof *s);
    s->store = store;
    s->send = send;
    s->deliver = deliver;
    s->context = context;
    if (hooks) s->hooks = *hooks;
    s->aes_available = mw_pair_aes_available() ? 1 : 0;
    // Read once here, so the store must be loaded before init; an identity added later goes
    // unnoticed.
    s->has_identity = store && store->has_identity ? 1 : 0;
    mw_lane_init(&s->lanes);
    // The framer hands s back to inner_packet, so the session must stay at the same address from
    // here on.
    mw_net_rxbuf_init_sized(&s->inner, inner_packet, s, kInnerCapacity);
    set_state(s, MW_SESSION_WAIT_HELLO);
}

void mw_session_destroy(mw_session *s) {
    if (!s) return;
    mw_session_reset(s);
    // The reset has just set up a fresh inner buffer, which still has to be released.
    wipe_inner(s);
    mw_lane_destroy(&s->lanes);
}

// Prepares the session for the next connection. The pairing window is left as it is, so one opened
// before the Mac connects survives. The link kind is forgotten and must be set again with
// mw_session_set_link.
void mw_session_reset(mw_session *s) {
    if (!s) return;
    if (s->code_shown) {
        // Cleared before the event, so a hook that calls back into the session finds no code on
        // show.
        clear_code(s);
        mw_pair_event ev{};
        ev.type = MW_PAIR_EVENT_ENDED;
        ev.reason = MW_PAIR_END_RESET;
        emit(s, &ev);
    }
    clear_code(s);
    s->cable_link = 0;
    set_state(s, MW_SESSION_WAIT_HELLO);
    mw_pair_wipe(&s->pairing);
    mw_lane_clear(&s->lanes);
    wipe_inner(s);
    mw_net_rxbuf_init_sized(&s->inner, inner_packet, s, kInnerCapacity);
    wipe_profiles(s);
    mw_crypto_wipe(s->seal_buffer, sizeof s->seal_buffer);
    store_word(s->failed, 0);
    s->profile_sent = 0;
}

void mw_session_set_link(mw_session *s, int link_kind, bool xdomain_link_present) {
    // Both signs are required, since this flag lets a new Mac pair without an opened window.
    if (s) s->cable_link = link_kind == MW_LINK_KIND_THUNDERBOLT && xdomain_link_present ? 1 : 0;
}

int mw_session_receive(mw_session *s, uint8_t type, const uint8_t *payload, size_t len) {
    if (!s) return -1;
    if (load(s->failed)) return -1;
    if (!payload && len) {
        fail(s, MW_PAIR_END_PROTOCOL);
        return -1;
    }
    switch (load(s->state)) {
    case MW_SESSION_WAIT_HELLO:
        return on_first_packet(s, type, payload, len);
    case MW_SESSION_PAIRING:
        // Sealed packets are let through while pairing too; whether one fits the current step is
        // left to the engine.
        if ((type != kPairing && type != kSealed) || len > MW_SESSION_PAIRING_PAYLOAD_MAX) {
            fail(s, MW_PAIR_END_PROTOCOL);
            return -1;
        }
        break;
    case MW_SESSION_SECURE:
        if (type != kSealed || len > kStepPayloadMax) {
            fail(s, MW_PAIR_END_PROTOCOL);
            return -1;
        }
        break;
    default:
        fail(s, MW_PAIR_END_PROTOCOL);
        return -1;
    }

    uint8_t reply[MW_PAIR_REPLY_MIN];
    mw_pair_output out{reply, sizeof reply, 0, nullptr, 0, 0};
    // The engine is offered room for plaintext only once it holds transport keys; before that
    // out.plain stays null.
    if (s->pairing.state == MW_PAIR_ST_SECURE) {
        // Opened straight into the inner framer's buffer: no second copy of the plaintext.
        out.plain = mw_net_rxbuf_reserve(&s->inner, MW_PAIR_MAX_TRANSPORT_PLAIN);
        if (!out.plain) {
            fail(s, MW_PAIR_END_PROTOCOL);
            return -1;
        }
        out.plain_cap = MW_PAIR_MAX_TRANSPORT_PLAIN;
    }
    int r = mw_pair_step(&s->pairing, type, payload, len, &out);
    // Sent before the result is acted on: secure can send the sealed profile, which must follow
    // the handshake reply on the wire.
    if (!send_reply(s, &out)) {
        fail(s, MW_PAIR_END_PROTOCOL);
        return -1;
    }
    switch (r) {
    case MW_PAIR_STEP_SECURE:
        secure(s);
        break;
    case MW_PAIR_STEP_SHOW_CODE:
        code_shown(s);
        break;
    case MW_PAIR_STEP_CONFIRMED:
        both_confirmed(s);
        break;
    case MW_PAIR_STEP_NONE:
        break;
    case MW_PAIR_STEP_PLAINTEXT:
        // Framing runs inner_packet for each complete packet, and that can fail the session by
        // itself, so the final return looks at the flag again.
        if (mw_net_frame_packets(&s->inner, out.plain_len) != 0) fail(s, MW_PAIR_END_PROTOCOL);
        break;
    case MW_PAIR_STEP_CANCELLED:
        // The reason is passed by value, so it is read before fail wipes the pairing context.
        fail(s, MW_PAIR_END_MAC, s->pairing.cancel_reason);
        break;
    default:
        fail(s, MW_PAIR_END_PROTOCOL);
        break;
    }
    return load(s->failed) ? -1 : 0;
}

// Judges a packet by its header alone, so an unwelcome or oversized one is turned away before its
// payload has been collected. The limits while waiting for the hello and while pairing match those
// in mw_session_receive.
int mw_session_admit_header(mw_session *s, uint8_t type, uint32_t length_field) {
    if (!s) return -1;
    if (load(s->failed)) return -1;
    // Returning here also keeps the subtraction below from wrapping to 4294967295.
    if (length_field == 0) return 0; // the framer refuses it
    size_t payload = length_field - 1;
    switch (load(s->state)) {
    case MW_SESSION_WAIT_HELLO:
        if (payload <= MW_SESSION_HELLO_MAX) return 0;
        // What the whole packet would get: a hello that is too long ends without a word, any
        // other first packet is told that pairing is required.
        if (type != kSenderHello) send_refusal(s);
        fail(s, MW_PAIR_END_PROTOCOL);
        return -1;
    case MW_SESSION_PAIRING:
        if ((type == kPairing || type == kSealed) && payload <= MW_SESSION_PAIRING_PAYLOAD_MAX)
            return 0;
        fail(s, MW_PAIR_END_PROTOCOL);
        return -1;
    case MW_SESSION_SECURE:
        if (type == kSealed) return 0;
        fail(s, MW_PAIR_END_PROTOCOL);
        return -1;
    default:
        return -1;
    }
}

int mw_session_check_pending(mw_session *s, const mw_net_rxbuf *rx) {
    // With fewer than five bytes there is no complete header to judge, so only an earlier failure
    // is reported.
    if (!rx || !rx->data || rx->used < kHeader) return s && load(s->failed) ? -1 : 0;
    const uint8_t *p = rx->data;
    return mw_session_admit_header(s, p[4], mw_get_be32(p));
}

int mw_session_send(mw_session *s, const uint8_t *packet, size_t size) {
    if (!s || !packet) return -1;
    if (load(s->failed)) return -1;
    switch (load(s->state)) {
    case MW_SESSION_SECURE:
        // A large packet is cut into pieces, each sealed as its own record: two and a half pieces
        // make three records. Packet boundaries are carried by the inner header, not by the
        // records.
        for (size_t at = 0; at < size;) {
            size_t piece = size - at < MW_SESSION_PIECE_MAX ? size - at : MW_SESSION_PIECE_MAX;
            size_t n = 0;
            if (mw_pair_seal_stream(&s->pairing, packet + at, piece, s->seal_buffer,
                                    sizeof s->seal_buffer, &n) != 0 ||
                raw_send(s, s->seal_buffer, n) != 0) {
                // A break part way leaves the peer with half a packet in its stream, so the
                // session cannot go on.
                fail(s, MW_PAIR_END_PROTOCOL);
                return -1;
            }
            at += piece;
        }
        return 0;
    case MW_SESSION_WAIT_HELLO: {
        // Other packets are dropped at this stage and still reported as success, so callers need
        // not know the state.
        if (!is_first_profile(s, packet, size) || size > sizeof s->seal_buffer) return 0;
        // Set before the attempt, so a profile that could not be made or sent is not tried again
        // in plain form.
        s->profile_sent = 1;
        size_t n = plain_profile(packet, size, s->seal_buffer, sizeof s->seal_buffer);
        if (n == 0) return -1;
        int rc = raw_send(s, s->seal_buffer, n);
        mw_crypto_wipe(s->seal_buffer, n);
        return rc == 0 ? 0 : -1;
    }
    default:
        return 0;
    }
}

// The same rules as mw_session_send, but the bytes go into the caller's buffer: 0 means out was
// filled, 1 means there is nothing to send in this state, -1 is an error.
int mw_session_seal_into(mw_session *s, const uint8_t *packet, size_t size, uint8_t *out,
                         size_t cap, size_t *out_len) {
    if (!s || !packet || !out || !out_len || cap < MW_SESSION_SEAL_BUFFER) return -1;
    if (load(s->failed)) return -1;
    switch (load(s->state)) {
    case MW_SESSION_SECURE:
        // One call makes one record, so the caller has to split larger packets itself.
        if (size > MW_SESSION_PIECE_MAX) return -1;
        if (mw_pair_seal_stream(&s->pairing, packet, size, out, cap, out_len) != 0) {
            fail(s, MW_PAIR_END_PROTOCOL);
            return -1;
        }
        return 0;
    case MW_SESSION_WAIT_HELLO:
        if (!is_first_profile(s, packet, size) || size > cap) return 1;
        s->profile_sent = 1;
        *out_len = plain_profile(packet, size, out, cap);
        return *out_len ? 0 : -1;
    default:
        return 1;
    }
}

// Adds the pairing fields to a profile's JSON text in place and updates its length. Without an
// identity the text stays unchanged and 0 is returned.
int mw_session_add_pair_fields(mw_session *s, char *text, size_t cap, size_t *len) {
    if (!s || !text || !len) return -1;
    if (!s->has_identity) return 0;
    size_t n = *len;
    // The closing brace is overwritten and the added fields bring their own, so {"w":1} becomes
    // {"w":1,"pairing":2, and so on. An object with no members would get a stray comma, so at
    // least one is expected.
    if (n == 0 || n > cap || text[n - 1] != '}') return -1;

    // Later profiles on the same connection repeat this nonce, until a reset wipes it.
    if (s->profile_len == 0) new_nonce(s); // the first profile of this connection
    uint8_t fp[MW_PAIR_FINGERPRINT_BYTES];
    mw_pair_fingerprint(s->store->identity.pub, fp);
    char hex[2 * MW_PAIR_FINGERPRINT_BYTES + 1];
    for (size_t i = 0; i < sizeof fp; i++)
        snprintf(hex + 2 * i, 3, "%02x", fp[i]);
    char fields[160];
    int flen =
        snprintf(fields, sizeof fields,
                 ",\"pairing\":2,\"pairingAES\":%d,\"pairingKey\":\"%s\",\"sessionNonce\":\"%s\"}",
                 s->aes_available ? 1 : 0, hex, s->nonce);
    if (flen < 0 || static_cast<size_t>(flen) >= sizeof fields) return -1;
    size_t full = n - 1 + static_cast<size_t>(flen);
    if (full > cap) return -1;

    if (load(s->state) == MW_SESSION_SECURE) {
        // This profile will be sent sealed, so its nudge key can stay.
        memcpy(text + n - 1, fields, static_cast<size_t>(flen));
        n = full;
    } else {
        // The text as built, key and all, waits for the sealed resend; what goes out plain is
        // made from it with every nudge key emptied, wherever and however often it appears.
        if (full > sizeof s->keyed_profile) return -1;
        memcpy(s->keyed_profile, text, n - 1);
        memcpy(s->keyed_profile + n - 1, fields, static_cast<size_t>(flen));
        long plain = mw_json_copy_blanking(s->keyed_profile, full, kNudgeKey, text, cap);
        // Emptying a key shortens the text: "nudgeKey":"abcd" loses four characters. An equal
        // length therefore means no key was there.
        if (plain < 0 || static_cast<size_t>(plain) == full) {
            // Nothing to hold back (or a text we cannot read that way): no resend.
            mw_crypto_wipe(s->keyed_profile, sizeof s->keyed_profile);
            s->keyed_profile_len = 0;
            if (plain < 0) return -1;
        } else {
            s->keyed_profile_len = full;
        }
        n = static_cast<size_t>(plain);
    }
    if (n < cap) text[n] = '\0';
    if (s->profile_len == 0) {
        if (n > sizeof s->profile) return -1;
        // Kept in the blanked form that goes out plain, because on_first_packet hashes these
        // bytes. Later profiles must not replace it, or the two ends would hash different texts.
        memcpy(s->profile, text, n);
        s->profile_len = n;
    }
    *len = n;
    return 0;
}

// True while the pairing waits for a person or for the store: a code is on show, or both sides
// confirmed and the Mac is still to be saved.
bool mw_session_pairing_holds(const mw_session *s) {
    if (!s || load(s->state) != MW_SESSION_PAIRING) return false;
    return s->pairing.state == MW_PAIR_ST_BOTH_CONFIRMED ||
           (s->pairing.state == MW_PAIR_ST_CODE_WAIT && s->code_shown);
}

bool mw_session_lane_allowed(const mw_session *s, bool sealed) {
    return s && sealed && load(s->state) == MW_SESSION_SECURE && !load(s->failed);
}

int mw_session_lane_unseal(void *session, const uint8_t *in, size_t len, uint8_t *out, size_t cap,
                           size_t *out_len) {
    if (!session) return -1;
    // No state check is needed here: the lane refuses without keys, and both fail and reset clear
    // them.
    return mw_lane_unseal(&static_cast<mw_session *>(session)->lanes, in, len, out, cap, out_len);
}

int mw_session_lane_seal(void *session, const uint8_t *in, size_t len, uint8_t *out, size_t cap,
                         size_t *out_len) {
    if (!session) return -1;
    return mw_lane_seal(&static_cast<mw_session *>(session)->lanes, in, len, out, cap, out_len);
}

int mw_session_pair_window_opened(mw_session *s) {
    if (!s || !s->has_identity) return 1;
    // Opening again while a window is open restarts its time.
    s->window.start = now_ms(s);
    s->window.state = 1;
    return 0;
}

// Returns 1 when there is no code to confirm or it was confirmed already, 0 when the confirmation
// was taken and -1 when the session failed.
int mw_session_pair_confirm(mw_session *s) {
    if (!s || !s->code_shown || !in_pairing(s, MW_PAIR_ST_CODE_WAIT) || s->pairing.confirmed_here)
        return 1;
    int r = mw_pair_confirm_local(&s->pairing);
    // The Mac's own confirmation is still to come; it will arrive through mw_session_receive.
    if (r == 0) return 0;
    if (r == MW_PAIR_STEP_CONFIRMED) {
        both_confirmed(s);
        return load(s->failed) ? -1 : 0;
    }
    fail(s, MW_PAIR_END_PROTOCOL);
    return -1;
}

int mw_session_pair_cancel(mw_session *s) {
    if (!s || !s->has_identity) return 1;
    // Remembered before closing, so a call that merely closed an open window returns 0 and one
    // that found nothing to cancel returns 1. Ending a running pairing returns -1.
    bool was_open = s->window.state == 1;
    s->window.state = 0;
    if (load(s->failed) || load(s->state) != MW_SESSION_PAIRING) return was_open ? 0 : 1;
    uint32_t ps = s->pairing.state;
    // In other engine states the handshake is left to run and just the window is closed.
    if (ps == MW_PAIR_ST_WAIT_THIRD || ps == MW_PAIR_ST_CODE_WAIT ||
        ps == MW_PAIR_ST_BOTH_CONFIRMED) {
        pair_end(s, MW_PAIR_CANCEL_USER, MW_PAIR_END_USER);
        return -1;
    }
    return was_open ? 0 : 1;
}

int mw_session_pair_check_timeout(mw_session *s) {
    // Once both sides have confirmed, the engine has left the code-wait state and the deadline no
    // longer applies.
    if (!s || load(s->failed) || !s->code_shown || s->pairing.state != MW_PAIR_ST_CODE_WAIT)
        return 1;
    if (now_ms(s) < s->deadline) return 0;
    pair_end(s, MW_PAIR_CANCEL_TIMEOUT, MW_PAIR_END_TIMEOUT);
    return -1;
}

uint64_t mw_session_pair_window_remaining(mw_session *s) {
    if (!s || s->window.state != 1) return 0;
    uint64_t now = now_ms(s);
    // The first test avoids a wrapped difference when the clock reads earlier than the start.
    if (now < s->window.start || now - s->window.start >= MW_SESSION_WINDOW_MS) return 0;
    return MW_SESSION_WINDOW_MS - (now - s->window.start);
}

int mw_session_pair_window_expired(mw_session *s) {
    if (!s || s->window.state != 1 || mw_session_pair_window_remaining(s) > 0) return 0;
    // Closing the window here makes the expiry report itself once; the next call returns 0.
    s->window.state = 0;
    return 1;
}

int mw_session_pair_save_peer(mw_session *s, mw_pair_store *store, const char *path,
                              const mw_pair_event *event, uint64_t seconds) {
    if (!s || !event || event->type != MW_PAIR_EVENT_SAVE_MAC ||
        !in_pairing(s, MW_PAIR_ST_BOTH_CONFIRMED))
        return 1;
    bool saved = false;
    // The event may stem from an earlier pairing, so its key must equal the one just confirmed. A
    // mismatch, or another store, counts as not saved, and mw_session_pair_finish then cancels the
    // pairing.
    if (store && store == s->store && s->pairing.peer_known &&
        mw_crypto_equal(event->mac_key, s->pairing.peer_static, MW_PAIR_KEY_BYTES) == 1)
        saved = mw_pair_store_add_peer(path, store, event->mac_key, event->name, seconds) == 0;
    return mw_session_pair_finish(s, saved);
}

int mw_session_pair_finish(mw_session *s, bool saved) {
    if (!s || !in_pairing(s, MW_PAIR_ST_BOTH_CONFIRMED)) return 1;
    if (!saved) {
        pair_end(s, MW_PAIR_CANCEL_NOT_SAVED, MW_PAIR_END_NOT_SAVED);
        return -1;
    }
    uint8_t reply[MW_PAIR_REPLY_MIN];
    mw_pair_output out{reply, sizeof reply, 0, nullptr, 0, 0};
    // The engine's last message goes out before secure sends anything sealed.
    if (mw_pair_finish(&s->pairing, &out) != 0 || !send_reply(s, &out)) {
        mw_crypto_wipe(reply, sizeof reply);
        fail(s, MW_PAIR_END_PROTOCOL);
        return -1;
    }
    // Cleared first, so a failure inside secure raises no ended event for a code that was already
    // accepted.
    clear_code(s);
    secure(s);
    mw_pair_event ev{};
    ev.type = MW_PAIR_EVENT_PAIRED;
    snprintf(ev.name, sizeof ev.name, "%s", s->pairing.peer_name);
    emit(s, &ev);
    return load(s->failed) ? -1 : 0;
}

size_t mw_pair_mode_text(const mw_session *s, char *buf, size_t size) {
    const char *text =
        s && s->has_identity
            ? "pairing on: only paired Macs, encrypted; Macs that do not pair are refused"
            : "pairing unavailable: no pairing identity could be loaded or made; every Mac is "
              "refused";
    if (!buf || size == 0) return 0;
    int n = snprintf(buf, size, "%s", text);
    // snprintf returns the length it wanted, so a cut text is reported as size - 1: a buffer of 8
    // gives 7.
    return n < 0 ? 0 : static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}
