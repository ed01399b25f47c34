// Scanners that read one value of a small JSON text without building a tree. Keys are passed
// with their quotes ("\"captureWidth\""). A key matches only as a member name: a quoted string
// that equals the key and is followed by a colon (white space allowed before it), at any
// depth, never text inside a string value; the first such member wins. Reads stop at len or
// at the first zero byte, whichever comes first.
#pragma once

#include <cstddef>
#include <cstdint>

// The bytes of the first string after the member's colon (escapes are not decoded: a
// backslash takes the next byte literally), cut to out_size - 1; empty when none.
void mw_json_get_string(const char *text, size_t len, const char *key, char *out, size_t out_size);
// The same string with its JSON escapes decoded, for texts shown or handed on as text (a
// clipboard text, a name): \n, \t, \" and the rest by their characters, \uXXXX as UTF-8 with
// UTF-16 surrogate pairs joined; a lone or broken surrogate, a bad \u and \u0000 give U+FFFD.
// Cut to out_size - 1 bytes, never inside a character.
void mw_json_get_text(const char *text, size_t len, const char *key, char *out, size_t out_size);
// Base-10 integer cut to 32 bits. 1 when found, else 0 with out untouched.
int mw_json_get_uint(const char *text, size_t len, const char *key, uint32_t *out);
// true (1), false (0), or any integer. 1 when found, else 0 with out untouched.
int mw_json_get_bool(const char *text, size_t len, const char *key, int *out);
// A finite floating-point value. 1 when found, else 0 with out untouched.
int mw_json_get_number(const char *text, size_t len, const char *key, double *out);
// The member "sunrise" written literally as true or false, else def.
int mw_json_sunrise_flag(const char *text, size_t len, int def);
