/*
 * Cuts text at a separator and recognises the words that mean yes.
 */
#include "main/correction/text_pieces.h"

#include <string>

namespace corvex {

// The pieces are views into text, which must outlive them. There is always at least one: an empty
// text gives one empty piece, and "a:" gives "a" and "".
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const auto at = text.find(separator, start);
        if (at == std::string_view::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

bool isYesWord(std::string_view text) {
    std::string lower(text);
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower == "true" || lower == "yes" || lower == "1";
}

} // namespace corvex
