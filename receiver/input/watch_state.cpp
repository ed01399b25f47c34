/*
 * Steps one watching exchange with the Mac through idle, asked, waiting, watching and handing
 * back, driven by the Mac's packets, the local answer, ticks and the arrival of a fresh picture.
 * Outside effects go through the optional callbacks in `ops`: a guard, a lease, the input mode and
 * the picture's return. The `watching` flag is separate from the state and can outlive an
 * exchange, as when the Mac goes away while the iMac plays on. Replies carry the stored token and
 * value, so they must be sent before clear() wipes them.
 */
#include "receiver/input/watch_state.h"

#include "receiver/base/packet_types.h"
#include "receiver/input/watch_codec.h"

#include <cstdio>
#include <cstring>

namespace {

// The Mac sends 1 to 5; K_STILL goes the other way, repeated by mw_watch_tick while watching or
// handing back.
enum : uint8_t { K_REQUEST = 1, K_GO = 2, K_END = 3, K_END_TOO = 4, K_CANCEL = 5, K_STILL = 6 };
// The iMac's kinds.
enum : uint8_t { R_ACK = 1, R_WATCHING = 2, R_HANDING_BACK = 3, R_IDLE = 4, R_REFUSED = 5 };

const mw_watch_state_ops &ops(const mw_watch_state *s) {
    static const mw_watch_state_ops none{};
    return s->ops ? *s->ops : none;
}

void reply_with(const mw_watch_state *s, uint8_t kind, uint8_t code, uint64_t token,
                uint32_t value) {
    const auto &o = ops(s);
    if (!s->enabled || !s->allowed || !o.send) return;
    mw_watch_msg m{MW_WATCH_FROM_IMAC, kind, 0, code, token, value};
    uint8_t out[MW_WATCH_MSG_BYTES];
    // The encoder rejects a zero token or value, so a reply from an idle state with nothing stored
    // sends nothing.
    if (mw_watch_msg_encode(&m, out) == 0) o.send(o.ud, out); // a failed send is not retried
}

void reply(const mw_watch_state *s, uint8_t kind, uint8_t code = 0) {
    reply_with(s, kind, code, s->token, s->value);
}

// Uses the message's own token and value, since the refused message may not belong to the exchange
// in progress.
void refuse(const mw_watch_state *s, const mw_watch_msg &m, uint8_t code) {
    reply_with(s, R_REFUSED, code, m.token, m.value);
}

// Leaves watching, guard_held, the saved mode and both counters alone, because they can reach
// beyond one exchange.
void clear(mw_watch_state *s) {
    s->state = MW_WATCH_IDLE;
    s->token = 0;
    s->value = s->service = 0;
    s->deadline = s->resend_at = 0;
    s->go_waiting = false;
}

void dismiss(mw_watch_state *s) {
    const auto &o = ops(s);
    if (o.dismiss) o.dismiss(o.ud);
}

void release_guard(mw_watch_state *s) {
    const auto &o = ops(s);
    if (s->guard_held && o.guard_set) o.guard_set(o.ud, false);
    s->guard_held = false;
}

// An exchange that ends before watching gives the guard back.
void end_before_watching(mw_watch_state *s) {
    dismiss(s);
    if (!s->watching) release_guard(s);
}

void mode_set(mw_watch_state *s, const char *mode) {
    const auto &o = ops(s);
    if (o.mode_set) o.mode_set(o.ud, mode);
}

const char *mode_now(const mw_watch_state *s) {
    const auto &o = ops(s);
    const char *m = o.mode_get ? o.mode_get(o.ud) : nullptr;
    return m && m[0] ? m : "off";
}

void lease_release(mw_watch_state *s) {
    const auto &o = ops(s);
    if (o.lease_release) o.lease_release(o.ud);
}

void lease_set(mw_watch_state *s) {
    const auto &o = ops(s);
    if (o.lease_set) o.lease_set(o.ud, s->session_count, s->value, s->token);
}

// Only a taken go saved a mode; without one the mode is the Mac's and stays as it is.
void restore_mode(mw_watch_state *s) {
    if (!s->mode_saved) return;
    s->mode_saved = false;
    mode_set(s, s->saved_mode);
    snprintf(s->saved_mode, sizeof s->saved_mode, "off");
}

bool yes(bool (*fn)(void *), void *ud) {
    return fn && fn(ud);
}

// Each hand-back gets a new number, and mw_watch_on_fresh_picture accepts that number alone, so a
// picture meant for an earlier one cannot end this. `refused` swaps the R_HANDING_BACK message for
// a refusal; the picture is handed back either way.
void hand_back(mw_watch_state *s, uint64_t now_ms, bool refused) {
    const auto &o = ops(s);
    if (refused) reply(s, R_REFUSED, MW_WATCH_NOT_OPENED);
    s->hand_back_count++;
    s->state = MW_WATCH_HANDING_BACK;
    s->resend_at = now_ms + MW_WATCH_RESEND_MS;
    if (o.return_begin) o.return_begin(o.ud, s->hand_back_count);
    if (!refused) reply(s, R_HANDING_BACK);
    if (o.return_on_shown) o.return_on_shown(o.ud, s->hand_back_count);
}

// The go is taken: the guard is held and echoed.
void go_accepted(mw_watch_state *s) {
    const auto &o = ops(s);
    s->guard_held = true;
    s->go_waiting = false;
    const char *m = mode_now(s);
    // A saved "senderMaster" would bring the watching mode back when the exchange is over, so it
    // is kept as "off"; other modes are kept as they are.
    snprintf(s->saved_mode, sizeof s->saved_mode, "%s",
             strcmp(m, "senderMaster") == 0 ? "off" : m);
    s->mode_saved = true;
    s->state = MW_WATCH_WAITING;
    s->deadline = 0;
    if (!s->watching && o.local_begin) o.local_begin(o.ud);
    s->watching = true;
    if (o.return_clear) o.return_clear(o.ud);
    if (o.begin) o.begin(o.ud);
}

void on_request(mw_watch_state *s, const mw_watch_msg &m, bool ready, uint64_t now_ms) {
    const auto &o = ops(s);
    // A repeated request is acknowledged again without moving its deadline. This comes first
    // because the busy check below would refuse it.
    if (s->state == MW_WATCH_ASKED && m.token == s->token && m.value == s->value) {
        reply(s, R_ACK);
        return;
    }
    if (!ready) return refuse(s, m, MW_WATCH_NOT_NOW);
    if (s->state != MW_WATCH_IDLE || s->watching) return refuse(s, m, MW_WATCH_BUSY);
    if (!yes(o.input_allowed, o.ud)) return refuse(s, m, MW_WATCH_NO_INPUT);
    if (!o.prepare || !o.prepare(o.ud, m.token, m.mode)) return refuse(s, m, MW_WATCH_NOT_NOW);
    // The request takes the guard now so that the wake helper can echo it before the go.
    int guard = o.guard_set ? o.guard_set(o.ud, true) : -1;
    // A missing guard callback counts as a failure too. prepare has already run by now, so dismiss
    // has to follow.
    if (guard < 0) {
        dismiss(s);
        return refuse(s, m, MW_WATCH_NO_GUARD);
    }
    s->guard_held = true;
    s->state = MW_WATCH_ASKED;
    s->token = m.token;
    s->value = m.value;
    s->service = m.mode;
    s->deadline = now_ms + MW_WATCH_GO_WINDOW_MS;
    reply(s, R_ACK);
}

void refuse_go(mw_watch_state *s, const mw_watch_msg &m, uint8_t code) {
    end_before_watching(s);
    clear(s);
    refuse(s, m, code);
}

// The order decides what a refusal costs: a go that does not fit the exchange is refused and the
// exchange goes on, while a fitting one that is late, not ready or without input permission ends
// it through refuse_go. A go during waiting gets no reply, as the local answer will lead to one.
void on_go(mw_watch_state *s, const mw_watch_msg &m, bool ready, uint64_t now_ms) {
    const auto &o = ops(s);
    if (s->state == MW_WATCH_IDLE || m.token != s->token) return refuse(s, m, MW_WATCH_NOT_NOW);
    if (m.value != s->value) return refuse(s, m, MW_WATCH_NOT_NOW);
    if (s->state == MW_WATCH_WATCHING) return reply(s, R_WATCHING);
    if (s->state == MW_WATCH_WAITING) return;
    if (s->state == MW_WATCH_HANDING_BACK) return refuse(s, m, MW_WATCH_NOT_NOW);
    if (m.mode != s->service) return refuse(s, m, MW_WATCH_NOT_NOW);
    if (now_ms >= s->deadline) return refuse_go(s, m, MW_WATCH_TOO_LATE);
    if (!ready) return refuse_go(s, m, MW_WATCH_NOT_NOW);
    if (!yes(o.input_allowed, o.ud)) return refuse_go(s, m, MW_WATCH_NO_INPUT);
    if (!yes(o.guard_held, o.ud)) {
        // Not echoed yet: the tick looks again until the request's deadline.
        s->go_waiting = true;
        return;
    }
    go_accepted(s);
}

void on_end(mw_watch_state *s, const mw_watch_msg &m, uint64_t now_ms) {
    if (s->state == MW_WATCH_IDLE || m.token != s->token || m.value != s->value)
        return refuse(s, m, MW_WATCH_NOT_NOW);
    switch (s->state) {
    case MW_WATCH_WAITING:
    case MW_WATCH_WATCHING:
        // The lease and the mode go before the picture starts back. The saved mode returns later,
        // when the fresh picture arrives.
        lease_release(s);
        mode_set(s, "off");
        dismiss(s);
        hand_back(s, now_ms, false);
        return;
    case MW_WATCH_HANDING_BACK:
        reply(s, R_HANDING_BACK);
        return;
    default: // asked
        end_before_watching(s);
        reply(s, R_IDLE);
        clear(s);
        return;
    }
}

} // namespace

