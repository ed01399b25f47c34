/*
 * Tracks one system prompt at a time and whether the Mac's input may answer it. The step function
 * turns what is observed on the iMac into state changes, while the Mac's packet passes through the
 * strict parser and the answer function. Both ways end in an outcome, which the send function
 * carries out: release held input, update input and the local watch, then perhaps send a status.
 * The sequence number ties an answer to its prompt. Sending also reads the live state, so apply an
 * outcome before the next change.
 */
#include "receiver/session/prompt_relay.h"

#include "receiver/base/input_log.h"
#include "receiver/base/packet_types.h"
#include "receiver/session/dispatch.h"
#include "receiver/session/receiver.h"

#include <cstdio>
#include <cstring>

namespace {

// Numbers run from 1 to 2147483647 and then restart at 1, which avoids signed overflow; the parser
// and the status text both refuse anything below 1.
int32_t next_seq(int32_t seq) {
    return seq == 0 || seq == 2147483647 ? 1 : seq + 1;
}

// Copies the state as it stands, so call it after changing the fields; release must come from the
// activity noted before the change.
mw_prompt_outcome outcome(const mw_prompt_relay *p, bool send, bool release) {
    return {send, p->seq, p->open ? 1 : 0, p->relay ? 1 : 0, p->why, release};
}

// A strict reader for the answer: one flat object, known members exactly once.
struct Reader {
    const uint8_t *s;
    size_t n, i = 0;
    void blanks() {
        while (i < n && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r'))
            i++;
    }
    // A mismatch consumes blanks only, so the caller can try another character, as the parser does
    // with a comma and then a brace.
    bool eat(char c) {
        blanks();
        if (i < n && s[i] == c) {
            i++;
            return true;
        }
        return false;
    }
    // A string of at most max characters besides escapes; its text (unescaped loosely) to out.
    bool string(char *out, size_t max) {
        blanks();
        if (i >= n || s[i] != '"') return false;
        i++;
        // Counts an escape as one character; out needs max + 1 bytes for the terminator.
        size_t count = 0;
        while (i < n && s[i] != '"') {
            if (s[i] < 0x20) return false;
            if (s[i] == '\\') {
                if (++i >= n) return false;
                const char *ok = "\"\\/bfnrtu";
                // strchr would also match a zero byte, but the parser has already refused payloads
                // that contain one.
                if (!strchr(ok, s[i])) return false;
                if (s[i] == 'u') {
                    for (int k = 0; k < 4; k++)
                        if (++i >= n || !isxdigit(s[i])) return false;
                }
            }
            if (out && count < max) out[count] = static_cast<char>(s[i]);
            if (++count > max) return false;
            i++;
        }
        if (i >= n) return false;
        i++;
        if (out) out[count] = 0;
        return true;
    }
    // An integer of at most 10 digits, no fraction or exponent.
    bool integer(int64_t *v) {
        blanks();
        bool neg = i < n && s[i] == '-';
        if (neg) i++;
        size_t start = i;
        int64_t x = 0;
        while (i < n && s[i] >= '0' && s[i] <= '9') {
            x = x * 10 + (s[i] - '0');
            i++;
        }
        size_t digits = i - start;
        if (digits == 0 || digits > 10) return false;
        // Refuses 1.5 or 1e3 outright instead of taking the 1 and leaving the rest.
        if (i < n && (s[i] == '.' || s[i] == 'e' || s[i] == 'E')) return false;
        *v = neg ? -x : x;
        return true;
    }
    // Skips the value of an unknown member, so extra members do not spoil an answer; nested
    // objects and arrays are refused.
    bool other_value() {
        blanks();
        if (i >= n) return false;
        if (s[i] == '"') return string(nullptr, 63);
        for (const char *w : {"true", "false", "null"}) {
            size_t l = strlen(w);
            // What follows the word is not checked here: for truex the caller finds neither comma
            // nor brace and refuses it.
            if (n - i >= l && memcmp(s + i, w, l) == 0) {
                i += l;
                return true;
            }
        }
        // A JSON number.
        size_t start = i;
        if (s[i] == '-') i++;
        size_t d = i;
        while (i < n && s[i] >= '0' && s[i] <= '9')
            i++;
        // Digits are required here, after a point and in an exponent, so "-", "1." and "2e+" all
        // fail.
        if (i == d) return false;
        if (i < n && s[i] == '.') {
            size_t f = ++i;
            while (i < n && s[i] >= '0' && s[i] <= '9')
                i++;
            if (i == f) return false;
        }
        if (i < n && (s[i] == 'e' || s[i] == 'E')) {
            i++;
            if (i < n && (s[i] == '+' || s[i] == '-')) i++;
            size_t e = i;
            while (i < n && s[i] >= '0' && s[i] <= '9')
                i++;
            if (i == e) return false;
        }
        return i > start;
    }
};

} // namespace

void mw_prompt_relay_reset(mw_prompt_relay *p, bool on) {
    // The number is carried over so that a late answer to a prompt from before the reset does not
    // match the next one.
    int32_t seq = p->seq;
    *p = mw_prompt_relay{};
    p->seq = seq;
    p->on = on;
}

bool mw_prompt_relay_active(const mw_prompt_relay *p) {
    return p->on && p->open && p->relay && p->answered;
}

bool mw_prompt_relay_open(const mw_prompt_relay *p) {
    return p->on && p->open && p->relay;
}

// At most one change is reported per call, in this order: opening, closing, local input,
// Accessibility lost, Accessibility back. With no change the outcome stays empty.
void mw_prompt_relay_step(mw_prompt_outcome *out, mw_prompt_relay *p, bool prompt_up,
                          bool accessibility, bool local_input) {
    *out = mw_prompt_outcome{};
    // Taken before any field changes, because afterwards it could no longer show that the Mac's
    // input was in force.
    bool was_active = mw_prompt_relay_active(p);
    if (!p->open && prompt_up) {
        p->seq = next_seq(p->seq);
        p->open = true;
        p->answered = false;
        p->relay = accessibility;
        p->why = accessibility ? 0 : 2;
        *out = outcome(p, true, false);
        return;
    }
    if (!p->open) return;
    if (!prompt_up) {
        p->open = p->relay = p->answered = false;
        p->why = 0;
        *out = outcome(p, true, was_active);
        return;
    }
    if (local_input) {
        // A person at the iMac also replaces reason 2 with 1, so Accessibility coming back later
        // does not start the relay.
        if (p->relay || p->why == 2) {
            p->relay = false;
            p->why = 1;
            p->answered = false;
            *out = outcome(p, true, was_active);
            return;
        }
    } else if (p->relay) {
        if (!accessibility) {
            p->relay = false;
            p->why = 2;
            p->answered = false;
            *out = outcome(p, true, was_active);
        }
        return;
    }
    // Reason 1 is not lifted here: once a person has stepped in, the relay stays off until the
    // prompt closes.
    if (accessibility && p->why == 2) {
        p->relay = true;
        p->why = 0;
        *out = outcome(p, true, false);
    }
}

int mw_prompt_relay_parse(const uint8_t *payload, size_t len, int32_t *seq, int *relay) {
    if (!payload || len < 1 || len > 256 || memchr(payload, 0, len)) return -1;
    Reader rd{payload, len};
    if (!rd.eat('{')) return -1;
    // -1 means not seen yet. Negative values are refused below, so a stored value cannot look like
    // a missing one.
    int64_t v = -1, sq = -1, rl = -1;
    bool first = true;
    for (;;) {
        if (first && rd.eat('}')) return -1; // {} lacks the members
        char key[16];
        if (!rd.string(key, 15) || !rd.eat(':')) return -1;
        int64_t *slot = strcmp(key, "v") == 0       ? &v
                        : strcmp(key, "seq") == 0   ? &sq
                        : strcmp(key, "relay") == 0 ? &rl
                                                    : nullptr;
        if (slot) {
            if (*slot != -1) return -1; // twice
            int64_t x;
            if (!rd.integer(&x) || x < 0) return -1;
            *slot = x;
        } else if (!rd.other_value()) {
            return -1;
        }
        first = false;
        if (rd.eat(',')) continue;
        if (rd.eat('}')) break;
        return -1;
    }
    rd.blanks();
    // Only blanks may follow the closing brace.
    if (rd.i != len) return -1;
    // Missing members are still -1 and fail here. {"v":1,"seq":7,"relay":1} yields 7 and 1; the
    // outputs are written only on success.
    if (v != 1 || sq < 1 || sq > 2147483647 || (rl != 0 && rl != 1)) return -1;
    *seq = static_cast<int32_t>(sq);
    *relay = static_cast<int>(rl);
    return 0;
}

void mw_prompt_relay_take_answer(mw_prompt_outcome *out, mw_prompt_relay *p, int32_t seq,
                                 int relay) {
    *out = mw_prompt_outcome{};
    // An answer to an earlier prompt leaves the state and the empty outcome alone.
    if (!p->on || !p->open || seq != p->seq) return;
    bool was_active = mw_prompt_relay_active(p);
    if (relay == 0) {
        p->answered = false;
        *out = outcome(p, false, was_active);
    } else {
        // A yes that arrives after the relay was withdrawn does not activate it. Neither answer
        // sends a status back.
        if (p->relay) p->answered = true;
        *out = outcome(p, false, false);
    }
}

size_t mw_prompt_relay_status_json(char *buf, size_t size, int32_t seq, int open, int relay,
                                   int why) {
    if (!buf || size == 0) return 0;
    buf[0] = 0;
    if (seq < 1 || (open != 0 && open != 1) || (relay != 0 && relay != 1) || why < 0 || why > 2)
        return 0;
    if (relay && !open) return 0;
    bool with_why = open == 1 && relay == 0;
    // A reason must be present exactly when the prompt is open but not relayed: open 1, relay 0,
    // why 2 gives "access", while why 0 is refused.
    if (with_why != (why != 0)) return 0;
    int n = with_why ? snprintf(buf, size,
                                "{\"v\":1,\"seq\":%d,\"open\":%d,\"relay\":%d,\"why\":\"%s\"}", seq,
                                open, relay, why == 1 ? "local" : "access")
                     : snprintf(buf, size, "{\"v\":1,\"seq\":%d,\"open\":%d,\"relay\":%d}", seq,
                                open, relay);
    // snprintf returns the length it needed, so a cut text is detected and cleared rather than
    // sent.
    if (n <= 0 || static_cast<size_t>(n) >= size || n > 255) {
        buf[0] = 0;
        return 0;
    }
    return static_cast<size_t>(n);
}

void mw_prompt_relay_send(mw_receiver *r, const mw_prompt_outcome *out) {
    const mw_input_ops *in = r->ops.input;
    // Held input is released before input is told that the relay is no longer active.
    if (out->release) MW_OPV(in, release_held, r->input);
    MW_OPV(in, set_relay_active, r->input, mw_prompt_relay_active(&r->prompt_relay));
    // The watch runs from the moment the prompt is relayed, even before the Mac answers, so that
    // local input can withdraw the offer.
    MW_OPV(&r->hooks, local_input_watch, r, mw_prompt_relay_open(&r->prompt_relay));
    if (!out->send) return;
    char text[256];
    size_t n =
        mw_prompt_relay_status_json(text, sizeof text, out->seq, out->open, out->relay, out->why);
    if (!n) return;
    int rc = mw_main_send_typed(r, MW_PKT_PROMPT_RELAY, text, n);
    mw_input_log("[input] prompt relay seq=%d open=%d relay=%d%s%s%s\n", out->seq, out->open,
                 out->relay, out->why == 1 ? " (a person at this iMac)" : "",
                 out->why == 2 ? " (no Accessibility: nothing can be posted)" : "",
                 rc != 0 ? ": not sent" : "");
}

void mw_prompt_relay_packet(mw_receiver *r, const uint8_t *payload, size_t len) {
    int32_t seq = 0;
    int relay = 0;
    if (mw_prompt_relay_parse(payload, len, &seq, &relay) != 0) return;
    mw_prompt_outcome out;
    mw_prompt_relay_take_answer(&out, &r->prompt_relay, seq, relay);
    mw_prompt_relay_send(r, &out);
}
