/*
 * Converts between bytes and padded Base64 text, moving three bytes through a 24-bit word for each
 * group of four characters. Both directions work out the result's size first and refuse one that
 * does not fit, so the loops write without further bounds checks. The decoder takes the padding
 * from the end of the text, then rejects a "=" that disagrees with it.
 */
#include "platform/crypto/base64.h"

#include <climits>

namespace {

// Gives -1 for "=" too, so the decoder handles padding before it calls this.
int value_of(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

long mw_crypto_base64_decode(const char *text, size_t len, uint8_t *out, size_t cap) {
    if (!text || !out || len == 0 || len % 4 != 0) return -1;
    size_t pad = 0;
    if (text[len - 1] == '=') pad = text[len - 2] == '=' ? 2 : 1;
    // 8 characters ending in "==" give 8 / 4 * 3 - 2 = 4 bytes.
    size_t size = len / 4 * 3 - pad;
    if (size > cap || size > (size_t)INT_MAX) return -1;
    size_t o = 0;
    for (size_t i = 0; i < len; i += 4) {
        bool last = i + 4 == len;
        int v[4];
        for (int j = 0; j < 4; j++) {
            unsigned char c = (unsigned char)text[i + j];
            if (c == '=') {
                // "=" only closes the last group: its fourth place, or its third and fourth.
                if (!last || j < 2 || (j == 2 && pad != 2)) return -1;
                v[j] = 0;
                continue;
            }
            v[j] = value_of(c);
            if (v[j] < 0) return -1;
        }
        uint32_t bits =
            (uint32_t)v[0] << 18 | (uint32_t)v[1] << 12 | (uint32_t)v[2] << 6 | (uint32_t)v[3];
        // With two "=" n is 1, and only bits 16 to 23 are written.
        size_t n = last ? 3 - pad : 3;
        for (size_t j = 0; j < n; j++)
            out[o++] = (uint8_t)(bits >> (16 - 8 * j));
    }
    return (long)size;
}

long mw_crypto_base64_encode(const uint8_t *data, size_t len, char *out, size_t cap) {
    if ((!data && len) || !out) return -1;
    size_t need = (len + 2) / 3 * 4;
    // Equality is refused because the NUL needs a place: 5 bytes make 8 characters, so cap must be
    // at least 9.
    if (need >= cap || need > (size_t)LONG_MAX) return -1;
    size_t o = 0;
    for (size_t i = 0; i < len; i += 3) {
        size_t n = len - i < 3 ? len - i : 3;
        uint32_t bits = (uint32_t)data[i] << 16;
        if (n > 1) bits |= (uint32_t)data[i + 1] << 8;
        if (n > 2) bits |= data[i + 2];
        out[o++] = kAlphabet[bits >> 18 & 63];
        out[o++] = kAlphabet[bits >> 12 & 63];
        out[o++] = n > 1 ? kAlphabet[bits >> 6 & 63] : '=';
        out[o++] = n > 2 ? kAlphabet[bits & 63] : '=';
    }
    out[o] = 0;
    return (long)o;
}
