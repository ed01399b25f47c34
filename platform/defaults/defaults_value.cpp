/*
 * Builds data values and converts stored values to numbers and booleans, giving none when the held
 * type or text has no such reading.
 */
#include "platform/defaults/defaults_value.h"

#include <algorithm>
#include <cctype>

namespace mw {

namespace {

// The casts matter because tolower is undefined for negative char values.
bool sameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

DefaultsValue DefaultsValue::data(std::string_view bytes) {
    return DefaultsValue(DefaultsData(bytes.begin(), bytes.end()));
}

// Booleans are not numbers here. Integers beyond 2^53 may be rounded by the conversion.
std::optional<double> DefaultsValue::asNumber() const {
    if (const auto *i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
    if (const auto *d = std::get_if<double>(&value)) return *d;
    return std::nullopt;
}

// Text is compared, not parsed: "Yes" is true, but "2" gives none although the integer 2 is true.
std::optional<bool> DefaultsValue::asBool() const {
    if (const auto *b = std::get_if<bool>(&value)) return *b;
    if (auto n = asNumber()) return *n != 0;
    if (const auto *s = std::get_if<std::string>(&value)) {
        if (sameText(*s, "yes") || sameText(*s, "true") || *s == "1") return true;
        if (sameText(*s, "no") || sameText(*s, "false") || *s == "0") return false;
    }
    return std::nullopt;
}

} // namespace mw
