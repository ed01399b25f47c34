// Property-list text of one defaults domain: a dictionary at the top, in the XML form.
#pragma once

#include "platform/defaults/defaults_value.h"

#include <optional>
#include <string>
#include <string_view>

namespace mw {

// Deepest nesting of arrays and dictionaries accepted when reading a file.
inline constexpr int kPlistMaxDepth = 64;

// None when the bytes are not an XML property list, its top is not a dictionary, or it nests
// too deeply. Keyed-archive identifiers (UIDs), which defaults never hold, are skipped.
std::optional<DefaultsDictionary> plistDecodeDomain(std::string_view bytes);

// The same for a property list written by anyone, in the XML or the binary form; the binary
// form's nesting is checked before libplist reads it.
std::optional<DefaultsDictionary> plistDecodeDictionaryAnyForm(std::string_view bytes);

// None when a value has no property-list form (a text holding a zero byte, a date too far from
// 2001 for the format's 32-bit seconds) or nests deeper than a read would accept.
std::optional<std::string> plistEncodeDomain(const DefaultsDictionary &domain);

} // namespace mw
