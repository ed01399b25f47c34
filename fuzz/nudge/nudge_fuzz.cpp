// The nudge readers on any bytes: the token check with its replay ring, both answer checks and
// the wake helper's asked-naps line. A token the fuzzer signs itself must pass the signature.
#include "receiver/link/nudge_token.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const uint8_t key[MW_NUDGE_KEY_BYTES] = {1, 2,  3,  4,  5,  6,  7,  8,
                                                    9, 10, 11, 12, 13, 14, 15, 16};
    static mw_nudge_replay ring{};
    const uint64_t now = 1700000000000ull;
    int rc = mw_nudge_token_check(data, size, key, now, &ring);
    if (rc == MW_NUDGE_OK && mw_nudge_mac_state(mw_nudge_token_flags(data)) > 2) abort();
    int code;
    uint16_t value, minutes;
    uint8_t asked;
    mw_nudge_answer1_check(data, size, key, size >= 24 ? data + 8 : nullptr, &code, &value);
    mw_nudge_answer2_check(data, size, key, nullptr, &code, &value, &asked, &minutes);
    mw_nudge_word word;
    if (mw_nudge_word_parse(reinterpret_cast<const char *>(data), size, 1700000000, &word) &&
        (word.asked < 0 || word.asked > 1000))
        abort();
    if (size >= 20) {
        // Signed here with the right key: only the clock and the ring may refuse it.
        uint8_t token[MW_NUDGE_TOKEN_BYTES];
        uint32_t flags;
        memcpy(&flags, data, 4);
        uint64_t ms =
            now - 200000 + (uint64_t{data[4]} << 16 | uint64_t{data[5]} << 8 | data[6]) % 400000;
        mw_nudge_token_make(token, key, ms, data + 4, flags);
        rc = mw_nudge_token_check(token, sizeof token, key, now, &ring);
        if (rc == MW_NUDGE_BAD_SIGNATURE || rc == MW_NUDGE_NOT_TOKEN) abort();
        uint8_t answer[MW_NUDGE_ANSWER2_BYTES];
        size_t n = mw_nudge_answer_make(answer, key, flags, 1 + data[7] % 10, value, data[8] & 1,
                                        data[9], minutes, data + 4);
        if (n && mw_nudge_answer1_check(answer, n, key, data + 4, &code, &value) != MW_NUDGE_OK &&
            mw_nudge_answer2_check(answer, n, key, data + 4, &code, &value, &asked, &minutes) !=
                MW_NUDGE_OK)
            abort();
    }
    return 0;
}