void mw_watch_init(mw_watch_state *s, bool watch_mode, const mw_watch_state_ops *o) {
    *s = mw_watch_state{};
    s->enabled = watch_mode;
    s->ops = o;
}

// Takes up watching that is already going on while the state stays idle, so new requests are
// refused as busy. guard_held is asked from the guard callback so that a later stop gives the
// guard back.
void mw_watch_restore_watching(mw_watch_state *s, bool hold_present) {
    if (!s->enabled || !hold_present) return;
    s->watching = true;
    const auto &o = ops(s);
    s->guard_held = yes(o.guard_held, o.ud);
}

void mw_watch_set_allowed(mw_watch_state *s, int hello_value) {
    s->allowed = s->enabled && hello_value == 1;
}

// The leading comma lets the field follow other members of a JSON object. It takes 16 characters,
// so a buffer of 16 fails and is left empty, not cut off; when disabled the result is 0 and an
// empty string.
int mw_watch_hello_field(bool enabled, char *buf, size_t size) {
    if (!buf || size == 0) return -1;
    int n = snprintf(buf, size, "%s", enabled ? ",\"watchOnIMac\":1" : "");
    if (n < 0 || static_cast<size_t>(n) >= size) {
        buf[0] = 0;
        return -1;
    }
    return n;
}

