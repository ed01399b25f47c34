/*
 * Reads JSON piece by piece through a cursor that moves forward as input is accepted, and writes
 * text back out in escaped form. Strings, integers and whole skipped values each have a reader
 * that returns false at the first break of the grammar. A failed reader may leave the cursor
 * partway through the value, so a caller that wants to try something else must keep a copy. White
 * space is skipped only between the parts of an object or array; around a value it is the caller's
 * task.
 */
#include "receiver/base/json_strict.h"

#include <cstring>
#include <initializer_list>

// Writes UTF-8, with the lead byte holding the top bits and each later byte six more: U+20AC
// becomes E2 82 AC. Surrogates are not tested here; read_string replaces them before calling.
void mw_jtext::code_point(unsigned long cp) {
    if (cp < 0x80) {
        put(static_cast<uint8_t>(cp));
    } else if (cp < 0x800) {
        put(static_cast<uint8_t>(0xC0 | (cp >> 6)));
        put(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        put(static_cast<uint8_t>(0xE0 | (cp >> 12)));
        put(static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
        put(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
    } else {
        put(static_cast<uint8_t>(0xF0 | (cp >> 18)));
        put(static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F)));
        put(static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
        put(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
    }
}

namespace {

void skip_ws(mw_jcursor &c) {
    while (c.more() && (*c.p == ' ' || *c.p == '\t' || *c.p == '\n' || *c.p == '\r'))
        c.p++;
}

// Moves only on a match, so callers can test for one character after another at the same place.
bool take(mw_jcursor &c, char ch) {
    if (c.peek() != static_cast<unsigned char>(ch)) return false;
    c.p++;
    return true;
}

int hex_value(int ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// Four hex digits after "\u"; -1 when they are not there.
long read_hex4(mw_jcursor &c) {
    // Checked before any digit is read, so the loop stays within the input; the cursor moves only
    // when all four digits are good.
    if (c.end - c.p < 4) return -1;
    long v = 0;
    for (int i = 0; i < 4; i++) {
        int h = hex_value(c.p[i]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    c.p += 4;
    return v;
}

// A string at the opening quote; out may have no buffer (the string is only skipped).
bool read_string(mw_jcursor &c, mw_jtext &out) {
    if (!take(c, '"')) return false;
    while (c.more()) {
        uint8_t ch = *c.p++;
        if (ch == '"') {
            out.finish();
            return true;
        }
        // JSON wants control characters escaped, so a raw line feed or tab inside a string fails
        // the read.
        if (ch < 0x20) return false;
        if (ch != '\\') {
            out.put(ch);
            continue;
        }
        if (!c.more()) return false;
        uint8_t e = *c.p++;
        switch (e) {
        case '"':
            out.put('"');
            break;
        case '\\':
            out.put('\\');
            break;
        case '/':
            out.put('/');
            break;
        case 'b':
            out.put('\b');
            break;
        case 'f':
            out.put('\f');
            break;
        case 'n':
            out.put('\n');
            break;
        case 'r':
            out.put('\r');
            break;
        case 't':
            out.put('\t');
            break;
        case 'u': {
            long u = read_hex4(c);
            if (u < 0) return false;
            if (u >= 0xD800 && u <= 0xDBFF) {
                // A low surrogate must follow at once; else the high one stands alone.
                mw_jcursor look = c;
                // Tried on a copy of the cursor. If no low half follows, c still stands after the
                // high one and the main loop reads what comes next as usual.
                if (take(look, '\\') && take(look, 'u')) {
                    long low = read_hex4(look);
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        c = look;
                        out.code_point(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                        break;
                    }
                }
                out.code_point(0xFFFD);
            } else if (u >= 0xDC00 && u <= 0xDFFF) {
                out.code_point(0xFFFD);
            } else {
                out.code_point(static_cast<unsigned long>(u));
            }
            break;
        }
        default:
            return false;
        }
    }
    return false;
}

bool is_digit(int ch) {
    return ch >= '0' && ch <= '9';
}

// JSON numbers have no leading zeros ("0" itself is fine).
bool leading_zero(const mw_jcursor &c) {
    return c.end - c.p >= 2 && c.p[0] == '0' && is_digit(c.p[1]);
}

// The integer rule of "v" and "seq": an optional minus and 1 to 18 digits, then no fraction or
// exponent (the caller checks what follows).
bool read_integer(mw_jcursor &c, int64_t *out) {
    bool negative = take(c, '-');
    // Tested after the minus, so "-01" fails just as "01" does.
    if (leading_zero(c)) return false;
    int digits = 0;
    int64_t v = 0;
    while (is_digit(c.peek())) {
        // Eighteen digits stay below the int64_t limit of about 9.22e18, so neither the sum nor
        // its negation can overflow.
        if (++digits > 18) return false;
        v = v * 10 + (*c.p++ - '0');
    }
    if (digits == 0) return false;
    int next = c.peek();
    // Refuses "12.5" and "1e3" as a whole instead of returning 12 or 1 and leaving the rest.
    if (next == '.' || next == 'e' || next == 'E') return false;
    *out = negative ? -v : v;
    return true;
}

// Checks the form without computing a value, so size does not matter. "-1.5e+3" passes; "1." and
// "1e" fail, since a point or exponent needs a digit after it.
bool skip_number(mw_jcursor &c) {
    take(c, '-');
    if (!is_digit(c.peek()) || leading_zero(c)) return false;
    while (is_digit(c.peek()))
        c.p++;
    if (take(c, '.')) {
        if (!is_digit(c.peek())) return false;
        while (is_digit(c.peek()))
            c.p++;
    }
    if (c.peek() == 'e' || c.peek() == 'E') {
        c.p++;
        if (c.peek() == '+' || c.peek() == '-') c.p++;
        if (!is_digit(c.peek())) return false;
        while (is_digit(c.peek()))
            c.p++;
    }
    return true;
}

// Does not look at what follows the word: "trueish" leaves the cursor at "ish", and inside an
// object or array the search for a comma or closing bracket then fails.
bool skip_word(mw_jcursor &c, const char *word) {
    size_t n = strlen(word);
    if (static_cast<size_t>(c.end - c.p) < n || memcmp(c.p, word, n) != 0) return false;
    c.p += n;
    return true;
}

bool skip_value(mw_jcursor &c, int depth, int max_depth) {
    mw_jtext none{nullptr, 0, 0};
    switch (c.peek()) {
    case '"':
        return read_string(c, none);
    case 't':
        return skip_word(c, "true");
    case 'f':
        return skip_word(c, "false");
    case 'n':
        return skip_word(c, "null");
    case '{':
    case '[': {
        // depth counts the containers already open, which bounds the recursion. From depth 0 with
        // a limit of 2, "[[1]]" passes and "[[[1]]]" fails; plain values are not limited.
        if (depth >= max_depth) return false;
        const char close = c.peek() == '{' ? '}' : ']';
        const bool object = close == '}';
        c.p++;
        skip_ws(c);
        // An immediate close is accepted only here, before the first element. After a comma the
        // loop demands another element, so "[1,]" fails.
        if (take(c, close)) return true;
        for (;;) {
            if (object) {
                if (!read_string(c, none)) return false;
                skip_ws(c);
                if (!take(c, ':')) return false;
                skip_ws(c);
            }
            if (!skip_value(c, depth + 1, max_depth)) return false;
            skip_ws(c);
            if (take(c, close)) return true;
            if (!take(c, ',')) return false;
            skip_ws(c);
        }
    }
    default:
        return skip_number(c);
    }
}

// Adds no surrounding quotes, and a null text writes nothing. Bytes from 0x80 up pass through
// unchanged, which keeps UTF-8 characters whole.
void escape_into(mw_jtext &out, const char *text) {
    static const char kHex[] = "0123456789abcdef";
    for (const char *s = text ? text : ""; *s; s++) {
        uint8_t ch = static_cast<uint8_t>(*s);
        if (ch == '"' || ch == '\\') {
            out.put('\\');
            out.put(ch);
        } else if (ch == '\t' || ch == '\n' || ch == '\r') {
            out.put('\\');
            out.put(ch == '\t' ? 't' : ch == '\n' ? 'n' : 'r');
        } else if (ch < 0x20 || ch == 0x7F) {
            for (char e : {'\\', 'u', '0', '0'})
                out.put(static_cast<uint8_t>(e));
            out.put(static_cast<uint8_t>(kHex[ch >> 4]));
            out.put(static_cast<uint8_t>(kHex[ch & 15]));
        } else {
            out.put(ch);
        }
    }
}

} // namespace

// From here on the exported functions only forward to the local ones, so a rule changed there
// changes for their callers too.
void mw_jstrict_skip_ws(mw_jcursor &c) {
    skip_ws(c);
}
bool mw_jstrict_take(mw_jcursor &c, char ch) {
    return take(c, ch);
}
bool mw_jstrict_string(mw_jcursor &c, mw_jtext &out) {
    return read_string(c, out);
}
bool mw_jstrict_integer(mw_jcursor &c, int64_t *out) {
    return read_integer(c, out);
}
bool mw_jstrict_skip_value(mw_jcursor &c, int depth, int max_depth) {
    return skip_value(c, depth, max_depth);
}
void mw_jstrict_escape(mw_jtext &out, const char *text) {
    escape_into(out, text);
}
