/*
 * Encodes and checks the fixed-layout tokens and answers, and parses the helper's one-line text
 * file. The makers fill in the fields and then append an HMAC over all of them; the checkers test
 * length and magic first, then the HMAC, and only then act on the other fields. A token must also
 * pass the clock window and, when a ring is given, the replay check, which records its id. The
 * functions keep no state of their own: the replay ring belongs to the caller, who must not share
 * it between threads without a lock.
 */
#include "receiver/link/nudge_token.h"

#include "platform/crypto/crypto.h"
#include "receiver/link/byte_order.h"
#include "receiver/link/sha256.h"

#include <cstring>

namespace {

// 4 magic + 4 flags + 8 time + 16 id; the 32-byte HMAC behind it makes 64.
constexpr size_t kTokenSigned = 32;   // bytes covered by a token's HMAC
// 4 magic + 1 code + 1 zero + 2 value + 16 id; with the HMAC 56.
constexpr size_t kAnswer1Signed = 24; // by an "MWA1"
// The 24 above + 1 asked + 1 zero + 2 minutes; with the HMAC 60.
constexpr size_t kAnswer2Signed = 28; // by an "MWA2"

// Writes the HMAC directly behind the signed bytes, so msg needs room for 32 more, and all fields
// must be filled in before the call.
void sign(const uint8_t *key, uint8_t *msg, size_t signed_len) {
    mw_hmac_sha256(key, MW_NUDGE_KEY_BYTES, msg, signed_len, msg + signed_len);
}

bool signature_ok(const uint8_t *key, const uint8_t *msg, size_t signed_len) {
    uint8_t mac[MW_SHA256_BYTES];
    mw_hmac_sha256(key, MW_NUDGE_KEY_BYTES, msg, signed_len, mac);
    bool ok = mw_crypto_equal(mac, msg + signed_len, sizeof mac) == 1;
    // This is the valid HMAC for the message at hand, so it is not left on the stack.
    mw_crypto_wipe(mac, sizeof mac);
    return ok;
}

// The common first 24 bytes of both answers.
void answer_head(uint8_t *out, const char *magic, int code, uint16_t value, const uint8_t *id) {
    memcpy(out, magic, 4);
    // Keeps only the low byte; the makers refuse codes outside 1 to 255 beforehand.
    out[4] = static_cast<uint8_t>(code);
    out[5] = 0;
    mw_put_be16(out + 6, value);
    memcpy(out + 8, id, MW_NUDGE_ID_BYTES);
}

// The length is compared before any byte is read. The outputs are written only when everything
// matches, so a caller's variables stay untouched on failure. A null expected_id accepts an answer
// to any token.
int answer_check(const uint8_t *answer, size_t len, size_t want_len, const char *magic,
                 const uint8_t *key, const uint8_t *expected_id, int *code, uint16_t *value) {
    if (!answer || !key || len != want_len || memcmp(answer, magic, 4) != 0 || answer[4] == 0)
        return MW_NUDGE_NOT_TOKEN;
    if (!signature_ok(key, answer, want_len - MW_SHA256_BYTES)) return MW_NUDGE_BAD_SIGNATURE;
    if (expected_id && memcmp(answer + 8, expected_id, MW_NUDGE_ID_BYTES) != 0)
        return MW_NUDGE_REPLAY;
    if (code) *code = answer[4];
    if (value) *value = mw_get_be16(answer + 6);
    return MW_NUDGE_OK;
}

// A decimal integer, optionally negative; advances *p.
bool read_int(const char **p, const char *end, int64_t *out) {
    // Works on a copy, so *p and *out change only on success.
    const char *s = *p;
    bool neg = false;
    if (s < end && *s == '-') {
        neg = true;
        s++;
    }
    const char *digits = s;
    int64_t v = 0;
    while (s < end && *s >= '0' && *s <= '9') {
        // Eighteen digits reach at most 999999999999999999, which fits in int64_t; a 19th is
        // refused, leading zeros included.
        if (s - digits >= 18) return false; // no overflow of 64 bits
        v = v * 10 + (*s - '0');
        s++;
    }
    // Refuses an empty number and a lone minus sign.
    if (s == digits) return false;
    *out = neg ? -v : v;
    *p = s;
    return true;
}

bool read_literal(const char **p, const char *end, const char *lit) {
    // The text has no terminating zero, so the remaining length is checked before comparing.
    size_t n = strlen(lit);
    if (static_cast<size_t>(end - *p) < n || memcmp(*p, lit, n) != 0) return false;
    *p += n;
    return true;
}

} // namespace

void mw_nudge_token_make(uint8_t out[MW_NUDGE_TOKEN_BYTES], const uint8_t *key, uint64_t ms,
                         const uint8_t id[MW_NUDGE_ID_BYTES], uint32_t flags) {
    if (!out || !key || !id) return;
    memcpy(out, "MWN1", 4);
    mw_put_be32(out + 4, flags);
    mw_put_be64(out + 8, ms);
    memcpy(out + 16, id, MW_NUDGE_ID_BYTES);
    sign(key, out, kTokenSigned);
}

