// Byte-capped copies of text that may come from a peer: bytes that are not UTF-8 become U+FFFD
// and a cut never splits a character, so what the display lays out is always whole text; and
// the localised texts it shows, filled the same way.
#pragma once

#include <stddef.h>

// Copies src (src_len bytes, or up to its NUL when src_len is (size_t)-1) into dst, repairing
// bad bytes and keeping at most min(max_bytes, size - 1) bytes of whole characters. Always
// terminates dst when size > 0. The bytes written.
size_t mw_text_copy_cut(char *dst, size_t size, const char *src, size_t src_len, size_t max_bytes);

// Replaces every "%{key}" in templ with value, copying into dst like mw_text_copy_cut. The value
// is inserted as it is: neither it nor the result is scanned again, so a value that holds
// "%{key}" or "%s" stays literal.
size_t mw_text_fill_one(char *dst, size_t size, const char *templ, const char *key,
                        const char *value, size_t max_bytes);

// The localised text of key, else fallback (a missing, empty or "[["-marked text is missing),
// copied whole-character-cut into buf.
void mw_text_tr(char *buf, size_t size, const char *key, const char *fallback);
