// Signed nudges: the 64-byte token a Mac sends over UDP to ask the iMac for a nap, tell it the
// Mac's state or ask it to update, and the signed answers "MWA1" (56 bytes) and "MWA2" (60 bytes,
// with the wake helper's word on the naps it asked for). Every token and answer is signed with
// HMAC-SHA256 under the 16-byte nudge key; integers are big-endian.
//
// Token: "MWN1", flags (4), the Mac's wall clock in ms (8), token id (16), HMAC of bytes 0-31.
// Both sides of the encoding live here: the receiver checks tokens and makes answers; the Mac's
// side (making tokens, checking answers) serves the test sender.
#pragma once

#include <cstddef>
#include <cstdint>

#define MW_NUDGE_KEY_BYTES 16
#define MW_NUDGE_ID_BYTES 16
#define MW_NUDGE_TOKEN_BYTES 64
#define MW_NUDGE_ANSWER1_BYTES 56
#define MW_NUDGE_ANSWER2_BYTES 60
#define MW_NUDGE_CLOCK_WINDOW_MS 120000
#define MW_NUDGE_REPLAY_SLOTS 64

// Token flags.
enum : uint32_t {
    MW_NUDGE_FLAG_WANT_WORD = 1u << 0, // answer with "MWA2"
    MW_NUDGE_FLAG_VALUE = 1u << 1,     // bits 16-31 carry the Mac's idle seconds
    MW_NUDGE_FLAG_STATE = 1u << 2,     // the token carries the Mac's state (else: a nap request)
    MW_NUDGE_FLAG_ASLEEP = 1u << 3,
    MW_NUDGE_FLAG_LOCKED = 1u << 4,
    MW_NUDGE_FLAG_UPDATE = 1u << 5, // update now
};

// Answer codes.
enum {
    MW_NUDGE_ANSWER_NAP_ASKED = 1,
    MW_NUDGE_ANSWER_IN_USE = 2, // value: the iMac's idle seconds
    MW_NUDGE_ANSWER_SESSION_UP = 3,
    MW_NUDGE_ANSWER_MAC_SEEN = 4,
    MW_NUDGE_ANSWER_NO_HELPER = 5,
    MW_NUDGE_ANSWER_BUSY = 6,
    MW_NUDGE_ANSWER_NOT_WRITTEN = 7,
    MW_NUDGE_ANSWER_UPDATE_CHECKING = 8,
    MW_NUDGE_ANSWER_UPDATE_WAITING = 9,
    MW_NUDGE_ANSWER_NO_UPDATER = 10,
};

// Results of mw_nudge_token_check and the answer checks.
enum {
    MW_NUDGE_OK = 0,
    MW_NUDGE_NOT_TOKEN = -1, // wrong length or magic (answers: or a zero code)
    MW_NUDGE_BAD_SIGNATURE = -2,
    MW_NUDGE_CLOCK_OFF = -3,
    MW_NUDGE_REPLAY = -4, // answers: the id does not match
};

// The ids of the last 64 accepted tokens.
struct mw_nudge_replay {
    uint8_t ids[MW_NUDGE_REPLAY_SLOTS][MW_NUDGE_ID_BYTES];
    uint32_t count;
    uint32_t next;
};

// What the wake helper last wrote about the naps it asked for ("MWW1 asked=%d next=%lld
// at=%lld", times in seconds since 1970).
struct mw_nudge_word {
    int32_t asked;
    int64_t next;
    int64_t at;
};

void mw_nudge_token_make(uint8_t out[MW_NUDGE_TOKEN_BYTES], const uint8_t *key, uint64_t ms,
                         const uint8_t id[MW_NUDGE_ID_BYTES], uint32_t flags);
void mw_nudge_token_make_plain(uint8_t out[MW_NUDGE_TOKEN_BYTES], const uint8_t *key, uint64_t ms,
                               const uint8_t id[MW_NUDGE_ID_BYTES]);
// Signature (compared without an early exit), clock within now +- 120 s, then the replay ring
// when one is given; only tokens that pass the first three checks enter the ring.
int mw_nudge_token_check(const uint8_t *token, size_t len, const uint8_t *key, uint64_t now_ms,
                         mw_nudge_replay *ring);
uint32_t mw_nudge_token_flags(const uint8_t *token);

// -1 without bit 2; else 1 asleep, 2 locked, 0 awake and unlocked.
int mw_nudge_mac_state(uint32_t flags);
// The Mac's idle seconds carried in bits 16-31, or -1 without bit 1.
int mw_nudge_flag_value(uint32_t flags);
uint32_t mw_nudge_flags_state(bool asleep, bool locked);
uint32_t mw_nudge_flags_value(uint32_t flags, int64_t value);
// 0 for values <= 0, 65535 for 65535 and above, else the whole seconds.
uint16_t mw_nudge_clamp_u16(double seconds);

// Answer code for the nap verdict of the session supervision (1 nap, 2 session up, 3 Mac seen,
// 4 in use, 0 stale: no answer).
int mw_nudge_answer_code(int verdict, bool helper_installed, bool request_written);

// "MWA2" when the token asked for the wake helper's word, else "MWA1". Without a valid word the
// asked count reads 255 and the minutes 0xFFFF. The bytes written (56 or 60), or 0 when the
// code is 0 or an argument is missing.
size_t mw_nudge_answer_make(uint8_t *out, const uint8_t *key, uint32_t token_flags, int code,
                            uint16_t value, bool word_valid, int asked, uint16_t minutes,
                            const uint8_t id[MW_NUDGE_ID_BYTES]);
size_t mw_nudge_answer1_make(uint8_t out[MW_NUDGE_ANSWER1_BYTES], const uint8_t *key, int code,
                             uint16_t value, const uint8_t id[MW_NUDGE_ID_BYTES]);
size_t mw_nudge_answer2_make(uint8_t out[MW_NUDGE_ANSWER2_BYTES], const uint8_t *key, int code,
                             uint16_t value, uint8_t asked, uint16_t minutes,
                             const uint8_t id[MW_NUDGE_ID_BYTES]);
int mw_nudge_answer1_check(const uint8_t *answer, size_t len, const uint8_t *key,
                           const uint8_t expected_id[MW_NUDGE_ID_BYTES], int *code,
                           uint16_t *value);
int mw_nudge_answer2_check(const uint8_t *answer, size_t len, const uint8_t *key,
                           const uint8_t expected_id[MW_NUDGE_ID_BYTES], int *code, uint16_t *value,
                           uint8_t *asked, uint16_t *minutes);

// The wake helper's line, read strictly (one optional line feed, nothing else) and only when it
// is fresh: written at most 60 s ahead of now or 180 s behind it. now in seconds since 1970.
bool mw_nudge_word_parse(const char *text, size_t len, int64_t now_s, mw_nudge_word *out);
// Minutes until the wake helper may ask for the next nap: 0 when it may now, 0xFFFE when it is
// 3931981 s or more away.
uint16_t mw_nudge_minutes_until(int64_t next_s, int64_t now_s);