void mw_nudge_token_make_plain(uint8_t out[MW_NUDGE_TOKEN_BYTES], const uint8_t *key, uint64_t ms,
                               const uint8_t id[MW_NUDGE_ID_BYTES]) {
    mw_nudge_token_make(out, key, ms, id, 0);
}

int mw_nudge_token_check(const uint8_t *token, size_t len, const uint8_t *key, uint64_t now_ms,
                         mw_nudge_replay *ring) {
    if (!token || !key || len != MW_NUDGE_TOKEN_BYTES || memcmp(token, "MWN1", 4) != 0)
        return MW_NUDGE_NOT_TOKEN;
    // Comes before the clock and ring steps, so an unsigned token can neither learn about the
    // clock nor push ids out of the ring.
    if (!signature_ok(key, token, kTokenSigned)) return MW_NUDGE_BAD_SIGNATURE;
    uint64_t ms = mw_get_be64(token + 8);
    // Subtracts the smaller from the larger, since an unsigned difference would wrap for a clock
    // that runs behind.
    uint64_t off = ms > now_ms ? ms - now_ms : now_ms - ms;
    if (off > MW_NUDGE_CLOCK_WINDOW_MS) return MW_NUDGE_CLOCK_OFF;
    if (ring) {
        uint32_t held = ring->count < MW_NUDGE_REPLAY_SLOTS ? ring->count : MW_NUDGE_REPLAY_SLOTS;
        for (uint32_t i = 0; i < held; i++)
            if (memcmp(ring->ids[i], token + 16, MW_NUDGE_ID_BYTES) == 0) return MW_NUDGE_REPLAY;
        // The first 64 ids fill slots 0 to 63; the 65th overwrites slot 0, the oldest.
        memcpy(ring->ids[ring->next % MW_NUDGE_REPLAY_SLOTS], token + 16, MW_NUDGE_ID_BYTES);
        ring->next = (ring->next + 1) % MW_NUDGE_REPLAY_SLOTS;
        if (ring->count < MW_NUDGE_REPLAY_SLOTS) ring->count++;
    }
    return MW_NUDGE_OK;
}

// Reads bytes 4 to 7 without a length or signature check, so call it on a token that has passed
// mw_nudge_token_check.
uint32_t mw_nudge_token_flags(const uint8_t *token) {
    return token ? mw_get_be32(token + 4) : 0;
}

int mw_nudge_mac_state(uint32_t flags) {
    if (!(flags & MW_NUDGE_FLAG_STATE)) return -1;
    // Asleep is tested first, so a Mac that is both asleep and locked reports 1.
    if (flags & MW_NUDGE_FLAG_ASLEEP) return 1;
    if (flags & MW_NUDGE_FLAG_LOCKED) return 2;
    return 0;
}

int mw_nudge_flag_value(uint32_t flags) {
    return (flags & MW_NUDGE_FLAG_VALUE) ? static_cast<int>(flags >> 16) : -1;
}

uint32_t mw_nudge_flags_state(bool asleep, bool locked) {
    return MW_NUDGE_FLAG_STATE | (asleep ? MW_NUDGE_FLAG_ASLEEP : 0u) |
           (locked ? MW_NUDGE_FLAG_LOCKED : 0u);
}

// A negative value means unknown and leaves the flags as they are. Otherwise it replaces bits
// 16-31: flags 4 with value 300 give 0x012C0006, that is 300 on top, then the state and value
// bits.
uint32_t mw_nudge_flags_value(uint32_t flags, int64_t value) {
    if (value < 0) return flags;
    uint32_t v = value > 65535 ? 65535u : static_cast<uint32_t>(value);
    return (flags & 0xFFFFu) | MW_NUDGE_FLAG_VALUE | v << 16;
}

uint16_t mw_nudge_clamp_u16(double seconds) {
    // Written as a negation so that NaN also gives 0; converting NaN or an out-of-range double to
    // an integer is undefined.
    if (!(seconds > 0)) return 0;
    if (seconds >= 65535) return 65535;
    return static_cast<uint16_t>(seconds);
}

int mw_nudge_answer_code(int verdict, bool helper_installed, bool request_written) {
    switch (verdict) {
    case 1:
        // A missing helper is reported ahead of the write result, which says nothing without one.
        if (!helper_installed) return MW_NUDGE_ANSWER_NO_HELPER;
        return request_written ? MW_NUDGE_ANSWER_NAP_ASKED : MW_NUDGE_ANSWER_NOT_WRITTEN;
    case 2:
        return MW_NUDGE_ANSWER_SESSION_UP;
    case 3:
        return MW_NUDGE_ANSWER_MAC_SEEN;
    case 4:
        return MW_NUDGE_ANSWER_IN_USE;
    default:
        return 0;
    }
}

