/*
 * Decides whether a stored acceptance is out of date and prepares the terms notice for display.
 * Revisions are fixed-width dates kept as text, so comparing strings compares dates. A notice goes
 * through two independent steps: runs cuts the template into plain and linked pieces, and
 * balancedBreaks with breakText evens out its wrapped lines. Nothing here draws or measures; line
 * starts come from a function the caller passes in.
 */
#include "main/windows/terms.h"

#include "main/foundation/words.h"
#include "platform/ui/utf16.h"

#include <algorithm>

namespace corvex {
namespace {

// True for an empty piece too, so isValidVersion checks the lengths first.
bool asciiDigits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int number(std::string_view s) {
    int n = 0;
    for (char c : s)
        n = n * 10 + (c - '0');
    return n;
}

// Going byte by byte is sound in UTF-8, where the byte of a plain space never occurs inside a
// longer character. Each no-break space takes two bytes, so the result can be longer than the
// label.
std::string noBreakSpaces(std::string_view label) {
    std::string out;
    for (char c : label) {
        if (c == ' ')
            out.append("\u00A0");
        else
            out.push_back(c);
    }
    return out;
}

} // namespace

// Takes exactly three pieces of 4, 2 and 2 digits: "2026-11-18" passes, "2026-1-18" and
// "2026-11-18-" do not. The fixed widths are what let needsReacceptance compare versions as
// strings.
bool CorVexTerms::isValidVersion(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (true) {
        size_t dash = text.find('-', start);
        pieces.push_back(text.substr(start, dash == std::string_view::npos ? dash : dash - start));
        if (dash == std::string_view::npos) break;
        start = dash + 1;
    }
    if (pieces.size() != 3) return false;
    if (pieces[0].size() != 4 || pieces[1].size() != 2 || pieces[2].size() != 2) return false;
    for (std::string_view p : pieces)
        if (!asciiDigits(p)) return false;
    int month = number(pieces[1]), day = number(pieces[2]);
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

void CorVexTerms::Store::save(std::string_view version, Date date) const {
    defaults_.set(versionKey_, mw::DefaultsValue(std::string(version)));
    defaults_.set(dateKey_, mw::DefaultsValue(mw::DefaultsDate{date.sinceReference}));
}

// Asks again only when both versions are valid and the stored one is older: "2026-01-05" against
// "2026-11-18" gives true. A missing value, one that is not text, or a newer version gives false.
bool CorVexTerms::Store::needsReacceptance(std::string_view version) const {
    std::optional<mw::DefaultsValue> stored = defaults_.get(versionKey_);
    const std::string *text = stored ? stored->asString() : nullptr;
    if (!text) return false;
    if (!isValidVersion(*text) || !isValidVersion(version) || *text == version) return false;
    return *text < version;
}

std::string_view CorVexTerms::webSite() {
    return MW_CORVEX_WEB_SITE;
}

const std::string &CorVexTerms::termsURL() {
    static const std::string url = std::string(webSite()).append("terms");
    return url;
}

const std::string &CorVexTerms::privacyURL() {
    static const std::string url = std::string(webSite()).append("privacy");
    return url;
}

// Each round takes the nearest placeholder, in whatever order the translation puts them. "See
// %{terms}." gives "See ", the link and ".". An absent placeholder is found at npos, which is
// never below the current best, so the rest then goes out as one plain run.
std::vector<TermsRun> CorVexTerms::runs(std::string_view text, std::string_view termsLabel,
                                        std::string_view privacyLabel) {
    struct Token {
        std::string_view name;
        std::string_view label;
        const std::string &url;
    };
    const Token tokens[] = {{"%{terms}", termsLabel, termsURL()},
                            {"%{privacy}", privacyLabel, privacyURL()}};
    std::vector<TermsRun> out;
    std::string_view rest = text;
    while (!rest.empty()) {
        const Token *first = nullptr;
        size_t at = std::string_view::npos;
        for (const Token &t : tokens) {
            size_t p = rest.find(t.name);
            if (p < at) {
                at = p;
                first = &t;
            }
        }
        if (!first) {
            out.push_back({std::string(rest), std::nullopt});
            break;
        }
        if (at > 0) out.push_back({std::string(rest.substr(0, at)), std::nullopt});
        out.push_back({noBreakSpaces(first->label), first->url});
        rest = rest.substr(at + first->name.size());
    }
    return out;
}

std::vector<TermsRun> CorVexTerms::noticeRuns() {
    return runs(Words::text(Words::Key::termsLine), Words::text(Words::Key::termsLink),
                Words::text(Words::Key::privacyLink));
}

std::vector<int> CorVexTerms::balancedBreaks(const LineStarts &lineStarts, double width) {
    size_t n = lineStarts(width).size();
    if (n < 2) return {};
    double lo = 1, hi = width;
    while (hi - lo > 0.25) {
        double mid = (lo + hi) / 2;
        if (lineStarts(mid).size() <= n)
            hi = mid;
        else
            lo = mid;
    }
    std::vector<int> starts = lineStarts(hi);
    if (!starts.empty()) starts.erase(starts.begin());
    return starts;
}

// Breaks count UTF-16 units while the text is edited in bytes, hence the conversion for each one.
// In "ab cd" a break at 3 turns the space into the feed and records nothing; in "abcd" a break at
// 2 inserts a feed and records 2.
CorVexTerms::Broken CorVexTerms::breakText(std::string_view text, const std::vector<int> &breaks) {
    Broken out{std::string(text), {}};
    std::vector<int> sorted = breaks;
    std::sort(sorted.begin(), sorted.end());
    // From the last break to the first, so earlier positions stay where they were.
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
        int p = std::clamp(*it, 0, mw::ui::utf16Length(out.text));
        size_t byte = mw::ui::byteOfUtf16Index(out.text, p);
        if (p > 0 && byte > 0 && out.text[byte - 1] == ' ') {
            out.text[byte - 1] = '\n';
        } else {
            // One character by position: GCC 12 -O3 misreads the string form as an overlap.
            out.text.insert(out.text.begin() + static_cast<std::ptrdiff_t>(byte), '\n');
            out.insertedAt.push_back(p);
        }
    }
    // The positions were collected from last to first; this puts them back in rising order.
    std::reverse(out.insertedAt.begin(), out.insertedAt.end());
    return out;
}

} // namespace corvex