void mw_watch_on_packet(mw_watch_state *s, uint8_t type, const uint8_t *payload, size_t len,
                        bool ready, uint64_t now_ms) {
    if (!s || !s->enabled || !s->allowed || type != MW_PKT_WATCH) return;
    mw_watch_msg m;
    if (mw_watch_msg_decode(MW_WATCH_FROM_MAC, payload, len, &m) != 0) return;
    switch (m.kind) {
    case K_REQUEST:
        return on_request(s, m, ready, now_ms);
    case K_GO:
        return on_go(s, m, ready, now_ms);
    case K_END:
    case K_END_TOO:
        return on_end(s, m, now_ms);
    case K_CANCEL:
        if (!ready) return refuse(s, m, MW_WATCH_NOT_NOW);
        // Taking over the message's token and value makes the idle reply in mw_watch_stop answer
        // this cancel, even when it names another exchange or none is running.
        s->token = m.token;
        s->value = m.value;
        mw_watch_stop(s);
        return;
    default:
        return;
    }
}

void mw_watch_on_local_answer(mw_watch_state *s, bool answer, uint64_t now_ms) {
    if (!s || !s->enabled || s->state != MW_WATCH_WAITING) return;
    lease_release(s);
    if (!answer) {
        mode_set(s, "off");
        hand_back(s, now_ms, true);
        return;
    }
    s->state = MW_WATCH_WATCHING;
    lease_set(s);
    mode_set(s, "senderMaster");
    reply(s, R_WATCHING);
    s->resend_at = now_ms + MW_WATCH_RESEND_MS;
}