size_t mw_nudge_answer1_make(uint8_t out[MW_NUDGE_ANSWER1_BYTES], const uint8_t *key, int code,
                             uint16_t value, const uint8_t id[MW_NUDGE_ID_BYTES]) {
    // The code travels in one byte and 0 is refused by the checkers, so only 1 to 255 can be sent.
    if (!out || !key || !id || code <= 0 || code > 255) return 0;
    answer_head(out, "MWA1", code, value, id);
    sign(key, out, kAnswer1Signed);
    return MW_NUDGE_ANSWER1_BYTES;
}

size_t mw_nudge_answer2_make(uint8_t out[MW_NUDGE_ANSWER2_BYTES], const uint8_t *key, int code,
                             uint16_t value, uint8_t asked, uint16_t minutes,
                             const uint8_t id[MW_NUDGE_ID_BYTES]) {
    if (!out || !key || !id || code <= 0 || code > 255) return 0;
    answer_head(out, "MWA2", code, value, id);
    out[24] = asked;
    out[25] = 0;
    mw_put_be16(out + 26, minutes);
    sign(key, out, kAnswer2Signed);
    return MW_NUDGE_ANSWER2_BYTES;
}

size_t mw_nudge_answer_make(uint8_t *out, const uint8_t *key, uint32_t token_flags, int code,
                            uint16_t value, bool word_valid, int asked, uint16_t minutes,
                            const uint8_t id[MW_NUDGE_ID_BYTES]) {
    if (!(token_flags & MW_NUDGE_FLAG_WANT_WORD))
        return mw_nudge_answer1_make(out, key, code, value, id);
    // These two values stand for "no word". Real counts are therefore capped at 254, so 300 asked
    // naps are sent as 254, and mw_nudge_minutes_until stops at 0xFFFE.
    uint8_t a = 255;
    uint16_t m = 0xFFFF;
    if (word_valid) {
        a = asked < 0 ? 0 : asked > 254 ? 254 : static_cast<uint8_t>(asked);
        m = minutes;
    }
    return mw_nudge_answer2_make(out, key, code, value, a, m, id);
}

int mw_nudge_answer1_check(const uint8_t *answer, size_t len, const uint8_t *key,
                           const uint8_t expected_id[MW_NUDGE_ID_BYTES], int *code,
                           uint16_t *value) {
    return answer_check(answer, len, MW_NUDGE_ANSWER1_BYTES, "MWA1", key, expected_id, code, value);
}

int mw_nudge_answer2_check(const uint8_t *answer, size_t len, const uint8_t *key,
                           const uint8_t expected_id[MW_NUDGE_ID_BYTES], int *code, uint16_t *value,
                           uint8_t *asked, uint16_t *minutes) {
    int rc =
        answer_check(answer, len, MW_NUDGE_ANSWER2_BYTES, "MWA2", key, expected_id, code, value);
    // The two extra fields are read only after the signature that covers them has matched.
    if (rc != MW_NUDGE_OK) return rc;
    if (asked) *asked = answer[24];
    if (minutes) *minutes = mw_get_be16(answer + 26);
    return MW_NUDGE_OK;
}

bool mw_nudge_word_parse(const char *text, size_t len, int64_t now_s, mw_nudge_word *out) {
    if (!text || !out) return false;
    const char *p = text;
    const char *end = text + len;
    int64_t asked, next, at;
    // Each step moves p past what it matched, and the first mismatch ends the chain; out is not
    // written until all checks pass.
    if (!read_literal(&p, end, "MWW1 asked=") || !read_int(&p, end, &asked) ||
        !read_literal(&p, end, " next=") || !read_int(&p, end, &next) ||
        !read_literal(&p, end, " at=") || !read_int(&p, end, &at))
        return false;
    if (p < end && *p == '\n') p++;
    if (p != end) return false;
    // Also keeps the steps below in range: at is positive before it is subtracted, and asked fits
    // in int32_t.
    if (at <= 0 || next < 0 || asked < 0 || asked > 1000) return false;
    // With now at 1000, a line stamped from 820 to 1060 is accepted.
    if (at - now_s > 60 || now_s - at > 180) return false;
    out->asked = static_cast<int32_t>(asked);
    out->next = next;
    out->at = at;
    return true;
}

uint16_t mw_nudge_minutes_until(int64_t next_s, int64_t now_s) {
    if (next_s <= now_s) return 0;
    int64_t d = next_s - now_s;
    // The first distance for which the formula below gives 65534 (0xFFFE); 3931980 still gives
    // 65533. Stopping here keeps 0xFFFF free for "no word" and the cast in range.
    if (d >= 3931981) return 0xFFFE;
    // Rounds up, so 0 is never reported while time remains: 1 s and 60 s give 1, 61 s gives 2.
    return static_cast<uint16_t>((d + 59) / 60);
}
