/*
 * Puts two link words into a template sentence, then breaks the sentence into even lines. The
 * first step builds the text and its link runs; the second measures it, searches for the narrowest
 * width with the same line count and writes the breaks into the text, moving the runs along.
 */
#include "receiver/windows/terms_words.h"

#include "platform/ui/utf16.h"
#include "receiver/uikit/setup_views.h"

#include <algorithm>

using mw::ui::AttributedText;

namespace {

const char *const kNoBreakSpace = "\xC2\xA0";

std::string no_break(const std::string &word) {
    std::string out;
    for (char c : word)
        out += c == ' ' ? std::string(kNoBreakSpace) : std::string(1, c);
    return out;
}

} // namespace

AttributedText mw_terms_words(const std::string &templ, const std::string &terms_word,
                              const std::string &privacy_word, const std::string &site) {
    static const std::string kTerms = "%{terms}", kPrivacy = "%{privacy}";
    AttributedText out = AttributedText::plain({}, mw::ui::Font::system(13));
    size_t at = 0;
    while (at <= templ.size()) {
        size_t t = templ.find(kTerms, at), p = templ.find(kPrivacy, at);
        if (t == std::string::npos && p == std::string::npos) break;
        // The nearer placeholder goes first, so a translation may name the two in either order.
        bool terms = p == std::string::npos || (t != std::string::npos && t < p);
        size_t hit = terms ? t : p;
        out.text += templ.substr(at, hit - at);
        std::string word = no_break(terms ? terms_word : privacy_word);
        // Runs count UTF-16 units, not bytes: a no-break space is two bytes in the text but one
        // unit.
        int from = mw::ui::utf16Length(out.text);
        out.text += word;
        mw::ui::TextAttributes link;
        link.link = site + (terms ? "terms" : "privacy");
        link.underline = true;
        out.add({from, mw::ui::utf16Length(word)}, link);
        at = hit + (terms ? kTerms : kPrivacy).size();
    }
    if (at < templ.size()) out.text += templ.substr(at);
    return out;
}

AttributedText mw_terms_balance(AttributedText words, double max_width) {
    size_t lines = mw_imac_line_starts(words, max_width).size();
    if (lines <= 1) return words;
    double lo = 1, hi = max_width;
    // hi keeps the line count throughout, while a width moved into lo gave more lines, so hi is
    // the one to use. From 300 the gap shrinks from 299 to under 0.25 in eleven rounds.
    while (hi - lo > 0.25) {
        double mid = (lo + hi) / 2;
        if (mw_imac_line_starts(words, mid).size() > lines)
            lo = mid;
        else
            hi = mid;
    }
    std::vector<int> starts = mw_imac_line_starts(words, hi);
    // From the last line back, so the earlier starts keep their places.
    for (size_t i = starts.size(); i-- > 1;) {
        int at = starts[i];
        size_t byte = mw::ui::byteOfUtf16Index(words.text, at);
        // Trading the space for the break keeps the length, so no run has to move.
        if (byte > 0 && words.text[byte - 1] == ' ') {
            words.text[byte - 1] = '\n';
            continue;
        }
        words.text.insert(byte, 1, '\n');
        // Runs at or after the break move on by one; a run holding it grows by one.
        for (mw::ui::AttributedRun &r : words.runs) {
            if (r.range.location >= at)
                r.range.location++;
            else if (r.range.location + r.range.length >= at)
                r.range.length++;
        }
    }
    return words;
}
