/*
 * Skips white space to the first character, so "0" and " 0 " are off while "00" and "no" are on.
 */
#include "receiver/intake/switch_text.h"

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

bool mw_switch_text_on(const char *text, const char *fallback) {
    const char *s = (text && *text) ? text : fallback;
    if (!s) return false;
    while (is_space(*s))
        ++s;
    if (*s != '0') return true;
    ++s;
    while (is_space(*s))
        ++s;
    return *s != '\0';
}
