// Writing small JSON texts: escaping a text for a JSON string and adding one integer member.
#pragma once

#include <cstddef>

// The JSON-escaped form of text in out, always zero-terminated and cut at size - 1 bytes (a
// cut may split an escape: six output bytes per input byte are always enough). A null text
// gives an empty out; a null out or a size of 0 does nothing.
void mw_json_escape(const char *text, char *out, size_t size);

// Inserts "name":value before the closing brace of the object text[0..len) held in capacity
// bytes and returns the new length; returns len unchanged when it cannot (name other than
// ASCII letters, digits and "_", no closing brace, no room).
size_t mw_json_append_int(char *text, size_t capacity, size_t len, const char *name, int value);
