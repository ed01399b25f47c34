#include "receiver/base/json_scan.h"

#include "receiver/base/json_member.h"
#include "receiver/base/text_read.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool is_space_or_tab(char c) {
    return c == ' ' || c == '\t';
}

// Offset of the value after the member's colon, past spaces and tabs; npos when the member is
// missing or nothing follows it.
size_t value_start(const char *text, size_t n, const char *key) {
    size_t p = mw_json_member_value(text, n, key);
    if (p == kMwJsonNotFound) return kMwJsonNotFound;
    while (p < n && is_space_or_tab(text[p]))
        ++p;
    return p < n ? p : kMwJsonNotFound;
}

// The run of bytes that strtol/strtod could consume from p, copied so that the conversion can
// never read beyond the text's bounds.
std::string numeric_run(const char *text, size_t n, size_t p) {
    size_t q = p;
    while (q < n && isspace(static_cast<unsigned char>(text[q])))
        ++q;
    while (q < n && (isalnum(static_cast<unsigned char>(text[q])) || strchr("+-._()", text[q])))
        ++q;
    return std::string(text + p, q - p);
}

int scan_long(const char *text, size_t n, size_t p, long *out) {
    std::string run = numeric_run(text, n, p);
    char *end = nullptr;
    long v = strtol(run.c_str(), &end, 10);
    if (end == run.c_str()) return 0;
    *out = v;
    return 1;
}

constexpr unsigned kReplacement = 0xFFFD;

// The code point of the \u escape whose "u" is at p; *next is the offset after it, and after
// its low half when it is a pair.
unsigned unicode_escape(const char *text, size_t n, size_t p, size_t *next) {
    unsigned hi = 0, lo = 0;
    if (!mw_hex4(text + p + 1, text + n, &hi)) {
        *next = p + 1;
        return kReplacement;
    }
    *next = p + 5;
    if (hi == 0 || (hi >= 0xDC00 && hi <= 0xDFFF)) return kReplacement;
    if (hi < 0xD800 || hi > 0xDBFF) return hi;
    if (*next + 1 < n && text[*next] == '\\' && text[*next + 1] == 'u' &&
        mw_hex4(text + *next + 2, text + n, &lo) && lo >= 0xDC00 && lo <= 0xDFFF) {
        *next += 6;
        return 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00);
    }
    return kReplacement;
}

// Where the key's string value starts (past its opening quote), with out emptied first;
// kMwJsonNotFound when there is no buffer, no text or no string there.
size_t string_start(const char *text, size_t len, const char *key, char *out, size_t out_size,
                    size_t *n) {
    if (!out || out_size == 0) return kMwJsonNotFound;
    out[0] = '\0';
    if (!text) return kMwJsonNotFound;
    *n = strnlen(text, len);
    size_t p = mw_json_member_value(text, *n, key);
    if (p == kMwJsonNotFound) return kMwJsonNotFound;
    while (p < *n && text[p] != '"')
        ++p;
    return p < *n ? p + 1 : kMwJsonNotFound;
}

} // namespace

void mw_json_get_text(const char *text, size_t len, const char *key, char *out, size_t out_size) {
    size_t n = 0;
    size_t p = string_start(text, len, key, out, out_size, &n);
    if (p == kMwJsonNotFound) return;
    std::string piece;
    size_t o = 0;
    while (p < n && text[p] != '"') {
        piece.clear();
        if (text[p] != '\\') {
            piece.push_back(text[p++]);
        } else if (++p >= n) {
            break;
        } else if (text[p] == 'u') {
            mw_utf8_put(piece, unicode_escape(text, n, p, &p));
        } else {
            // An unknown escape letter stands for itself, as the literal reading had it.
            int c = mw_json_escape_char(text[p]);
            piece.push_back(c < 0 ? text[p] : static_cast<char>(c));
            ++p;
        }
        if (o + piece.size() >= out_size) break;
        memcpy(out + o, piece.data(), piece.size());
        o += piece.size();
    }
    // A raw multi-byte character cut by the buffer goes whole.
    out[mw_utf8_whole_length(out, o)] = '\0';
}

void mw_json_get_string(const char *text, size_t len, const char *key, char *out, size_t out_size) {
    size_t n = 0;
    size_t p = string_start(text, len, key, out, out_size, &n);
    if (p == kMwJsonNotFound) return;
    size_t o = 0;
    while (p < n && o + 1 < out_size) {
        char c = text[p];
        if (c == '"') break;
        if (c == '\\') {
            if (++p >= n) break;
            c = text[p];
        }
        out[o++] = c;
        ++p;
    }
    out[o] = '\0';
}

int mw_json_get_uint(const char *text, size_t len, const char *key, uint32_t *out) {
    if (!text || !out) return 0;
    size_t n = strnlen(text, len);
    size_t p = value_start(text, n, key);
    long v = 0;
    if (p == kMwJsonNotFound || !scan_long(text, n, p, &v)) return 0;
    *out = static_cast<uint32_t>(v);
    return 1;
}

int mw_json_get_bool(const char *text, size_t len, const char *key, int *out) {
    if (!text || !out) return 0;
    size_t n = strnlen(text, len);
    size_t p = value_start(text, n, key);
    if (p == kMwJsonNotFound) return 0;
    if (n - p >= 4 && memcmp(text + p, "true", 4) == 0) {
        *out = 1;
        return 1;
    }
    if (n - p >= 5 && memcmp(text + p, "false", 5) == 0) {
        *out = 0;
        return 1;
    }
    long v = 0;
    if (!scan_long(text, n, p, &v)) return 0;
    *out = static_cast<int>(v);
    return 1;
}

int mw_json_get_number(const char *text, size_t len, const char *key, double *out) {
    if (!text || !out) return 0;
    size_t n = strnlen(text, len);
    size_t p = value_start(text, n, key);
    if (p == kMwJsonNotFound) return 0;
    std::string run = numeric_run(text, n, p);
    char *end = nullptr;
    double v = strtod(run.c_str(), &end);
    // An infinite or NaN value would poison every calculation it reaches.
    if (end == run.c_str() || !std::isfinite(v)) return 0;
    *out = v;
    return 1;
}

int mw_json_sunrise_flag(const char *text, size_t len, int def) {
    static const char kKey[] = "\"sunrise\"";
    if (!text || len == 0) return def;
    int value = 0;
    if (!mw_json_get_bool(text, len, kKey, &value)) return def;
    size_t n = strnlen(text, len);
    if (n <= 8) return def;
    size_t p = mw_json_member_value(text, n, kKey);
    if (p == kMwJsonNotFound) return def;
    while (p < n && mw_json_is_space(text[p]))
        ++p;
    const char *literal = value == 1 ? "true" : value == 0 ? "false" : nullptr;
    if (!literal) return def;
    size_t l = strlen(literal);
    if (n - p < l || memcmp(text + p, literal, l) != 0) return def;
    p += l;
    if (p < n && !mw_json_is_space(text[p]) && text[p] != ',' && text[p] != '}') return def;
    return value;
}
