/*
 * Walks UTF-8 text from its start, taking each character's length from its lead byte, so a
 * conversion takes time in proportion to the distance walked. Four-byte characters count as two
 * units, others as one. The walks do not check the bytes; validUtf8 is the step that does.
 */
#include "platform/ui/utf16.h"

#include <glib.h>

namespace mw::ui {
namespace {

// Bytes of the character that starts with `lead` (1 for a stray continuation byte).
size_t charBytes(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

} // namespace

int utf16IndexOfByte(std::string_view s, size_t byteOffset) {
    int units = 0;
    size_t i = 0;
    while (i < s.size()) {
        size_t n = charBytes(static_cast<unsigned char>(s[i]));
        // With a two-byte character at bytes 1 and 2, offset 2 is below 1 + 2 and gives that
        // character's start.
        if (byteOffset < i + n) return units;
        units += n == 4 ? 2 : 1;
        i += n;
    }
    return units;
}

size_t byteOfUtf16Index(std::string_view s, int utf16Index) {
    if (utf16Index <= 0) return 0;
    int units = 0;
    size_t i = 0;
    while (i < s.size() && units < utf16Index) {
        size_t n = charBytes(static_cast<unsigned char>(s[i]));
        units += n == 4 ? 2 : 1;
        i += n;
    }
    // A cut-off last character can carry i past the end.
    return std::min(i, s.size());
}

int utf16Length(std::string_view s) {
    return utf16IndexOfByte(s, s.size());
}

std::string validUtf8(std::string_view text) {
    // Text with a NUL takes the repair path too, because the copy below stops at the first NUL.
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) &&
        text.find('\0') == std::string_view::npos)
        return std::string(text);
    gchar *fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out(fixed);
    g_free(fixed);
    return out;
}

} // namespace mw::ui
