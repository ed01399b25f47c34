// Locating a member of a JSON text by its quoted name, shared by the value scanners.
#pragma once

#include <cstddef>

inline constexpr size_t kMwJsonNotFound = static_cast<size_t>(-1);

inline bool mw_json_is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Offset just past the colon of the first member named key (given with its quotes) in
// text[0..n), at any depth; strings are skipped whole, so text inside a string value never
// matches. kMwJsonNotFound when there is none.
size_t mw_json_member_value(const char *text, size_t n, const char *key);

// Offset of the closing quote of the string whose opening quote is at start, or
// kMwJsonNotFound when it is not closed within n.
size_t mw_json_string_end(const char *text, size_t n, size_t start);
