/*
 * Scans JSON text in place, without building a tree or checking the grammar. Strings are stepped
 * over whole, so braces and colons inside them do not count as structure. The member search yields
 * an offset, and the two hello readers judge the characters from there, treating a malformed value
 * like a missing one. Blanking uses the same string scan but compares names after unescaping. The
 * hash stands apart and takes both texts as raw bytes.
 */
#include "receiver/link/session_hello.h"

#include "receiver/link/byte_order.h"
#include "receiver/link/sha256.h"

#include <cstring>

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool ends_value(char c) {
    return is_blank(c) || c == ',' || c == '}';
}

// Offset of the closing quote of the string opening at `open`, or len when unterminated.
size_t string_end(const char *text, size_t len, size_t open) {
    for (size_t i = open + 1; i < len; i++) {
        if (text[i] == '\\')
            i++;
        else if (text[i] == '"')
            return i;
    }
    return len;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Does the string between the quotes at open and close read as `name` once its escapes are
// undone? A reader on the other side undoes them, so "nudge\u004bey" is the same member.
bool name_reads_as(const char *text, size_t open, size_t close, const char *name) {
    size_t at = 0;
    for (size_t i = open + 1; i < close; i++) {
        char c = text[i];
        if (c == '\\') {
            if (++i >= close) return false;
            switch (text[i]) {
            case 'u': {
                // The last hex digit is text[i + 4], which must still lie before the closing
                // quote.
                if (i + 4 >= close) return false;
                int v = 0;
                for (size_t k = 1; k <= 4; k++) {
                    int h = hex_value(text[i + k]);
                    if (h < 0) return false;
                    v = v * 16 + h;
                }
                if (v == 0 || v > 0x7f) return false; // the names we look for are ASCII
                c = static_cast<char>(v);
                i += 4;
                break;
            }
            case 'b':
                c = '\b';
                break;
            case 'f':
                c = '\f';
                break;
            case 'n':
                c = '\n';
                break;
            case 'r':
                c = '\r';
                break;
            case 't':
                c = '\t';
                break;
            default:
                c = text[i];
                break; // '"', '\\', '/'
            }
        }
        // Testing for the end of name first keeps a longer string from reading past its
        // terminator.
        if (name[at] == '\0' || name[at] != c) return false;
        at++;
    }
    return name[at] == '\0';
}

} // namespace

long mw_json_find_member(const char *text, size_t len, const char *name) {
    if (!text || !name) return -1;
    size_t name_len = strlen(name);
    int depth = 0;
    for (size_t i = 0; i < len; i++) {
        char c = text[i];
        if (c == '{' || c == '[') {
            depth++;
        } else if (c == '}' || c == ']') {
            depth--;
        } else if (c == '"') {
            size_t close = string_end(text, len, i);
            if (close >= len) return -1;
            size_t j = close + 1;
            while (j < len && is_blank(text[j]))
                j++;
            // The colon tells a member name from a string value with the same text, and depth 1
            // passes over members of nested objects.
            if (j < len && text[j] == ':' && depth == 1 && close - i - 1 == name_len &&
                memcmp(text + i + 1, name, name_len) == 0) {
                j++;
                while (j < len && is_blank(text[j]))
                    j++;
                return static_cast<long>(j);
            }
            i = close;
        }
    }
    return -1;
}

// The result is not NUL-terminated and is at most len bytes long, since values only shrink. After
// -1, out may hold part of the text.
long mw_json_copy_blanking(const char *text, size_t len, const char *name, char *out, size_t cap) {
    if (!text || !name || !out) return -1;
    size_t n = 0;
    auto put = [&](const char *from, size_t count) {
        // n stays at or below cap, so the subtraction cannot wrap, whereas n + count might.
        if (count > cap - n) return false;
        memcpy(out + n, from, count);
        n += count;
        return true;
    };
    size_t copied = 0; // text before this offset is in out already
    for (size_t i = 0; i < len; i++) {
        if (text[i] != '"') continue;
        size_t close = string_end(text, len, i);
        if (close >= len) return -1;
        size_t j = close + 1;
        while (j < len && is_blank(text[j]))
            j++;
        if (j < len && text[j] == ':' && name_reads_as(text, i, close, name)) {
            j++;
            while (j < len && is_blank(text[j]))
                j++;
            if (j >= len || text[j] != '"') return -1; // only a string value can be emptied
            size_t value_end = string_end(text, len, j);
            if (value_end >= len) return -1;
            // Copies through the value's opening quote; the next copy starts at its closing quote.
            // So {"k":"abc"} becomes {"k":""}.
            if (!put(text + copied, j + 1 - copied)) return -1;
            copied = value_end; // from the closing quote on
            i = value_end;
            continue;
        }
        i = close;
    }
    if (!put(text + copied, len - copied)) return -1;
    return static_cast<long>(n);
}

uint32_t mw_session_hello_pairing(const char *text, size_t len) {
    long at = mw_json_find_member(text, len, "pairing");
    if (at < 0) return 0;
    size_t i = static_cast<size_t>(at);
    if (i >= len || text[i] < '0' || text[i] > '9') return 0;
    size_t start = i;
    uint32_t v = 0;
    while (i < len && text[i] >= '0' && text[i] <= '9') {
        // Nine digits reach at most 999999999, so v cannot overflow 32 bits.
        if (i - start == 9) return 0; // a tenth digit
        v = v * 10 + static_cast<uint32_t>(text[i] - '0');
        i++;
    }
    if (text[start] == '0' && i - start > 1) return 0;
    // Refuses values such as 2.5 or 2x, and also a number that runs to the very end of the text.
    if (i >= len || !ends_value(text[i])) return 0;
    return v;
}

bool mw_session_hello_wants_aes(const char *text, size_t len) {
    long at = mw_json_find_member(text, len, "pairingAES");
    if (at < 0) return false;
    size_t i = static_cast<size_t>(at);
    // Needs a character after the 1, so 10 and a text cut off right after the 1 both give false.
    return i + 1 < len && text[i] == '1' && ends_value(text[i + 1]);
}

void mw_pair_negotiation_hash(const void *hello, size_t hello_len, const void *profile,
                              size_t profile_len, uint8_t out[32]) {
    static const char kLabel[] = "Marlowave negotiation 2";
    mw_sha256_ctx h;
    mw_sha256_init(&h);
    mw_sha256_update(&h, kLabel, sizeof kLabel - 1);
    uint8_t n[4];
    // Each length goes in before its text, so moving bytes from one text to the other changes the
    // hash input: "ab" with "c" differs from "a" with "bc".
    mw_put_be32(n, static_cast<uint32_t>(hello_len));
    mw_sha256_update(&h, n, 4);
    if (hello_len) mw_sha256_update(&h, hello, hello_len);
    mw_put_be32(n, static_cast<uint32_t>(profile_len));
    mw_sha256_update(&h, n, 4);
    if (profile_len) mw_sha256_update(&h, profile, profile_len);
    mw_sha256_final(&h, out);
}
