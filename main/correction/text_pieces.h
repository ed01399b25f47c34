// Small text helpers of the override and route parsers.
#pragma once

#include <string_view>
#include <vector>

namespace corvex {

// The pieces between separators, empty ones kept: "a::b" gives "a", "", "b".
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator);
// "true", "yes" or "1", in any letter case, nothing trimmed.
bool isYesWord(std::string_view text);

} // namespace corvex
