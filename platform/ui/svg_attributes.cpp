/*
 * Scans an element's text once from left to right and collects its double-quoted attributes into a
 * map.
 */
#include "platform/ui/svg_attributes.h"

namespace mw::ui {

namespace {

bool isLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isNameChar(char c) {
    return isLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

} // namespace

SvgAttributes readSvgAttributes(std::string_view s) {
    SvgAttributes out;
    size_t i = 0;
    while (i < s.size()) {
        if (!isLetter(s[i])) {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < s.size() && isNameChar(s[j]))
            ++j;
        // The equals sign and the quote must follow the name directly; spaces around the sign or
        // single quotes give no match.
        if (j + 1 < s.size() && s[j] == '=' && s[j + 1] == '"') {
            size_t close = s.find('"', j + 2);
            if (close != std::string_view::npos) {
                out[std::string(s.substr(i, j - i))] = std::string(s.substr(j + 2, close - j - 2));
                i = close + 1;
                continue;
            }
        }
        // Moving on by one character retries inside the same word, so `xlink:href="a"` is stored
        // under `href`.
        ++i;
    }
    return out;
}

} // namespace mw::ui
