// Text positions as the apps count them: UTF-16 code units. Pango counts UTF-8 bytes; these
// are the only conversions between the two.
#pragma once

#include <string>
#include <string_view>

namespace mw::ui {

// The UTF-16 index of a byte offset of valid UTF-8 text. An offset inside a character counts
// as that character's start; offsets past the end give the text's UTF-16 length.
int utf16IndexOfByte(std::string_view utf8, size_t byteOffset);
// The byte offset of a UTF-16 index. An index in the middle of a surrogate pair, or past the
// end, moves to the end of that character (or of the text); a negative one gives 0.
size_t byteOfUtf16Index(std::string_view utf8, int utf16Index);
int utf16Length(std::string_view utf8);
// Bad sequences replaced by U+FFFD, so every later step can trust the bytes.
std::string validUtf8(std::string_view text);

} // namespace mw::ui
