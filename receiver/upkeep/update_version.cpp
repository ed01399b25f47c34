/*
 * Turns dotted numbers into fixed arrays of integers, so that builds compare as numbers and not as
 * text, and screens addresses one character at a time. Validity and comparison both rest on the
 * one parser.
 */
#include "receiver/upkeep/update_version.h"

#include <cstring>

int mw_version_parse(const char *text, uint64_t parts[MW_VERSION_PARTS]) {
    if (!text || !parts) return 0;
    uint64_t v[MW_VERSION_PARTS] = {};
    int n = 0;
    const char *p = text;
    for (;;) {
        if (n == MW_VERSION_PARTS) return 0;
        int digits = 0;
        uint64_t x = 0;
        while (*p >= '0' && *p <= '9') {
            // Eighteen digits stay below 10^18, so x cannot overflow 64 bits.
            if (++digits > 18) return 0;
            x = x * 10 + (uint64_t)(*p - '0');
            p++;
        }
        // Catches empty text, a doubled dot and a trailing dot.
        if (digits == 0) return 0;
        v[n++] = x;
        if (*p == 0) break;
        if (*p != '.') return 0;
        p++;
    }
    // Copied at the end, so a refused text leaves the caller's array as it was.
    memcpy(parts, v, sizeof v);
    return 1;
}

int mw_version_valid(const char *text) {
    uint64_t parts[MW_VERSION_PARTS];
    return mw_version_parse(text, parts);
}

int mw_version_compare(const char *a, const char *b, int *order) {
    uint64_t x[MW_VERSION_PARTS], y[MW_VERSION_PARTS];
    if (!order || !mw_version_parse(a, x) || !mw_version_parse(b, y)) return 0;
    int r = 0;
    // The first differing part decides: 1.10 against 1.9 compares 10 with 9 and gives +1.
    for (int i = 0; i < MW_VERSION_PARTS && r == 0; i++)
        if (x[i] != y[i]) r = x[i] < y[i] ? -1 : 1;
    *order = r;
    return 1;
}

int mw_url_is_https(const char *text) {
    if (!text || strncmp(text, "https://", 8) != 0) return 0;
    if (text[8] == 0 || text[8] == '/') return 0;
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        if (*p < 0x21 || *p > 0x7E) return 0;
        if (strchr("\"'<>\\`", *p)) return 0;
    }
    return 1;
}
