// Small helpers of the receiver's strict text readers: whole small files, four hexadecimal
// digits, one code unit written as UTF-8, and a cut that keeps whole characters.
#pragma once

#include <cstddef>
#include <string>

// Reads the whole regular file at path when it holds min_bytes to max_bytes. 0, or -1 when it
// cannot be opened, is not a regular file, has another size or a read came up short.
int mw_read_small_file(const char *path, size_t min_bytes, size_t max_bytes, std::string *out);

// Four hexadecimal digits at text (any case), when at least four bytes remain before end.
bool mw_hex4(const char *text, const char *end, unsigned *out);

// The character a JSON escape letter stands for ('"', '\\', '/', b, f, n, r, t), or -1.
int mw_json_escape_char(char letter);

// A code point of up to 0x10FFFF as UTF-8 (1 to 4 bytes); surrogates are written as they are.
void mw_utf8_put(std::string &out, unsigned code_point);

// The length of text[0, n) without a character cut short at its end: a text cut to a byte
// budget can end inside a multi-byte sequence, which a strict reader refuses whole. Only the
// unfinished last sequence goes; anything else is left as it is.
size_t mw_utf8_whole_length(const char *text, size_t n);
