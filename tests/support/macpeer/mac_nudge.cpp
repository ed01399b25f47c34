/*
 * Signs nudge tokens and checks the signed answers to them, both with HMAC-SHA256 under one shared
 * key. An answer is believed only after its size, magic, signature and id have all matched.
 */
#include "tests/support/macpeer/mac_nudge.h"

#include "receiver/link/sha256.h"

#include <cstring>

namespace macpeer {

namespace {

Bytes hmac(const Bytes &key, const uint8_t *data, size_t len) {
    Bytes mac(MW_SHA256_BYTES);
    mw_hmac_sha256(key.data(), key.size(), data, len, mac.data());
    return mac;
}

} // namespace

Bytes nudge_token(const Bytes &key, uint64_t wall_ms, const Bytes &id, uint32_t flags) {
    Bytes t{'M', 'W', 'N', '1'};
    put_be32(t, flags);
    put_be64(t, wall_ms);
    t.insert(t.end(), id.begin(), id.end());
    // The MAC is taken before it is appended, so it covers all that precedes it: 4 + 4 + 8 + 16 =
    // 32 bytes with a 16-byte id, 64 in the whole token.
    Bytes mac = hmac(key, t.data(), t.size());
    t.insert(t.end(), mac.begin(), mac.end());
    return t;
}

NudgeAnswer read_nudge_answer(const Bytes &a, const Bytes &key, const Bytes &id) {
    NudgeAnswer out;
    bool word;
    size_t signed_len;
    // 24 signed bytes plus a 32-byte MAC; the longer form signs 28, hence 60.
    if (a.size() == 56 && memcmp(a.data(), "MWA1", 4) == 0) {
        word = false;
        signed_len = 24;
    } else if (a.size() == 60 && memcmp(a.data(), "MWA2", 4) == 0) {
        word = true;
        signed_len = 28;
    } else {
        return out;
    }
    if (hmac(key, a.data(), signed_len) != Bytes(a.begin() + signed_len, a.end())) return out;
    if (id.size() != 16 || memcmp(a.data() + 8, id.data(), 16) != 0) return out;
    out.valid = true;
    out.word = word;
    out.code = a[4];
    out.value = get_be16(a.data() + 6);
    if (word) {
        out.asked = a[24];
        out.minutes = get_be16(a.data() + 26);
    }
    return out;
}

Bytes nudge_id(uint32_t n) {
    Bytes id(16);
    // Repeatable: the same n gives the same id. For n = 1, byte 0 is 1, byte 1 is 29 and byte 4 is
    // 1 + 116 = 117.
    for (size_t i = 0; i < 16; i++)
        id[i] = static_cast<uint8_t>((n >> (8 * (i % 4))) + i * 29);
    return id;
}

} // namespace macpeer
