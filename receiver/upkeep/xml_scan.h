// A small XML reader for the update feed: one element at a time as spans of the input, character
// data decoded into a fixed buffer, attributes looked up by exact name. No namespaces (names are
// compared as written, prefix included), no entities beyond the five predefined ones and
// character references, no allocation. Elements nest at most 32 deep inside the one read.
#pragma once

#include <stddef.h>
#include <stdint.h>

// One element: name, attribute text and content, each a span of the input.
struct mw_xml_elem {
    const char *name;
    size_t name_len;
    const char *attrs;
    size_t attrs_len;
    const char *content;
    size_t content_len;
};

// The next element at the cursor's level: 1 (cursor moved past its end tag), 0 (no more at this
// level: the input or the level ended; an end tag leaves the cursor on it) or -1 (malformed).
// End tag names are not compared with the start tag's.
int mw_xml_next(const char **cursor, const char *end, mw_xml_elem *out);

// At a "<": the position after a comment, CDATA section, processing instruction or declaration;
// the same position for a tag; null when the markup's terminator is missing.
const char *mw_xml_skip_markup(const char *lt, const char *end);

// 1 when the span is exactly name.
int mw_xml_name_is(const char *span, size_t len, const char *name);

// Decodes character data (CDATA copied, inner tags dropped with their text kept, predefined
// entities and character references resolved) into dst, NUL-terminated and trimmed of spaces,
// tabs, CR and LF at both ends; the length left. A text that does not fit is emptied when strict,
// else cut at a character boundary.
size_t mw_xml_text(const char *src, size_t len, char *dst, size_t cap, int strict);

// Finds the attribute called name in an element's attribute text and decodes its value strictly
// into dst (emptied first). Non-zero when found with a usable value: an empty value counts, with
// an empty text; one whose decoded text is empty (all blank, or too long for dst) does not.
int mw_xml_attr(const char *attrs, size_t len, const char *name, char *dst, size_t cap);

// 1 when an attribute called name is in the attribute text, whatever its value.
int mw_xml_attr_present(const char *attrs, size_t len, const char *name);

// Appends code point cp as UTF-8 at *pos when it fits with a NUL after it; 0, U+D800-U+DFFF and
// values past U+10FFFF become U+FFFD. 1 when appended, else 0 (nothing written).
int mw_utf8_put(char *dst, size_t cap, size_t *pos, uint32_t cp);
