/*
 * Finds one numeric member of a JSON text in a single forward scan that tracks only the nesting
 * depth and steps over strings whole, without building a tree or validating the rest. When the
 * wanted name turns up at depth 1, read_top_value checks the value against the JSON number grammar
 * before strtod converts it. The tree growth reader runs that scan up to twice, first for the
 * direct value, then for the stage.
 */
#include "receiver/base/json_top.h"

#include "receiver/base/json_member.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Length of the JSON number at text[p..n), 0 when there is none.
size_t json_number_length(const char *text, size_t n, size_t p) {
    size_t q = p;
    if (q < n && text[q] == '-') ++q;
    // A leading zero stands alone: for "012" the length is 1, and read_top_value then refuses the
    // "1" that follows.
    if (q < n && text[q] == '0') {
        ++q;
    } else if (q < n && text[q] >= '1' && text[q] <= '9') {
        while (q < n && is_digit(text[q]))
            ++q;
    } else {
        return 0;
    }
    if (q < n && text[q] == '.') {
        // digits marks the first place after the point, so "1." ends where it began and counts as
        // no number.
        size_t digits = ++q;
        while (q < n && is_digit(text[q]))
            ++q;
        if (q == digits) return 0;
    }
    if (q < n && (text[q] == 'e' || text[q] == 'E')) {
        ++q;
        if (q < n && (text[q] == '+' || text[q] == '-')) ++q;
        size_t digits = q;
        while (q < n && is_digit(text[q]))
            ++q;
        if (q == digits) return 0;
    }
    return q - p;
}

// The member's value after its colon: 1 with out set when it is a valid number, else 0.
int read_top_value(const char *text, size_t n, size_t p, double *out) {
    while (p < n && mw_json_is_space(text[p]))
        ++p;
    size_t l = json_number_length(text, n, p);
    if (l == 0 || l > 127) return 0;
    size_t q = p + l;
    while (q < n && mw_json_is_space(text[q]))
        ++q;
    // A number must be closed by a comma or brace, which turns away "12abc" and also a number that
    // runs to the end of the text.
    if (q >= n || (text[q] != ',' && text[q] != '}')) return 0;
    // strtod needs a zero-terminated string and text only has a length, hence the copy; 127
    // characters and the terminator fill it.
    char buf[128];
    memcpy(buf, text + p, l);
    buf[l] = '\0';
    double v = strtod(buf, nullptr);
    // "1e999" passes the grammar but converts to infinity.
    if (!std::isfinite(v)) return 0;
    *out = v;
    return 1;
}

} // namespace

int mw_json_top_number(const char *text, size_t len, const char *name, double *out) {
    if (!text || !name || !out) return 0;
    size_t n = strnlen(text, len);
    size_t name_len = strlen(name);
    int depth = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == '"') {
            size_t end = mw_json_string_end(text, n, i);
            if (end == kMwJsonNotFound) return 0;
            const char *s = text + i + 1;
            size_t slen = end - i - 1;
            // The name is compared in its raw form, so one written with an escape never matches.
            if (depth == 1 && slen == name_len && !memchr(s, '\\', slen) &&
                memcmp(s, name, slen) == 0) {
                size_t k = end + 1;
                while (k < n && mw_json_is_space(text[k]))
                    ++k;
                // Without a colon this was a string value that merely equals the name, and the
                // scan goes on.
                if (k < n && text[k] == ':') return read_top_value(text, n, k + 1, out);
            }
            // Resuming at the closing quote keeps braces inside strings out of the depth count.
            i = end;
        }
    }
    return 0;
}

int mw_tree_growth_read(const char *text, size_t len, double *out) {
    static const double kStageGrowth[] = {0.5, 1.6, 2.6, 3.6, 4.5};
    if (!out) return 0;
    double v = 0;
    if (mw_json_top_number(text, len, "treeGrowth", &v) && v >= 0 && v <= 7) {
        *out = v;
        return 1;
    }
    // The whole-number test comes before the cast, so 2.5 is refused while 3 picks 3.6. A
    // treeGrowth out of range also ends up here.
    if (mw_json_top_number(text, len, "wispStage", &v) && v >= 0 && v <= 4 && v == std::floor(v)) {
        *out = kStageGrowth[static_cast<int>(v)];
        return 1;
    }
    return 0;
}