void mw_watch_tick(mw_watch_state *s, uint64_t now_ms) {
    if (!s || !s->enabled || !s->allowed) return;
    const auto &o = ops(s);
    if (s->state == MW_WATCH_ASKED) {
        if (s->go_waiting && now_ms < s->deadline && yes(o.guard_held, o.ud)) {
            go_accepted(s);
        } else if (now_ms >= s->deadline) {
            bool waited = s->go_waiting;
            mw_watch_msg m{MW_WATCH_FROM_IMAC, 0, 0, 0, s->token, s->value};
            end_before_watching(s);
            clear(s);
            // A go that waited for the guard hears why; an unanswered request ends silently.
            if (waited) refuse(s, m, MW_WATCH_NO_GUARD);
        }
        return;
    }
    if ((s->state == MW_WATCH_WATCHING || s->state == MW_WATCH_HANDING_BACK) &&
        now_ms >= s->resend_at) {
        reply(s, K_STILL);
        // Counts from now, so a late tick sends one message and not one for each interval missed.
        s->resend_at = now_ms + MW_WATCH_RESEND_MS;
    }
}

void mw_watch_on_fresh_picture(mw_watch_state *s, uint64_t count, uint64_t now_ms) {
    (void)now_ms;
    if (!s || !s->enabled || count == 0 || s->state != MW_WATCH_HANDING_BACK ||
        count != s->hand_back_count)
        return;
    const auto &o = ops(s);
    if (s->watching && o.local_end) o.local_end(o.ud);
    s->watching = false;
    release_guard(s);
    restore_mode(s);
    reply(s, R_IDLE);
    clear(s);
}

// Makes the mode follow the state: "senderMaster" is held during watching and dropped in the other
// states. While waiting or handing back, other modes are forced to "off" too, as the saved one
// returns at the end.
void mw_watch_sync_mode(mw_watch_state *s) {
    if (!s || !s->enabled || !s->allowed) return;
    bool sender = strcmp(mode_now(s), "senderMaster") == 0;
    if (s->state == MW_WATCH_WATCHING) {
        lease_set(s);
        if (!sender) mode_set(s, "senderMaster");
        return;
    }
    if (sender) {
        lease_release(s);
        mode_set(s, "off");
    } else if ((s->state == MW_WATCH_WAITING || s->state == MW_WATCH_HANDING_BACK) &&
               strcmp(mode_now(s), "off") != 0) {
        mode_set(s, "off");
    }
}

void mw_watch_end(mw_watch_state *s, uint64_t now_ms) {
    (void)now_ms;
    if (!s || !s->enabled) return;
    const auto &o = ops(s);
    if (s->state == MW_WATCH_HANDING_BACK) {
        // The Mac had already asked for the picture back, and the fresh picture that would end
        // watching can no longer come: watching ends here as it would have then.
        lease_release(s);
        restore_mode(s);
        if (s->watching && o.local_end) o.local_end(o.ud);
        s->watching = false;
        release_guard(s);
        if (o.return_clear) o.return_clear(o.ud);
    } else if (s->state >= MW_WATCH_WAITING) {
        // Waiting or watching: the lease and the mode are given up, but `watching` and the guard
        // stay. The comparison needs the asked state to sort below waiting.
        lease_release(s);
        restore_mode(s);
        if (o.mac_gone) o.mac_gone(o.ud);
    } else if (s->state == MW_WATCH_ASKED) {
        end_before_watching(s);
    }
    // Otherwise watching and its guard stay: the iMac keeps playing after the Mac has gone.
    clear(s);
    s->allowed = false;
}

void mw_watch_reset(mw_watch_state *s) {
    if (!s) return;
    if (s->state != MW_WATCH_IDLE) mw_watch_end(s, 0);
    s->allowed = false;
    // The count is passed to lease_set, so the leases of the next session differ from those of
    // this one.
    s->session_count++;
    clear(s);
}

// Ends watching from whatever state, also when the Mac has gone and the state is idle; the reply
// then has no token and is not sent.
void mw_watch_stop(mw_watch_state *s) {
    if (!s || !s->enabled) return;
    const auto &o = ops(s);
    if (s->watching && o.local_end) o.local_end(o.ud);
    s->watching = false;
    release_guard(s);
    // A cancel with no go taken (idle, refused, timed out) leaves input and its mode alone.
    if (s->mode_saved) {
        lease_release(s);
        restore_mode(s);
    }
    dismiss(s);
    reply(s, R_IDLE);
    clear(s);
}

// Once a go has been taken the picture is not held, whatever `hold` says. Otherwise watching that
// outlived its exchange holds it even without `hold`.
bool mw_watch_holds_picture(const mw_watch_state *s, bool hold) {
    if (!s || !s->enabled) return false;
    if (s->state == MW_WATCH_WAITING || s->state == MW_WATCH_WATCHING ||
        s->state == MW_WATCH_HANDING_BACK)
        return false;
    return hold || s->watching;
}
