/*
 * Edits a JSON object in place, opening a gap before its last closing brace and writing one member
 * into it.
 */
#include "receiver/upkeep/hello_self_update.h"

#include <cstring>

int mw_hello_add_self_update(char *json, size_t cap, int len, int enabled) {
    static const char kMember[] = "\"selfUpdate\":1";
    const size_t member = sizeof kMember - 1;
    if (len <= 0 || !json || !enabled || cap <= (size_t)len) return len;
    size_t n = (size_t)len;
    size_t brace = n;
    for (size_t i = n; i-- > 0;)
        if (json[i] == '}') {
            brace = i;
            break;
        }
    if (brace == n || brace == 0) return len;
    size_t before = brace;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (before > 0 && blank(json[before - 1]))
        before--;
    if (before == 0) return len;
    // Looks past blanks, so an object holding just spaces gets no comma. An empty object grows
    // from 2 to 16 characters and needs a cap of at least 17.
    bool comma = json[before - 1] != '{';
    size_t add = member + (comma ? 1 : 0);
    if (n + add >= cap) return len;
    memmove(json + brace + add, json + brace, n - brace);
    if (comma) json[brace] = ',';
    memcpy(json + brace + (comma ? 1 : 0), kMember, member);
    // The move above shifts the text without its NUL, so the end is written anew.
    json[n + add] = 0;
    return (int)(n + add);
}
