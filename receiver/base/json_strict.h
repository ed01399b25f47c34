// A strict, bounded JSON lexer for the Mac's small request objects: every read stays within
// the bytes given, strings are cut to their buffer ("\\u" escapes become UTF-8, a lone
// surrogate U+FFFD), integers have at most 18 digits, and nesting has a limit.
#pragma once

#include <cstddef>
#include <cstdint>

struct mw_jcursor {
    const uint8_t *p;
    const uint8_t *end;
    bool more() const { return p < end; }
    int peek() const { return p < end ? *p : -1; }
};

// Appends bytes to buf (capacity cap, always zero-terminated), cutting what does not fit; a null
// buf only counts nothing.
struct mw_jtext {
    char *buf;
    size_t cap;
    size_t len;
    void put(uint8_t b) {
        if (buf && len + 1 < cap) buf[len++] = static_cast<char>(b);
    }
    void code_point(unsigned long cp);
    void finish() {
        if (buf && cap) buf[len < cap ? len : cap - 1] = 0;
    }
};

void mw_jstrict_skip_ws(mw_jcursor &c);
bool mw_jstrict_take(mw_jcursor &c, char ch);
// A string at the opening quote; false on a raw control byte, a bad escape or no end.
bool mw_jstrict_string(mw_jcursor &c, mw_jtext &out);
// An optional minus and 1 to 18 digits, with no fraction or exponent after them.
bool mw_jstrict_integer(mw_jcursor &c, int64_t *out);
// Any value; containers deeper than max_depth (counting from depth) are refused.
bool mw_jstrict_skip_value(mw_jcursor &c, int depth, int max_depth);
// Tab, line feed, carriage return, quote and backslash as short escapes; other control bytes and
// 127 as \u00xx (lower-case hex).
void mw_jstrict_escape(mw_jtext &out, const char *text);
