/*
 * Steps through the text one string at a time and tests each for being the wanted name.
 */
#include "receiver/base/json_member.h"

#include <cstring>

size_t mw_json_string_end(const char *text, size_t n, size_t start) {
    size_t j = start + 1;
    // A backslash takes the next byte with it, so an escaped quote does not end the string.
    while (j < n && text[j] != '"')
        j += text[j] == '\\' ? 2 : 1;
    return j < n ? j : kMwJsonNotFound;
}

size_t mw_json_member_value(const char *text, size_t n, const char *key) {
    if (!text || !key) return kMwJsonNotFound;
    size_t klen = strlen(key);
    if (klen < 2 || key[0] != '"' || key[klen - 1] != '"') return kMwJsonNotFound;
    for (size_t i = 0; i < n; ++i) {
        if (text[i] != '"') continue;
        size_t end = mw_json_string_end(text, n, i);
        if (end == kMwJsonNotFound) return kMwJsonNotFound;
        size_t k = end + 1;
        while (k < n && mw_json_is_space(text[k]))
            ++k;
        if (k < n && text[k] == ':' && end + 1 - i == klen && memcmp(text + i, key, klen) == 0)
            return k + 1;
        // Continues after the closing quote, which would otherwise be read as an opening one.
        i = end;
    }
    return kMwJsonNotFound;
}
