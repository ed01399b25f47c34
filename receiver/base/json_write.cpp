/*
 * Writes JSON into buffers the caller owns. Escaping copies byte by byte and drops what does not
 * fit, while adding a member edits the text in place and touches it only after every check has
 * passed, so a refused call leaves it as it was.
 */
#include "receiver/base/json_write.h"

#include "receiver/base/json_member.h"

#include <cstdio>
#include <cstring>

void mw_json_escape(const char *text, char *out, size_t size) {
    if (!out || size == 0) return;
    size_t o = 0;
    auto put = [&](char c) {
        if (o + 1 < size) out[o++] = c;
    };
    static const char kHex[] = "0123456789abcdef";
    for (const char *p = text; p && *p && o + 1 < size; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
        case '\t':
            put('\\'), put('t');
            break;
        case '\n':
            put('\\'), put('n');
            break;
        case '\r':
            put('\\'), put('r');
            break;
        case '"':
        case '\\':
            put('\\'), put(static_cast<char>(c));
            break;
        default:
            if (c < 0x20) {
                put('\\'), put('u'), put('0'), put('0');
                put(kHex[c >> 4]), put(kHex[c & 0xf]);
            } else {
                put(static_cast<char>(c));
            }
        }
    }
    out[o] = '\0';
}

size_t mw_json_append_int(char *text, size_t capacity, size_t len, const char *name, int value) {
    if (!text || !name || !*name || len < 1 || len >= capacity) return len;
    for (const char *p = name; *p; ++p) {
        char c = *p;
        // The name is written without escaping, so only characters that need none are let through.
        bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return len;
    }
    size_t brace = len;
    // Searches backwards and stops one past the last closing brace; anything after that brace is
    // kept and moved along with it.
    while (brace > 0 && text[brace - 1] != '}')
        --brace;
    if (brace <= 1) return len; // no brace, or one at the very first byte
    --brace;
    size_t before = brace;
    while (before > 0 && mw_json_is_space(text[before - 1]))
        --before;
    if (before == 0) return len;
    // "{}" needs no separator, while {"a":1} gains ,"b":2 before its brace.
    const char *sep = text[before - 1] == '{' ? "" : ",";
    char member[96];
    int m = snprintf(member, sizeof member, "%s\"%s\":%d", sep, name, value);
    // Requiring len + m to stay below capacity leaves a byte for the terminator.
    if (m < 1 || static_cast<size_t>(m) >= sizeof member || len + m >= capacity) return len;
    size_t mlen = static_cast<size_t>(m);
    // Source and target overlap, so memcpy would not do here.
    memmove(text + brace + mlen, text + brace, len - brace);
    memcpy(text + brace, member, mlen);
    text[len + mlen] = '\0';
    return len + mlen;
}
